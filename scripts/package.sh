#!/usr/bin/env bash
# Builds the Debian package zelvan_<version>_<arch>.deb with CPack in the
# build folder build-package/, says where it is, and checks it: lintian
# (every tag shown, down to pedantic ones; errors fail), and
# tests/package/package_test.sh, which unpacks it, turns the sample picture
# with what it holds and checks its fields.
# The Maintainer field is the cache variable ZELVAN_PACKAGE_MAINTAINER:
#   cmake -S . -B build-package -D ZELVAN_PACKAGE_MAINTAINER="Name <address>"
# Usage: bash scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" dpkg-dev fakeroot lintian file binutils
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "${ZELVAN_JOBS:-$(nproc)}" > /dev/null
rm -f "$build"/zelvan_*.deb
(cd "$build" && cpack -G DEB > cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb="$(ls "$build"/zelvan_*.deb)"
echo "Built $deb"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends Recommends

echo "== lintian"
if ! lintian --fail-on error -I --pedantic "$deb"; then
  echo "lintian reported errors"
  exit 1
fi
echo "lintian: no errors"

echo "== package test"
bash "$root/tests/package/package_test.sh" "$deb" "$build"
echo "The package: $deb"
