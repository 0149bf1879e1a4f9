#!/usr/bin/env bash
# ctest's entry to the batch command's tests: runs TEST (a script in this
# folder) on BUILD_DIR, or skips (status 77), saying why, where the tools
# the batch command needs are missing or the build is a sanitizer build,
# whose messages on standard error the tests do not expect.
# Usage: bash tests/batch/run_batch_test.sh BUILD_DIR SANITIZED(0|1) TEST
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: run_batch_test.sh BUILD_DIR SANITIZED TEST}"
test="${3:?usage: run_batch_test.sh BUILD_DIR SANITIZED TEST}"
if [ "${2:-0}" = 1 ]; then
  echo "skipped: the batch command is tested on the optimised build"
  exit 77
fi
for tool in flock timeout tar; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is not installed (bash scripts/install-deps.sh installs it)"
    exit 77
  fi
done
exec bash "$here/$test" "$build"
