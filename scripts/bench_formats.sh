#!/usr/bin/env bash
# The whole command per input format, paired in one run: a generated
# 4000 x 3000 photo-like picture as PNG, JPEG, LZW TIFF (one row per strip)
# and BMP, and in 8-bit grey as PNG, JPEG, TIFF and BMP, each turned by
# 30, 45 and 90 degrees by the tool as built here and by the tool at
# BASELINE (a git revision, default main), against the library's load alone
# (bench/load_only); and at 30 degrees with ZELVAN_THREADS=1. The three
# commands run in turn, RUNS times; prints the medians (ms), the ratios,
# and the peak memory of one run of each.
# RUNS (default 10) sets the runs per command, JOBS the build jobs.
# Usage: [BASELINE=rev] [RUNS=n] bash scripts/bench_formats.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev time
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_BENCH=ON \
  -DZELVAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target zelvan load_only make_photo make_formats >/dev/null
base="$build/baseline"
rm -rf "$base" && mkdir -p "$base"
git -C "$root" archive "${BASELINE:-main}" | tar -x -C "$base"
cmake -S "$base" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$base/build" -j "${JOBS:-$(nproc)}" --target zelvan >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_photo" "$work/photo.png"
"$build/bench/make_formats" "$work/photo.png" "$work"
cd "$work"
old="$base/build/app/zelvan"
new="$build/app/zelvan"
load="$build/bench/load_only"
# Milliseconds one run of the command takes.
run_ms() {
  local begin end
  begin=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - begin) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_mib() {
  /usr/bin/time -o peak.t -f %M "$@" > /dev/null 2>&1
  awk '{ print int($1 / 1024) }' peak.t
}

printf '%-10s %-6s %-7s %8s %8s %8s %8s %8s | %8s %8s\n' format angle threads \
  old_ms new_ms load_ms old_MiB new_MiB new/old new/load
for file in photo.png photo.jpg photo.tif photo.bmp grey.png grey.jpg grey.tif grey.bmp; do
  for setting in "30 all" "45 all" "90 all" "30 1"; do
    read -r angle threads <<< "$setting"
    env=(env)
    [ "$threads" = 1 ] && env=(env ZELVAN_THREADS=1)
    : > old.t; : > new.t; : > load.t
    # Old, new and the load alone in turn, so that the machine's load
    # falls on all three alike; the first round warms the caches.
    for i in $(seq 0 "${RUNS:-10}"); do
      o=$(run_ms "${env[@]}" "$old" "$file" "$angle")
      n=$(run_ms "${env[@]}" "$new" "$file" "$angle")
      l=$(run_ms "$load" "$file")
      [ "$i" -gt 0 ] && { echo "$o" >> old.t; echo "$n" >> new.t; echo "$l" >> load.t; }
    done
    o=$(median < old.t); n=$(median < new.t); l=$(median < load.t)
    printf '%-10s %-6s %-7s %8s %8s %8s %8s %8s | %8s %8s\n' "$file" "$angle" "$threads" \
      "$o" "$n" "$l" "$(peak_mib "${env[@]}" "$old" "$file" "$angle")" \
      "$(peak_mib "${env[@]}" "$new" "$file" "$angle")" \
      "$(awk -v a="$n" -v b="$o" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$n" -v b="$l" 'BEGIN { printf "%.2f", a / b }')"
  done
done
