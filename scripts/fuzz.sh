#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# (default 60): bash scripts/fuzz.sh [SECONDS]
#
# angle_text_fuzzer, rotation_fuzzer and strip_encoder_fuzzer (the strips'
# own LZW encoder and predictor against libtiff's, byte for byte) exercise
# only the tool's own code and stop at their first finding. own_decode_fuzzer
# loads BMP, PNM, PNG, JPEG and TIFF files with the tool's own decoders and
# with the library alone and aborts on any difference; it reaches the
# library's readers too, so it runs in fork mode like load_rotate_fuzzer and
# its artifacts are judged the same way. load_rotate_fuzzer runs the whole load,
# check, turn and save path on in-memory files; the library finds things
# there, so it runs in fork mode and goes on after crashes, leaks, timeouts
# and running out of memory. Every artifact is then replayed and judged by
# its report: a finding with a frame in the tool's own code (app/, front/,
# rotate/, tiff/, save/) is the tool's, the rest the library's. The script fails on any
# finding of the tool's. The library's are listed with their formats as
# known library faults when their kind and format are among those that
# docs/security.md records (the table below), and as NEW library faults
# otherwise, to be looked at and recorded; neither fails the run.
# Everything stays in build-fuzz/ (the corpora grow from run to run there).
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" clang libclang-rt-dev
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVAN_BUILD_FUZZ=ON -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "${ZELVAN_JOBS:-$(nproc)}" --target angle_text_fuzzer rotation_fuzzer strip_encoder_fuzzer \
  load_rotate_fuzzer own_decode_fuzzer make_seed_corpus > /dev/null

run="$build/fuzz-run"
rm -rf "$run/artifacts" "$run/seeds"
mkdir -p "$run/artifacts" "$run/seeds/angle" "$run/seeds/load" "$run/seeds/rotation" \
  "$run/seeds/strip"
for name in angle rotation load strip own_decode; do mkdir -p "$run/corpus/$name"; done
i=0
for text in 30 -30 " +1.5e2" 1d1 .5 -.5E-3 5. 2,5 0x10 inf nan "- 5" 1e400 \
            "4.9406564584124654e-324" 30x 30e+ 007; do
  printf '%s' "$text" > "$run/seeds/angle/seed$((i++))"
done
printf '\x07\x05\x01\x02\x00\x1e' > "$run/seeds/rotation/seed0"
# Strips: palette indices, grey and RGB rows; flat runs and a ramp.
printf '\x00\x10\x00\x02\x3f\x00\x01' > "$run/seeds/strip/seed0"
printf '\x01\x00\x01\x01\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08' > "$run/seeds/strip/seed1"
printf '\x03\x40\x06\x00\x07\x10\x20\x30\x31\x32\x33' > "$run/seeds/strip/seed2"
# The generator shares the fuzz build's sanitizers; the library's writers
# leak a little (see tests/lsan.supp), which is not what is fuzzed here.
ASAN_OPTIONS=detect_leaks=0 "$build/tools/make_seed_corpus" "$run/seeds/load" > /dev/null 2>&1

# Huge allocations fail as under a memory limit instead of ending the run.
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1"
common=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1
        -print_final_stats=1)
status=0
summary="$run/summary.txt"
: > "$summary"

for name in angle_text rotation strip_encoder; do
  short="${name%_text}"
  short="${short%_encoder}"
  echo "== ${name}_fuzzer, ${seconds} s"
  if ! "$build/fuzz/${name}_fuzzer" "$run/corpus/$short" "$run/seeds/$short" "${common[@]}" \
       -max_len="$([ "$short" = strip ] && echo 65536 || echo 8192)" -artifact_prefix="$run/artifacts/$short-" > "$run/$short.log" 2>&1; then
    echo "FINDING in the tool's code (${name}_fuzzer): see $run/$short.log" | tee -a "$summary"
    status=1
  fi
  grep -E "stat::number_of_executed_units" "$run/$short.log" | sed "s/^/   ${name}: /" | tee -a "$summary"
done

cores="${ZELVAN_JOBS:-$(nproc)}"
jobs=$(( cores > 2 ? cores / 2 : 1 ))
echo "== own_decode_fuzzer, ${seconds} s, ${jobs} jobs"
"$build/fuzz/own_decode_fuzzer" "$run/corpus/own_decode" "$run/seeds/load" "${common[@]}" \
  -max_len=65536 -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -artifact_prefix="$run/artifacts/own_decode-" > "$run/own_decode.log" 2>&1 || true
grep -E "^#[0-9]+" "$run/own_decode.log" | tail -1 | sed 's/^/   own_decode: /' | tee -a "$summary"

echo "== load_rotate_fuzzer, ${seconds} s, ${jobs} jobs"
"$build/fuzz/load_rotate_fuzzer" "$run/corpus/load" "$run/seeds/load" "${common[@]}" \
  -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -artifact_prefix="$run/artifacts/load-" > "$run/load.log" 2>&1 || true
grep -E "^#[0-9]+" "$run/load.log" | tail -1 | sed 's/^/   load_rotate: /' | tee -a "$summary"

# Library faults already recorded in docs/security.md, as "kind format"
# pairs: the artifact's kind (crash, leak, timeout, oom) and the format the
# library's name for the reader (FreeImage_GetFormatFromFIF).
known_library_faults=(
  "crash TARGA"                         # use after free when an allocation fails
  "crash PSD"                           # sizes from uninitialised memory, negative memset
  "crash TIFF"                          # one-byte over-read of the strip buffer
  "crash DDS"                           # heap buffer overflow on a fuzzed file
  "crash RAS"                           # heap buffer overflow on fuzzed files
  "oom PSD" "oom WBMP" "timeout WBMP"   # huge allocations, long loops from a tiny header
  "oom PBM" "oom PBMRAW" "oom PGM" "oom PGMRAW" "oom PPM" "oom PPMRAW"
  "timeout PBM" "timeout PBMRAW" "timeout PGM" "timeout PGMRAW"  # reads past the end
  "timeout PPM" "timeout PPMRAW"
  "timeout PICT" "timeout EXR" "timeout IFF" "timeout XBM"       # endless loops
  "timeout MNG" "timeout JNG" "timeout RAS"
  "leak JNG" "leak XPM"                 # leaks on error paths
)
is_known_library_fault() {
  local pair
  for pair in "${known_library_faults[@]}"; do
    [ "$pair" = "$1 $2" ] && return 0
  done
  return 1
}

known=0
new=0
tool=0
for artifact in "$run"/artifacts/load-* "$run"/artifacts/own_decode-*; do
  [ -e "$artifact" ] || continue
  target=load_rotate
  [[ "$(basename "$artifact")" == own_decode-* ]] && target=own_decode
  kind="$(basename "$artifact" | sed 's/^\(load\|own_decode\)-//' | cut -d- -f1)"
  [ "$kind" = slow ] && continue  # slow-unit: informative only
  report="$artifact.report"
  # The slow unwinder gives leaks their whole stack through the library,
  # which has no frame pointers.
  ZELVAN_FUZZ_SHOW_FORMAT=1 ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
    "$build/fuzz/${target}_fuzzer" -timeout=5 -rss_limit_mb=2048 \
    -close_fd_mask=1 "$artifact" > "$report" 2>&1 || true
  format="$(grep -m1 '^format:' "$report" | cut -d' ' -f2 || true)"
  what="$(grep -m1 -oE 'ERROR: [A-Za-z]+: [A-Za-z -]+' "$report" || true)"
  # The tool's when a frame is in its own code, or when the streamed file
  # or the own decoders' load differed from the library's (the targets'
  # own checks). own_decode_fuzzer reaches the library through the front
  # end's loader, so only a frame in the decoders counts there.
  own_code='/(app|front|decode|rotate|tiff|save)/([a-z]+/)?[A-Za-z_]+\.(cc|h):'
  [ "$target" = own_decode ] && own_code='/decode/([a-z]+/)?[A-Za-z_]+\.(cc|h):'
  # A known library fault that faults inside the library stays the
  # library's when the tool's code is only its caller: the TGA reader hands
  # back a picture it could not allocate, and the first call into the
  # library on it faults there.
  top="$(grep -m1 -E '^ +#0 ' "$report" || true)"
  in_library=0
  if [[ "$top" == *libfreeimage* ]] && is_known_library_fault "$kind" "${format:-?}"; then
    in_library=1
  fi
  if grep -q "differs from the library's" "$report" ||
     { [ "$in_library" = 0 ] && grep -qE "$own_code" "$report"; }; then
    echo "FINDING in the tool's code: $kind ${format:-?} ${what:-} ($artifact)" | tee -a "$summary"
    status=1
    tool=$((tool + 1))
  elif is_known_library_fault "$kind" "${format:-?}"; then
    echo "   known library fault: $kind in the ${format:-?} reader: ${what:-no report on replay} ($(basename "$artifact"))" \
      | tee -a "$summary"
    known=$((known + 1))
  else
    echo "NEW library fault: $kind in the ${format:-?} reader: ${what:-no report on replay} ($artifact, report in $report); not yet in docs/security.md" \
      | tee -a "$summary"
    new=$((new + 1))
  fi
done
echo "load_rotate and own_decode: $tool in the tool's code, $known known library faults, $new NEW library faults" \
  "(library faults do not fail the run)" | tee -a "$summary"
echo "Summary in $summary"
exit "$status"
