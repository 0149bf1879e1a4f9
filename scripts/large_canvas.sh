#!/usr/bin/env bash
# Proves that a 24-bit picture whose canvas exceeds 4 GiB is turned right:
# a 30000 x 30000 source (2.7 GB) turned by 45 degrees gives a 42427 x 42427
# canvas (5.4 GB), checked against the rotation rule at scanlines on both
# sides of the 4 GiB offset and at random pixels. Needs about 9 GB of memory
# and a few minutes, so it is not part of the test suite.
# Usage: bash scripts/large_canvas.sh [width height degrees]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="$root/build-large"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)" --target check_large_canvas > /dev/null
time "$build/tools/check_large_canvas" "$@"
