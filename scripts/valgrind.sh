#!/usr/bin/env bash
# Runs the command-line cases under valgrind memcheck: usage, unsupported
# picture, missing file (short and long path), success (24-bit and 8-bit),
# failed save, the files whose reader reads past their end (an empty PCD, a
# cut-short Koala and PGM), and a PNG whose own decode fails on the way. Fails on any invalid access, use of
# uninitialised memory or definite leak, in the tool or in its worker
# (valgrind follows a fork by itself; it knows neither Landlock nor the
# seccomp call, so the worker runs unconfined here), and on any exit status
# but 0.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" valgrind
build="$root/build-valgrind"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "${ZELVAN_JOBS:-$(nproc)}" --target zelvan make_seed_corpus > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/run" "$work/blocked/filtered.tif"
"$build/tools/make_seed_corpus" "$work/in" > /dev/null 2>&1
long="$work/$(printf 'x%.0s' $(seq 600)).png"

failures=0
# check NAME DIRECTORY ARGUMENTS...: runs the tool in DIRECTORY.
check() {
  local name="$1" dir="$2"
  shift 2
  local log="$work/$name.valgrind"
  # The worker's status does not reach the tool's: its errors are found in
  # its log ("==pid==" lines; valgrind's own "--pid--" warnings about the
  # confinement calls it does not know are left out).
  local status=0
  (cd "$dir" && valgrind --quiet --vgdb=no --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite --errors-for-leak-kinds=definite \
      --log-file="$log.%p" "$build/app/zelvan" "$@" > "$work/$name.out" 2>&1) || status=$?
  if [ "$status" -eq 0 ] && ! cat "$log".* | grep -q '^==[0-9]*=='; then
    echo "ok    $name"
  else
    echo "FAIL  $name (exit status $status)"
    cat "$log".*
    failures=$((failures + 1))
  fi
  if [ -f "$dir/filtered.tif" ]; then rm "$dir/filtered.tif"; fi
}

check usage "$work/run"
check unsupported "$work/run" "$work/in/png-bitmap-32.png" 30
check not-found "$work/run" "$work/missing.png" 30
check not-found-long-path "$work/run" "$long" 30
check success-24-bit "$work/run" "$root/samples/sample.png" 30
check success-8-bit "$work/run" "$work/in/png-bitmap-8.png" -45
check failed-save "$work/blocked" "$root/samples/sample.png" 30
# Readers that take bytes past the end of the file: what they get must be
# the zeros the loader gives, not memory.
: > "$work/empty.pcd"
head -c 100 "$work/in/koala.koa" > "$work/short.koa"
printf 'P5\n100 80\n255\nabcdefgh' > "$work/short.pgm"
check empty-pcd "$work/run" "$work/empty.pcd" 30
check short-koala "$work/run" "$work/short.koa" 30
check short-pgm "$work/run" "$work/short.pgm" 30
# A PNG cut in its rows: the own decoder's streamed decode fails on the way
# and its pixel block is given back before the library's load is tried.
head -c 12000 "$root/samples/sample.png" > "$work/cut.png"
check cut-png "$work/run" "$work/cut.png" 30
grep -q 'not written' "$work/failed-save.out" || { echo "FAIL  failed-save printed no line"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "valgrind: all cases clean" || exit 1
