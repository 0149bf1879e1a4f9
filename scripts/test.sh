#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# an optimised build (whose ctest run includes the batch command's tests and
# the Debian package's build and check), and a build under AddressSanitizer
# and UndefinedBehaviorSanitizer. Then the command-line cases under valgrind
# and a short run of each fuzzer (FUZZ_SECONDS each, default 25).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" valgrind clang libclang-rt-dev \
  dpkg-dev fakeroot lintian file binutils \
  openssh-server openssh-client iproute2
jobs="$(nproc)"

cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=ON
cmake --build "$root/build-test" -j "$jobs"
(cd "$root/build-test" && ctest --output-on-failure -j "$jobs")

# The slow unwinder lets the leak suppressions see whole stacks through the
# library, which is built without frame pointers.
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVAN_BUILD_TESTS=ON -DZELVAN_SANITIZE=ON
cmake --build "$root/build-sanitize" -j "$jobs"
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")

bash "$root/scripts/valgrind.sh"
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-25}"
echo "zelvan tests: optimised build with the batch and package tests, sanitizer build (ASan + UBSan), valgrind cases, fuzzing (${FUZZ_SECONDS:-25} s per fuzzer) — all passed"
