#!/usr/bin/env bash
# Runs the command-line cases under valgrind memcheck: usage, unsupported
# picture, missing file (short and long path), success (24-bit and 8-bit)
# and failed save. Fails on any invalid access, use of uninitialised memory
# or definite leak, and on any exit status but 0.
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
  if (cd "$dir" && valgrind --quiet --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --log-file="$log" "$build/app/zelvan" "$@" > "$work/$name.out" 2>&1); then
    echo "ok    $name"
  else
    echo "FAIL  $name (exit status $?)"
    cat "$log"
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
grep -q 'not written' "$work/failed-save.out" || { echo "FAIL  failed-save printed no line"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "valgrind: all cases clean" || exit 1
