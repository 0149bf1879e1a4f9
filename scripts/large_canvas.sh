#!/usr/bin/env bash
# Large pictures, not part of the test suite (they need about 10 GB of
# memory, 20 GB of disk and a few minutes):
#  1. The engine on a 24-bit canvas beyond 4 GiB: a 30000 x 30000 source
#     (2.7 GB) turned by 45 degrees gives a 42426 x 42426 canvas (5.4 GB),
#     checked against the rotation rule at scanlines on both sides of the
#     4 GiB offset and at random pixels.
#  2. The whole command on the same turn from a file: a 30000 x 30000 PPM
#     of random bytes (the worst case for compression) turned by 45 degrees.
#     The file is written; its strips are checked against the rotation rule
#     by sampling; peak memory must stay within the source plus 1 GiB.
#  3. A result too large for classic TIFF: a 38000 x 38000 picture of random
#     bytes (4.3 GB, which LZW cannot shrink) turned by 0 degrees is written
#     as a BigTIFF over the earlier filtered.tif, and checked the same way.
# Usage: bash scripts/large_canvas.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" time
build="$root/build-large"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target check_large_canvas check_turned_tiff zelvan > /dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== the engine on a canvas beyond 4 GiB"
time "$build/tools/check_large_canvas" 30000 30000 45

# turn NAME SIDE DEGREES: a SIDE x SIDE PPM of random bytes turned by
# DEGREES from the command line, over an earlier filtered.tif; prints time
# and peak memory, checks the file, and removes both.
turn() {
  local name="$1" side="$2" degrees="$3"
  echo "== $name: $side x $side random pixels turned by $degrees degrees"
  { printf 'P6\n%s %s\n255\n' "$side" "$side"; head -c $((side * side * 3)) /dev/urandom; } \
    > "$work/random.ppm"
  echo earlier > "$work/filtered.tif"
  (cd "$work" && /usr/bin/time -v "$build/app/zelvan" random.ppm "$degrees" > out.txt 2> err.txt)
  local peak wall
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/err.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/err.txt")
  local source_kib=$(( (side * 3 + 3) / 4 * 4 * side / 1024 ))
  echo "wall time $wall, peak memory $((peak / 1024)) MiB;" \
    "source bitmap $((source_kib / 1024)) MiB + 1 GiB = $(( (source_kib + 1048576) / 1024 )) MiB"
  echo "file: $(stat -c %s "$work/filtered.tif") bytes; standard output: '$(cat "$work/out.txt")'"
  if [ -s "$work/out.txt" ] || [ "$(ls "$work" | wc -l)" -ne 4 ] ||
     [ "$peak" -gt $((source_kib + 1048576)) ]; then
    echo "FAIL: files: $(ls "$work")"
    exit 1
  fi
  "$build/tools/check_turned_tiff" "$work/random.ppm" "$degrees" "$work/filtered.tif"
  rm -f "$work/random.ppm" "$work/filtered.tif"
}

turn "the whole command beyond 4 GiB of canvas" 30000 45
turn "a result too large for classic TIFF" 38000 0
