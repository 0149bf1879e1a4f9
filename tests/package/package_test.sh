#!/usr/bin/env bash
# Checks the Debian package: its name, its files, the version everywhere,
# the unpacked zelvan and zelvan-batch turning the sample picture to the
# bytes of the build it came from, and its Depends line: exactly the
# packages that own the shared libraries zelvan links.
# Usage: bash tests/package/package_test.sh DEB BUILD_DIR
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deb="$(realpath "${1:?usage: package_test.sh DEB BUILD_DIR}")"
build="$(cd "${2:?usage: package_test.sh DEB BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {
  local what="$1"
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); printf 'FAIL: %s\n' "$what"; fi
}
equal() { [ "$1" = "$2" ]; }

version="$(sed -n 's/^project(zelvan VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
check "file name zelvan_${version}_${arch}.deb" equal "$(basename "$deb")" "zelvan_${version}_${arch}.deb"
check "Version field" equal "$(dpkg-deb -f "$deb" Version)" "$version"

dest="$work/root"
dpkg-deb -x "$deb" "$dest"
for f in usr/bin/zelvan usr/bin/zelvan-batch usr/share/man/man1/zelvan.1.gz \
         usr/share/man/man1/zelvan-batch.1.gz usr/share/doc/zelvan/copyright \
         usr/share/doc/zelvan/changelog.gz usr/share/doc/zelvan/README.md \
         usr/share/doc/zelvan/docs/batch.md usr/share/doc/zelvan/docs/security.md \
         usr/share/doc/zelvan/docs/performance.md usr/share/doc/zelvan/docs/internals.md \
         usr/share/zelvan/sample.png; do
  check "the package holds /$f" test -f "$dest/$f"
done
check "zelvan-batch --version" equal "$("$dest/usr/bin/zelvan-batch" --version)" "zelvan-batch $version"
for page in zelvan zelvan-batch; do
  check "man page $page shows $version" \
    grep -q "\"zelvan $version\"" <(gzip -dc "$dest/usr/share/man/man1/$page.1.gz")
done

# The unpacked programs turn the sample as the build does.
mkdir -p "$work/ref" "$work/unpacked" "$work/batch"
(cd "$work/ref" && "$build/app/zelvan" "$root/samples/sample.png" 30)
(cd "$work/unpacked" && "$dest/usr/bin/zelvan" "$dest/usr/share/zelvan/sample.png" 30)
check "the build turned the sample" test -s "$work/ref/filtered.tif"
check "the unpacked zelvan turns the sample to the same bytes" \
  cmp -s "$work/ref/filtered.tif" "$work/unpacked/filtered.tif"
(cd "$work/batch" && "$dest/usr/bin/zelvan-batch" 30 "$dest/usr/share/zelvan/sample.png" > out.txt)
check "the unpacked zelvan-batch turns it with the unpacked zelvan" \
  cmp -s "$work/ref/filtered.tif" "$work/batch/turned/@root$dest/usr/share/zelvan/sample.png.tif"

# Depends: the owners of the libraries zelvan needs; no more.
expected="$( {
  objdump -p "$dest/usr/bin/zelvan" | awk '$1 == "NEEDED" { print $2 }' | while read -r lib; do
    path="$(ldconfig -p | awk -v l="$lib" '$1 == l { print $NF; exit }')"
    dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path"
  done | cut -d: -f1
} | sort -u | paste -s -d ' ')"
depends="$(dpkg-deb -f "$deb" Depends)"
actual="$(tr ',|' '\n\n' <<< "$depends" | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort -u | paste -s -d ' ')"
echo "Depends: $depends"
check "Depends names $expected" equal "$actual" "$expected"
check "Depends holds libfreeimage3 with a version" grep -q 'libfreeimage3 (>= ' <<< "$depends"
maintainer="$(sed -n 's/^ZELVAN_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")"
check "Maintainer is ZELVAN_PACKAGE_MAINTAINER ($maintainer)" \
  equal "$(dpkg-deb -f "$deb" Maintainer)" "$maintainer"
check "the lintian overrides are in place" test -f "$dest/usr/share/lintian/overrides/zelvan"
check "the binary has no .comment section" \
  bash -c "! objdump -h '$dest/usr/bin/zelvan' | grep -q '[.]comment'"
check "Recommends openssh-client (for --hosts)" \
  equal "$(dpkg-deb -f "$deb" Recommends)" "openssh-client"

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
