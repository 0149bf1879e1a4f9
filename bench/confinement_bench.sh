#!/usr/bin/env bash
# The cost of the confined worker (fork, Landlock, the system-call filter,
# the wait), side by side with a baseline, in one run: a
# 640 x 480 turn (samples/sample.png), a batch of 200 of them under
# xargs -P <cores> with ZELVAN_THREADS=1, and a 4000 x 3000 turn. The
# baseline is this tree built with ZELVAN_UNCONFINED_FOR_BENCH, which runs
# the worker's job in the process itself (BASELINE=unconfined, the default),
# or the tool at a git revision (BASELINE=<revision>). Runs of the two
# alternate one by one; prints the medians and the ratios.
# Usage: bash bench/confinement_bench.sh
#   BASELINE (unconfined or a revision), ROUNDS (default 5), RUNS (default
#   10): ROUNDS x RUNS runs of each for the 640 x 480 turn, half as many for
#   the 4000 x 3000 one, ROUNDS for the batch; CORES (default nproc) jobs
#   for the batch and the builds; THREADS, when set, the ZELVAN_THREADS of
#   the two single turns (else the tool's default, every usable core; the
#   batch's jobs always run on one thread each).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" libbenchmark-dev
baseline="${BASELINE:-unconfined}"
cores="${CORES:-$(nproc)}"
runs="${RUNS:-10}"
rounds="${ROUNDS:-5}"
build="$root/build-confine-bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF \
  -DZELVAN_BUILD_BENCH=ON -DZELVAN_UNCONFINED_FOR_BENCH=OFF > /dev/null
cmake --build "$build" -j "$cores" --target zelvan make_photo > /dev/null
if [ "$baseline" = unconfined ]; then
  cmake -S "$root" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release \
    -DZELVAN_BUILD_TESTS=OFF -DZELVAN_UNCONFINED_FOR_BENCH=ON > /dev/null
  baseline_name="this tree, unconfined"
else
  mkdir "$work/base-src"
  git -C "$root" archive "$baseline" | tar -x -C "$work/base-src"
  cmake -S "$work/base-src" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release \
    -DZELVAN_BUILD_TESTS=OFF > /dev/null
  baseline_name="$(git -C "$root" rev-parse --short "$baseline")"
fi
cmake --build "$work/base-build" -j "$cores" --target zelvan > /dev/null
new="$build/app/zelvan"
base="$work/base-build/app/zelvan"

mkdir -p "$work/small" "$work/run"
for i in $(seq -w 1 200); do cp "$root/samples/sample.png" "$work/small/s$i.png"; done
"$build/bench/make_photo" "$work/photo.png"
cat > "$work/one.sh" <<'EOS'
d="$2/${1##*/}"
mkdir -p -- "$d" && cd -- "$d" && ZELVAN_THREADS=1 exec "$3" "$1" 30 > /dev/null
EOS
# Both must write the same bytes.
for z in "$base" "$new"; do (cd "$work/run" && "$z" "$work/photo.png" 30 && mv filtered.tif "${z//\//_}.tif"); done
cmp "$work/run/"*.tif

if [ -n "${THREADS:-}" ]; then export ZELVAN_THREADS="$THREADS"; fi
echo "baseline: $baseline_name; threads for the single turns: ${ZELVAN_THREADS:-default}; $((rounds * runs)) runs of each binary for the small turn, $rounds for the batch, $((rounds * runs / 2)) for the large turn, one after the other"
cd "$work/run"
# One run of each binary in turn, the order swapped every other time, so
# that a change in the machine's load (which moves a run here by 30 %
# within seconds) falls on both alike; medians of the wall time and of the
# CPU time (user and system, the worker's included).
paired() {
  python3 - "$@" <<'PY'
import os, statistics, sys, time
case, runs, base, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
# "@" in the command stands for the binary.
commands = {name: [binary if a == "@" else a for a in sys.argv[5:]]
            for name, binary in (("baseline", base), ("confined", new))}
devnull = os.open(os.devnull, os.O_WRONLY)
wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
for i in range(runs + 2):
    order = ["baseline", "confined"] if i % 2 == 0 else ["confined", "baseline"]
    for name in order:
        argv = commands[name]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            sys.exit(f"{case}: {name} failed")
        if i >= 2:  # two warm-up runs each
            wall[name].append(time.perf_counter() - start)
            cpu[name].append(usage.ru_utime + usage.ru_stime)
w = {name: statistics.median(v) for name, v in wall.items()}
c = {name: statistics.median(v) for name, v in cpu.items()}
print(f"  {case}: baseline {w['baseline'] * 1e3:.2f} ms, confined {w['confined'] * 1e3:.2f} ms, "
      f"ratio {w['confined'] / w['baseline']:.4f}; CPU {c['baseline'] * 1e3:.1f} / "
      f"{c['confined'] * 1e3:.1f} ms, ratio {c['confined'] / c['baseline']:.4f}")
PY
}
small="$root/samples/sample.png"
cat > "$work/batch.sh" <<EOS
rm -rf "$work/out"; mkdir -p "$work/out"
printf '%s\\0' "$work"/small/* | xargs -0 -P "$cores" -I{} sh "$work/one.sh" {} "$work/out" "\$1"
EOS
paired small-turn "$((rounds * runs))" "$base" "$new" @ "$small" 30
paired batch-200 "$rounds" "$base" "$new" bash "$work/batch.sh" @
paired large-turn "$((rounds * runs / 2))" "$base" "$new" @ "$work/photo.png" 30
