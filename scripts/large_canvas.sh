#!/usr/bin/env bash
# Large pictures, not part of the test suite (they need about 9 GB of memory,
# 9 GB of disk and a few minutes):
#  1. A 24-bit picture whose canvas exceeds 4 GiB is turned right: a
#     30000 x 30000 source (2.7 GB) turned by 45 degrees gives a 42426 x 42426
#     canvas (5.4 GB), checked against the rotation rule at scanlines on both
#     sides of the 4 GiB offset and at random pixels.
#  2. A result too large for classic TIFF is not written: a 38000 x 38000
#     picture of random bytes (4.3 GB, which LZW cannot shrink) turned by 0
#     degrees; the tool must say so and leave the earlier filtered.tif.
# Usage: bash scripts/large_canvas.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="$root/build-large"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target check_large_canvas zelvan > /dev/null

echo "== canvas beyond 4 GiB"
time "$build/tools/check_large_canvas" 30000 30000 45

echo "== result beyond what classic TIFF can hold"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
{ printf 'P6\n38000 38000\n255\n'; head -c $((38000 * 38000 * 3)) /dev/urandom; } > "$work/random.ppm"
echo earlier > "$work/filtered.tif"
(cd "$work" && time "$build/app/zelvan" random.ppm 0 > out.txt 2> err.txt)
if [ "$(tail -n 1 "$work/out.txt")" = 'File "filtered.tif" not written.' ] &&
   [ "$(cat "$work/filtered.tif")" = earlier ] &&
   [ "$(ls "$work" | wc -l)" -eq 4 ]; then
  echo "not written, the earlier file kept, nothing left behind"
else
  echo "FAIL: $(cat "$work/out.txt"); files: $(ls "$work")"
  exit 1
fi
