#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# an optimised build (whose ctest run includes the batch command's tests,
# the Debian package's build and check, and the numpy model of the
# documented rotation rule), and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Then the command-line cases under valgrind
# and a short run of each fuzzer (FUZZ_SECONDS each, default 25). The last
# line counts what passed and what was skipped; each skipped test is listed
# above it with the reason it gave. ZELVAN_JOBS sets the parallel jobs
# (default: the cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" valgrind clang libclang-rt-dev \
  dpkg-dev fakeroot lintian file binutils python3-numpy \
  openssh-server openssh-client iproute2
jobs="${ZELVAN_JOBS:-$(nproc)}"

skipped=()
passed=0
# Runs ctest in the build folder $1 (environment settings after it), and
# records how many tests passed and which were skipped, and why, from its
# JUnit report.
run_ctest() {
  local build="$1" label="$2"
  shift 2
  (cd "$build" && env "$@" ctest --output-on-failure -j "$jobs" --output-junit ctest.xml)
  local counts
  counts="$(python3 - "$build/ctest.xml" "$label" <<'PY'
import sys
import xml.etree.ElementTree as tree
report, label = sys.argv[1], sys.argv[2]
passed = 0
for case in tree.parse(report).getroot().iter("testcase"):
    if case.find("skipped") is None:
        passed += 1
        continue
    out = (case.findtext("system-out") or "").splitlines()
    why = ""
    for i, line in enumerate(out):
        if line.startswith("skipped"):
            why = line.split(":", 1)[-1].strip()
            break
        if line.rstrip().endswith(": Skipped") and i + 1 < len(out):
            why = out[i + 1].strip()
            break
    print("skip\t%s: %s (%s)" % (label, case.get("name"), why or "no reason given"))
print("passed\t%d" % passed)
PY
)"
  while IFS=$'\t' read -r kind text; do
    if [ "$kind" = skip ]; then skipped+=("$text"); else passed=$((passed + text)); fi
  done <<< "$counts"
}

cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=ON
cmake --build "$root/build-test" -j "$jobs"
run_ctest "$root/build-test" "optimised"

# The slow unwinder lets the leak suppressions see whole stacks through the
# library, which is built without frame pointers.
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVAN_BUILD_TESTS=ON -DZELVAN_SANITIZE=ON
cmake --build "$root/build-sanitize" -j "$jobs"
run_ctest "$root/build-sanitize" "sanitizer" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash "$root/scripts/valgrind.sh"
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-25}"

echo "Skipped tests: ${#skipped[@]}"
for line in "${skipped[@]}"; do echo "  $line"; done
echo "zelvan tests: $passed ctest tests passed and ${#skipped[@]} skipped (listed above with their reasons) in the optimised and sanitizer builds; valgrind cases and fuzzing (${FUZZ_SECONDS:-25} s per fuzzer) passed"
