#!/usr/bin/env bash
# Times zelvan-batch against the plain loop it replaces, side by side, with
# hyperfine: 200 pictures of 640 x 480 and 20 of 4000 x 3000, turned by 30
# degrees with -j <cores>, against
#   xargs -P <cores>: one directory per file, ZELVAN_THREADS=1, zelvan;
#   GNU parallel -X: the same turns in jobs of several files each (the other
#   way of running them that was measured; zelvan-batch runs its own pool).
# Prints the medians, the ratios to xargs and the overhead per file.
# Usage: bash bench/batch_bench.sh
#   ROUNDS (default 5) rounds of RUNS (default 2) runs of each way, interleaved;
#   CORES (default nproc) jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev hyperfine jq parallel
build="$root/build-batch-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF \
  -DZELVAN_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target zelvan make_photo zelvan_compressed_docs > /dev/null

cores="${CORES:-$(nproc)}"
runs="${RUNS:-2}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
zelvan="$build/app/zelvan"
batch="$build/app/zelvan-batch"

mkdir -p "$work/small" "$work/large"
for i in $(seq -w 1 200); do cp "$root/samples/sample.png" "$work/small/s$i.png"; done
"$build/bench/make_photo" "$work/large/l01.png"
for i in $(seq -w 2 20); do cp "$work/large/l01.png" "$work/large/l$i.png"; done

# The plain loop: a directory per file, then zelvan in it.
cat > "$work/xargs_one.sh" <<'EOF'
f="$1"; d="$2/${f##*/}"
mkdir -p -- "$d" && cd -- "$d" && ZELVAN_THREADS=1 exec "$3" "$f" 30 > /dev/null
EOF
# GNU parallel with several files per job: a directory per job, each result
# moved out by name.
cat > "$work/parallel_job.sh" <<'EOF'
out="$1"; zelvan="$2"; shift 2
d="$(mktemp -d -p "$out")" && cd -- "$d" || exit 1
for f; do
  ZELVAN_THREADS=1 "$zelvan" "$f" 30 > /dev/null
  [ -f filtered.tif ] && mv -n -T -- filtered.tif "$out/${f##*/}.tif"
done
cd / && rm -rf -- "$d"
EOF

cd "$work"
for set in small large; do
  count=$(ls "$set" | wc -l)
  echo "== $count pictures ($set), $cores jobs, hyperfine: $rounds rounds of $runs runs each"
  names=("xargs -P$cores" "zelvan-batch -j$cores" "parallel -X -j$cores")
  commands=(
    "bash -c 'mkdir -p $work/out && printf \"%s\\0\" $work/$set/* | xargs -0 -P $cores -I{} sh $work/xargs_one.sh {} $work/out $zelvan'"
    "bash -c 'cd $work && $batch -o $work/out -j $cores 30 $set/* > /dev/null'"
    "bash -c 'mkdir -p $work/out && printf \"%s\\0\" $work/$set/* | parallel --will-cite -0 -X -j $cores bash $work/parallel_job.sh $work/out $zelvan'"
  )
  # Each way must really turn every picture.
  for k in 0 1 2; do
    rm -rf "$work/out"
    eval "${commands[k]}"
    made=$(find "$work/out" -name '*.tif' -not -path '*/.zelvan-batch*' | wc -l)
    [ "$made" -eq "$count" ] || { echo "${names[k]} made $made results of $count"; exit 1; }
  done
  # Rounds of a few runs of each, so that a change in the machine's load
  # falls on all three alike; the medians are over all runs.
  for round in $(seq "$rounds"); do
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$set.$round.json" \
      --prepare "rm -rf $work/out" \
      -n "${names[0]}" "${commands[0]}" -n "${names[1]}" "${commands[1]}" \
      -n "${names[2]}" "${commands[2]}" > /dev/null 2>&1
  done
  jq -s -r --argjson n "$count" '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def r($v): ($v * 1000 | round / 1000 | tostring);
    (map(.results[]) | group_by(.command)
     | map({command: .[0].command, times: (map(.times[]))})) as $all
    | ($all | map({key: .command, value: (.times | median)}) | from_entries) as $m
    | ($m | to_entries[] | select(.key | startswith("xargs")) | .value) as $x
    | $all[] | ($m[.command]) as $t
    | "  \(.command): median \(r($t)) s of \(.times | length) runs, \(r($t / $x)) x xargs, "
      + "overhead \(r(($t - $x) / $n * 1000)) ms per file"' "$work/$set".*.json
done
