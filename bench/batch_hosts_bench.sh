#!/usr/bin/env bash
# Times zelvan-batch --hosts on three real ssh hosts (sshd in network
# namespaces of this machine, made as the tests make them) against the same
# run on this machine: 60 mixed pictures (small, 4000 x 3000 photos,
# turned ones of other sizes), turned by 30 degrees, default jobs, and one
# small picture alone on one host against here. Runs are interleaved,
# ROUNDS (default 5) of each; prints the medians and their ratio.
# Needs root. Usage: bash bench/batch_hosts_bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" openssh-server openssh-client iproute2
build="$root/build-batch-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELVAN_BUILD_TESTS=OFF \
  -DZELVAN_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "${BUILD_JOBS:-5}" --target zelvan make_photo zelvan_compressed_docs > /dev/null
zelvan="$build/app/zelvan"
batch="$build/app/zelvan-batch"
rounds="${ROUNDS:-5}"
set +e
SKIP_STATUS=1
# shellcheck source=tests/batch/ssh_hosts.sh
source "$root/tests/batch/ssh_hosts.sh"
make_namespaces 1 2 3
for k in 1 2 3; do make_host "$k" good; done
wait_for_hosts
set -e
export ZELVAN_SSH="ssh -F $work/ssh_config"
export ZELVAN_SAMPLE="$root/samples/sample.png"

pics="$work/pics"
mkdir -p "$pics"
"$build/bench/make_photo" "$pics/photo.png"
(cd "$work" && "$zelvan" "$root/samples/sample.png" 45 > /dev/null && mv filtered.tif "$pics/t45.tif")
for i in $(seq -w 1 60); do
  case $((10#$i % 10)) in
    0) cp "$pics/photo.png" "$pics/m$i.png" ;;
    1|2|3) cp "$pics/t45.tif" "$pics/m$i.tif" ;;
    *) cp "$root/samples/sample.png" "$pics/m$i.png" ;;
  esac
done
rm "$pics/photo.png" "$pics/t45.tif"
cp "$root/samples/sample.png" "$work/one.png"

# seconds COMMAND...: runs COMMAND into a fresh "out" and prints the seconds
# it took; fails unless every picture was turned.
seconds() {
  rm -rf "$work/out"
  local t0="$EPOCHREALTIME" line
  (cd "$work" && "$@" > "$work/run.out" 2>&1)
  local t1="$EPOCHREALTIME"
  line="$(tail -n 1 "$work/run.out")"
  [[ "$line" == *" 0 failed" ]] || { echo "run failed: $*" >&2; cat "$work/run.out" >&2; exit 1; }
  echo "$(( (${t1/./} - ${t0/./}) / 1000 ))"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cd "$work"
declare -A times=()
for round in $(seq "$rounds"); do
  times[here60]+="$(seconds "$batch" -o out 30 pics/m*) "
  times[hosts60]+="$(seconds "$batch" -o out --hosts h1,h2,h3 30 pics/m*) "
  times[here1]+="$(seconds "$batch" -o out 30 one.png) "
  times[hosts1]+="$(seconds "$batch" -o out --hosts h1 30 one.png) "
done
for set in 60 1; do
  here="$(printf '%s\n' ${times[here$set]} | median)"
  hosts="$(printf '%s\n' ${times[hosts$set]} | median)"
  echo "== $set picture(s), $rounds rounds interleaved, medians in ms"
  echo "  here:               $here    (${times[here$set]% })"
  echo "  --hosts (3 or 1):   $hosts    (${times[hosts$set]% })"
  awk -v h="$here" -v r="$hosts" 'BEGIN { printf "  ratio hosts/here:   %.2f\n", r / h }'
done
