#!/usr/bin/env bash
# The cost of the confined worker (fork, Landlock, the system-call filter,
# the wait), side by side with a baseline, in one run with hyperfine: a
# 640 x 480 turn (samples/sample.png), a batch of 200 of them under
# xargs -P <cores> with ZELVAN_THREADS=1, and a 4000 x 3000 turn. The
# baseline is this tree built with ZELVAN_UNCONFINED_FOR_BENCH, which runs
# the worker's job in the process itself (BASELINE=unconfined, the default),
# or the tool at a git revision (BASELINE=<revision>). Rounds of a few runs
# of each alternate, so that a change in the machine's load falls on both
# alike; prints the medians over all runs and the ratio.
# Usage: bash bench/confinement_bench.sh
#   BASELINE (unconfined or a revision), ROUNDS (default 5), RUNS (default
#   10, per round), CORES (default nproc) jobs for the batch and the builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev hyperfine jq
baseline="${BASELINE:-unconfined}"
cores="${CORES:-$(nproc)}"
runs="${RUNS:-10}"
rounds="${ROUNDS:-5}"
build="$root/build-confine-bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF \
  -DZELVAN_BUILD_BENCH=ON -DZELVAN_UNCONFINED_FOR_BENCH=OFF > /dev/null
cmake --build "$build" -j "$cores" --target zelvan make_photo > /dev/null
if [ "$baseline" = unconfined ]; then
  cmake -S "$root" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release \
    -DZELVAN_BUILD_TESTS=OFF -DZELVAN_UNCONFINED_FOR_BENCH=ON > /dev/null
  baseline_name="this tree, unconfined"
else
  mkdir "$work/base-src"
  git -C "$root" archive "$baseline" | tar -x -C "$work/base-src"
  cmake -S "$work/base-src" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release \
    -DZELVAN_BUILD_TESTS=OFF > /dev/null
  baseline_name="$(git -C "$root" rev-parse --short "$baseline")"
fi
cmake --build "$work/base-build" -j "$cores" --target zelvan > /dev/null
new="$build/app/zelvan"
base="$work/base-build/app/zelvan"

mkdir -p "$work/small" "$work/run"
for i in $(seq -w 1 200); do cp "$root/samples/sample.png" "$work/small/s$i.png"; done
"$build/bench/make_photo" "$work/photo.png"
cat > "$work/one.sh" <<'EOS'
d="$2/${1##*/}"
mkdir -p -- "$d" && cd -- "$d" && ZELVAN_THREADS=1 exec "$3" "$1" 30 > /dev/null
EOS
# Both must write the same bytes.
for z in "$base" "$new"; do (cd "$work/run" && "$z" "$work/photo.png" 30 && mv filtered.tif "${z//\//_}.tif"); done
cmp "$work/run/"*.tif

echo "baseline: $baseline_name, $rounds rounds of $runs runs each"
cd "$work/run"
for case in small-turn batch-200 large-turn; do
  case "$case" in
    small-turn) cmd='%s '"$root/samples/sample.png"' 30' ;;
    large-turn) cmd='%s '"$work/photo.png"' 30' ;;
    batch-200) cmd="bash -c 'rm -rf $work/out; mkdir -p $work/out && printf \"%%s\\\\0\" $work/small/* | xargs -0 -P $cores -I{} sh $work/one.sh {} $work/out %s'" ;;
  esac
  # shellcheck disable=SC2059
  for round in $(seq "$rounds"); do
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$case.$round.json" \
      -n baseline "$(printf "$cmd" "$base")" -n confined "$(printf "$cmd" "$new")" \
      > /dev/null 2>&1
  done
  jq -s -r --arg case "$case" '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    (map(.results[]) | group_by(.command)
     | map({key: .[0].command, value: (map(.times[]) | median)}) | from_entries) as $m
    | "  \($case): baseline \($m.baseline * 1000 | round) ms, confined \($m.confined * 1000 | round) ms, ratio \(($m.confined / $m.baseline) * 10000 | round / 10000)"' \
    "$work/$case".*.json
done
