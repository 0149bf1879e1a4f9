#!/usr/bin/env bash
# Builds the Debian package zelvan_<version>_<arch>.deb with CPack and checks
# it: lintian must report no errors, and tests/package/package_test.sh unpacks it,
# turns the sample picture with what it holds and checks its Depends line.
# Usage: bash scripts/package.sh [OUTPUT_DIR]   (default: the current directory)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" dpkg-dev fakeroot lintian file binutils
outdir="$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)"
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" > /dev/null
rm -f "$build"/zelvan_*.deb
(cd "$build" && cpack -G DEB > cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb="$(ls "$build"/zelvan_*.deb)"
[ "$outdir" = "$build" ] || cp -- "$deb" "$outdir/"
deb="$outdir/$(basename -- "$deb")"
echo "Built $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

echo "== lintian"
if ! lintian --fail-on error --display-level '>=warning' "$deb"; then
  echo "lintian reported errors"
  exit 1
fi
echo "lintian: no errors"

echo "== package test"
bash "$root/tests/package/package_test.sh" "$deb" "$build"
