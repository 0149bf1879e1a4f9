#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in build-bench/, and
# prints (1) ns per canvas pixel of the canvas fillers and of a memcpy of
# the canvas, with their ratios, and what a fresh canvas costs; the strips'
# own encoder against libtiff's on the same strips (photo-like 24- and
# 8-bit, flat and random content of a turned canvas); (2) the whole
# command on a 4000 x 3000 photo-like PNG against the library's load alone
# (bench/load_only) and against `vips rotate` (bilinear, LZW with the
# horizontal predictor, all cores), by default and with ZELVAN_THREADS=1,
# timed by hyperfine in one paired run, with peak memory.
# REPS (default 5) sets the repetitions of the filler benchmarks, RUNS
# (default 10) the hyperfine runs per command, FILTER (a regular expression
# over the benchmark names) selects filler benchmarks, BASELINE (a git
# revision) adds the tool as built at that revision to the comparison.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev hyperfine time jq libvips-tools
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_BENCH=ON \
  -DZELVAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== Canvas fillers: median ns per canvas pixel over ${REPS:-5} repetitions"
"$build/bench/rotation_bench" --benchmark_repetitions="${REPS:-5}" \
  --benchmark_filter="${FILTER:-.}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/fill.json" --benchmark_out_format=json \
  >/dev/null 2>"$work/fill.log" || { cat "$work/fill.log"; exit 1; }
jq -r '
  # Medians when repeated, else the single runs.
  ([.benchmarks[] | select(.aggregate_name == "median")] as $med
   | if ($med | length) > 0 then $med
     else [.benchmarks[] | select(.run_type == "iteration")] end)
  | [.[]
   | (.run_name | split("/")) as $n
   | {group: $n[0], kind: $n[1], depth: $n[2], angle: $n[3], size: $n[4],
      ns: (.s_per_px * 1e9), ms: .real_time}] as $rows
  | ($rows | map(select(.group == "fill"))) as $fill
  | def ns($d; $a; $s; $k):
      ($fill | map(select(.depth == $d and .angle == $a and .size == $s
                          and .kind == $k)) | .[0].ns // null);
    def fast($d; $a; $s): (ns($d; $a; $s; "avx2") // ns($d; $a; $s; "portable"));
    def r($x): if $x == null then "-" else ($x * 100 | round / 100 | tostring) end;
  ( "depth angle source      reference portable avx2   memcpy | ref/portable ref/fast fast/memcpy fast-vs-640x480",
    ( $fill | map({depth, angle, size}) | unique
      | sort_by((.depth | rtrimstr("bit") | tonumber),
                (.angle | rtrimstr("deg") | tonumber),
                (.size | split("x") | .[0] | tonumber))[]
      | . as $c
      | [ ns($c.depth; $c.angle; $c.size; "reference"),
          ns($c.depth; $c.angle; $c.size; "portable"),
          ns($c.depth; $c.angle; $c.size; "avx2"),
          ns($c.depth; $c.angle; $c.size; "memcpy"),
          fast($c.depth; $c.angle; $c.size),
          fast($c.depth; $c.angle; "640x480") ] as [$ref, $por, $avx, $mem, $f, $small]
      | "\($c.depth | .[0:6] | . + "      " | .[0:6])\($c.angle | . + "      " | .[0:6])\($c.size | . + "            " | .[0:12])"
        + "\(r($ref) | . + "          " | .[0:10])\(r($por) | . + "         " | .[0:9])\(r($avx) | . + "       " | .[0:7])\(r($mem) | . + "       " | .[0:7])| "
        + "\(r($ref / $por) | . + "             " | .[0:13])\(r($ref / $f) | . + "         " | .[0:9])\(r($f / $mem) | . + "            " | .[0:12])\(r($f / $small))" ),
    "",
    "Fresh canvas, 24-bit 4000x3000 source (ms per call, median):",
    ( $rows | map(select(.group == "fresh"))[]
      | "  \(.kind) at \(.angle): \(.ms * 100 | round / 100) ms" ) )' "$work/fill.json"
echo "(fast = the filler this CPU gets: avx2 where available, else portable;"
echo " fast-vs-640x480 = its cost per canvas pixel relative to the 640x480 source)"

echo
echo "== The turn alone on N threads (FillCanvasBand over bands of 32 scanlines from a shared counter): median ms"
jq -r '
  ([.benchmarks[] | select(.aggregate_name == "median")] as $med
   | if ($med | length) > 0 then $med
     else [.benchmarks[] | select(.run_type == "iteration")] end)
  | [.[] | (.run_name | split("/")) as $n | select($n[0] == "threads")
     | {threads: ($n[1] | tonumber), depth: $n[2], angle: $n[3], size: $n[4],
        ms: .real_time}]
  | def pad($x; $w): ($x | tostring) + " " * $w | .[0:$w];
    def r($x): if $x == null then "-" else ($x * 100 | round / 100 | tostring) end;
  ( "depth angle source      threads  ms       speed-up vs 1 thread",
    ( group_by([(.depth | rtrimstr("bit") | tonumber),
                (.angle | rtrimstr("deg") | tonumber), .size])[]
      | (map(select(.threads == 1)) | .[0].ms // null) as $one
      | (map(.threads) | max) as $all
      | sort_by(.threads)[]
      | pad(.depth; 6) + pad(.angle; 6) + pad(.size; 12)
        + pad(if .threads == $all then "\(.threads) all" else .threads end; 9)
        + pad(r(.ms); 9) + r(if $one == null then null else $one / .ms end) ) )' \
  "$work/fill.json"

"$build/bench/make_photo" "$work/photo.png"
echo
echo "== The strips' encoder against libtiff's on the same strips (one thread, ${REPS:-5} alternating repetitions, medians)"
for degrees in 30 0; do
  "$build/bench/strip_encoder_bench" "$work/photo.png" "$degrees" "${REPS:-5}"
done

echo
echo "== Whole command on a 4000 x 3000 photo-like PNG (hyperfine, ${RUNS:-10} runs each, one paired run, $(nproc) cores)"
cd "$work"
zelvan="$build/app/zelvan"
load="$build/bench/load_only"
lfs="$build/bench/load_fill_save"
# The tool as it was at another commit (BASELINE=<git revision>), for
# "no slower than before" comparisons; built once in build-bench-baseline.
baseline=()
if [ -n "${BASELINE:-}" ]; then
  base_src="$root/build-bench-baseline/src"
  rm -rf "$base_src" && mkdir -p "$base_src"
  git -C "$root" archive "$BASELINE" | tar -x -C "$base_src"
  cmake -S "$base_src" -B "$root/build-bench-baseline/build" -DCMAKE_BUILD_TYPE=Release \
    -DZELVAN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench-baseline/build" -j "$(nproc)" --target zelvan >/dev/null
  baseline=(-n "baseline 30" "$root/build-bench-baseline/build/app/zelvan photo.png 30"
            -n "baseline 90" "$root/build-bench-baseline/build/app/zelvan photo.png 90")
fi
# The peer: the same turn with bilinear interpolation, saved as LZW TIFF
# with the horizontal predictor, on all cores.
vips_rotate() { echo "vips rotate photo.png vips.tif[compression=lzw,predictor=horizontal] $1 --interpolate bilinear"; }
hyperfine -N --warmup 2 --runs "${RUNS:-10}" --export-json "$work/cmd.json" \
  -n "zelvan 30" "$zelvan photo.png 30" \
  -n "zelvan 30 one thread" "env ZELVAN_THREADS=1 $zelvan photo.png 30" \
  -n "vips 30" "$(vips_rotate 30)" \
  -n "zelvan 90" "$zelvan photo.png 90" \
  -n "zelvan 90 one thread" "env ZELVAN_THREADS=1 $zelvan photo.png 90" \
  -n "vips 90" "$(vips_rotate 90)" \
  -n "load only" "$load photo.png" \
  -n "load_fill_save 30 copy" "$lfs photo.png 30 copy" \
  "${baseline[@]}" >/dev/null
jq -r '
  (.results | map({key: .command, value: .median}) | from_entries) as $m
  | def r($x): if $x == null then "-" else ($x * 1000 | round / 1000 | tostring) end;
  ( "median seconds: " + (.results | map("\(.command) \(r(.median))") | join(", ")),
    ( [30, 90][] | tostring | . as $a
      | "\($a) degrees: zelvan / load only = \(r($m["zelvan " + $a] / $m["load only"]))"
        + " (target <= 1.5), zelvan / vips = \(r($m["zelvan " + $a] / $m["vips " + $a]))"
        + " (target <= 0.5)"
        + (if $m["baseline " + $a] then
             ", one thread / baseline = \(r($m["zelvan " + $a + " one thread"] / $m["baseline " + $a]))"
             + " (target <= 1)" else "" end) ),
    "the library saving the same canvas: load_fill_save 30 copy - load only = \(r($m["load_fill_save 30 copy"] - $m["load only"])) s" )' \
  "$work/cmd.json"

echo
echo "== Peak memory (maximum resident set, one run each)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
# The decoded source, rows padded to 4 bytes as the library pads them.
source_kib=$(( (4000 * 3 + 3) / 4 * 4 * 3000 / 1024 ))
for a in 30 90; do
  z=$(peak "$zelvan" photo.png "$a")
  z1=$(peak env ZELVAN_THREADS=1 "$zelvan" photo.png "$a")
  l=$(peak "$load" photo.png)
  echo "$a degrees: zelvan $((z / 1024)) MiB, with one thread $((z1 / 1024)) MiB," \
    "load only $((l / 1024)) MiB; target: the source bitmap + 32 MiB =" \
    "$(( (source_kib + 32 * 1024) / 1024 )) MiB"
done
