#!/usr/bin/env bash
# Installs what is missing, builds zelvan and turns the sample picture by 30
# degrees, leaving filtered.tif in the repository's root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF
cmake --build "$root/build" -j "$(nproc)"
cd "$root"
./build/app/zelvan samples/sample.png 30
echo "Wrote $root/filtered.tif (samples/sample.png turned 30 degrees clockwise)"
