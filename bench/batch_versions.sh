#!/usr/bin/env bash
# The batch command's throughput as built here against the same command as
# built at BASELINE (a git revision, default main): COUNT (default 200)
# photo-like 4000 x 3000 PNG pictures turned by 30 degrees with
# `zelvan-batch -j JOBS` (default: the cores), each version with its own
# zelvan. The two run in turn, ROUNDS (default 3) times, into a fresh output
# folder each; prints the median seconds, pictures per second and the ratio.
# Every result must be there and both versions' results must be equal.
# Usage: [BASELINE=rev] [COUNT=n] [ROUNDS=n] [JOBS=n] bash bench/batch_versions.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_BENCH=ON \
  -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target zelvan make_photo zelvan_compressed_docs > /dev/null
base="$build/batch-baseline"
rm -rf "$base" && mkdir -p "$base"
git -C "$root" archive "${BASELINE:-main}" | tar -x -C "$base"
cmake -S "$base" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$base/build" -j "$(nproc)" > /dev/null

count="${COUNT:-200}"
jobs="${JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
"$build/bench/make_photo" "$work/in/p0001.png"
for i in $(seq -w 2 "$count"); do
  ln "$work/in/p0001.png" "$work/in/p$(printf '%04d' "$((10#$i))").png"
done

# Seconds one batch run takes, into a fresh folder `$2`.
run_s() {
  local batch="$1" out="$2" begin end
  rm -rf "$out"
  begin=$(date +%s%N)
  (cd "$work" && "$batch" -o "$out" -j "$jobs" 30 in/*.png > /dev/null)
  end=$(date +%s%N)
  [ "$(find "$out" -name '*.tif' | wc -l)" -eq "$count" ] || { echo "$batch: results missing" >&2; exit 1; }
  awk -v ns="$((end - begin))" 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/old.t"; : > "$work/new.t"
for _ in $(seq "${ROUNDS:-3}"); do
  run_s "$base/build/app/zelvan-batch" "$work/old" >> "$work/old.t"
  run_s "$build/app/zelvan-batch" "$work/new" >> "$work/new.t"
done
cmp "$(find "$work/old" -name 'p0001*.tif')" "$(find "$work/new" -name 'p0001*.tif')" || { echo "results differ" >&2; exit 1; }
old=$(median < "$work/old.t"); new=$(median < "$work/new.t")
echo "== $count pictures of 4000 x 3000, 30 degrees, -j $jobs, medians of ${ROUNDS:-3} rounds"
awk -v o="$old" -v n="$new" -v c="$count" 'BEGIN {
  printf "baseline %8.2f s %6.2f pictures/s\n", o, c / o
  printf "here     %8.2f s %6.2f pictures/s\n", n, c / n
  printf "throughput here / baseline: %.2f\n", o / n }'
