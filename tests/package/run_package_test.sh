#!/usr/bin/env bash
# ctest's entry to the package check: builds the Debian package of the build
# tree with CPack, has lintian check it, then runs package_test.sh on it.
# Skips (status 77), saying why, where the packaging tools are missing or the
# build is a sanitizer build, whose binaries are not for packaging.
# Usage: bash tests/package/run_package_test.sh BUILD_DIR SANITIZED(0|1)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: run_package_test.sh BUILD_DIR SANITIZED}" && pwd)"
if [ "${2:-0}" = 1 ]; then
  echo "skipped: the package is built from the optimised build"
  exit 77
fi
for tool in cpack dpkg-deb dpkg-shlibdeps fakeroot lintian; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is not installed (bash scripts/install-deps.sh dpkg-dev fakeroot lintian file binutils installs it)"
    exit 77
  fi
done
rm -f "$build"/zelvan_*.deb
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb="$(ls "$build"/zelvan_*.deb)"
echo "== lintian"
lintian --fail-on error -I --pedantic "$deb" || { echo "lintian reported errors"; exit 1; }
echo "== package test"
exec bash "$here/package_test.sh" "$deb" "$build"
