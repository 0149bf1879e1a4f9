#!/usr/bin/env bash
# zelvan-batch --hosts against real OpenSSH servers: each host is an sshd in
# a network namespace of its own on a bridge this test makes, with its own
# host key, user, client key, PATH and home. One table of faults (a host
# killed or cut off mid-run, slow, with a full disk, without zelvan, with
# another zelvan, without rsync, more jobs than sshd's limits, this machine
# among the hosts, hosts files good and bad, an interrupted run); each case
# checks that every picture ends as it does in a run on this machine (the
# same result bytes, the same failure lines) or is listed with the host's
# fault, that the run ends within its bound, and that the hosts are left
# clean. Everything the test makes is removed at its end, on failure too.
# Needs root; skips (status 77), saying why, where namespaces cannot be made.
# Usage: bash tests/batch/sshd_hosts_test.sh BUILD_DIR
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: sshd_hosts_test.sh BUILD_DIR}" && pwd)"
zelvan="$build/app/zelvan"
batch="$build/app/zelvan-batch"
# shellcheck source=tests/batch/checks.sh
source "$root/tests/batch/checks.sh"

# shellcheck source=tests/batch/ssh_hosts.sh
source "$root/tests/batch/ssh_hosts.sh"
make_namespaces 1 2 3 4 5 6 7 8
make_host 1 good
make_host 2 slowish ClientAliveInterval\ 2 ClientAliveCountMax\ 2
make_host 3 good
make_host 4 slow
make_host 5 smalldisk
make_host 6 nozelvan
make_host 7 other
make_host 8 norsync
wait_for_hosts

export ZELVAN_SSH="ssh -F $work/ssh_config"
export ZELVAN_SAMPLE="$root/samples/sample.png"

# ------------------------------------------------------------------ pictures
pics="$work/pics"
mkdir -p "$pics/sub" "$work/seeds"
"$build/tools/make_seed_corpus" "$work/seeds" > /dev/null 2>&1
sample="$root/samples/sample.png"
for i in $(seq -w 1 30); do cp "$sample" "$pics/p$i.png"; done
cp "$sample" "$pics/with blank.png"
cp "$sample" "$pics/-dash.png"
cp "$sample" "$pics/"$'new\nline.png'
cp "$work/seeds/bmp-bitmap-24.bmp" "$pics/sub/b.bmp"
cp "$work/seeds/jpeg-bitmap-24.jpg" "$pics/sub/c.jpg"
cp "$work/seeds/png-bitmap-32.png" "$pics/rgba.png"
printf 'not a picture' > "$pics/broken.png"
mkdir -p "$pics/a directory.png"
ln -s "$HOME" "$pics/home-link.png"
(cd "$work" && "$zelvan" "$sample" 45 > /dev/null && mv filtered.tif "$pics/big1.tif" &&
  "$zelvan" "$pics/big1.tif" 30 > /dev/null && mv filtered.tif "$pics/big2.tif")
(cd "$pics" && find . -mindepth 1 \( -type f -o -type l -o -name '*.png' \) -print0 | sort -z) > "$work/list0"
(cd "$pics" && find . -mindepth 1 -type f -name 'p*.png' -print0 | sort -z) > "$work/plain0"

# The reference: the same lists turned on this machine.
(cd "$pics" && "$batch" -0 -o "$work/ref" 30 - < "$work/list0") > "$work/ref.out" 2>&1
(cd "$pics" && "$batch" -0 -o "$work/refp" 30 - < "$work/plain0") > "$work/refp.out" 2>&1
check "reference run: some pictures fail here too" grep -q ' 1 failed\| [2-9] failed' "$work/ref.out"

# run_case NAME BOUND LIST ARGS...: zelvan-batch in the picture tree on
# LIST (NUL-separated names) into a fresh DIR, bounded by BOUND seconds;
# sets out, err, status and dir.
run_case() {
  local name="$1" bound="$2" list="$3"
  shift 3
  dir="$work/out.$name"
  (cd "$pics" && exec timeout -k 5 "$bound" "$batch" -0 -o "$dir" "$@" 30 - < "$list") \
    > "$work/$name.out" 2> "$work/$name.err"
  status=$?
  out="$(cat "$work/$name.out")"
  err="$(cat "$work/$name.err")"
}
# same_as_here NAME REF: the case's results are byte for byte those of the
# run here (REF its directory), and its report the same.
same_as_here() {
  check "$1: ends within its bound" test "$status" -ne 124 -a "$status" -ne 137
  check "$1: the same results, byte for byte, as here" \
    diff -r -q -x '@zelvan-batch' -x failed.txt "$2" "$dir"
  check "$1: the same failure lines and summary as here" equal "$out" "$(cat "$2.out")"
}
# hosts_clean NAME K...: nothing of a run is left on hosts K (waiting a few
# seconds for their run's command to end): no files (an empty
# ~/.zelvan-batch stays), no processes but sshd.
hosts_clean() {
  local what="$1" k n left
  shift
  for k in "$@"; do
    for n in $(seq 100); do
      left="$(find "$work/h$k/home" -mindepth 1 ! \( -name .zelvan-batch -type d -empty \) 2>/dev/null | head -n 3)"
      [ -z "$left" ] && [ "$(ip netns pids "${tag}n$k" | wc -l)" -le 1 ] && break
      sleep 0.1
    done
    check "$what: host h$k left clean${left:+ (left: $left)}" \
      test -z "$left" -a "$(ip netns pids "${tag}n$k" | wc -l)" -le 1
  done
}
equal() { [ "$1" = "$2" ]; }
contains() { [[ "$1" == *"$2"* ]]; }
lacks() { [[ "$1" != *"$2"* ]]; }
# when_results N DIR: waits (at most 60 s) until N results are in DIR.
when_results() {
  for _ in $(seq 600); do
    [ "$(find "$2" -name '*.tif' -not -path '*/@zelvan-batch/*' 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# ------------------------------------------------------------------ the table
# Three stock hosts, the default jobs: one per core, more than sshd's
# MaxStartups (10) and MaxSessions (10) allow at once on one connection.
run_case stock 120 "$work/list0" --hosts h1,h3,h8
same_as_here "stock sshd, default jobs" "$work/ref"
check "stock sshd: no connection dropped or refused by sshd" \
  test -z "$(grep -h -i -e 'MaxStartups' -e 'no more sessions' "$work"/h[138]/sshd.log)"
for k in 1 3 8; do
  check "stock sshd: host h$k turned pictures" test "$(grep -c 'Starting session' "$work/h$k/sshd.log")" -gt 3
done
hosts_clean "stock sshd" 1 3 8

# This machine among the hosts; a relative, commented hosts file.
printf '  # the hosts\n\n:   # this machine\n 4/h1 , h3  # two more\n' > "$pics/hosts.txt"
run_case here-too 120 "$work/list0" --hosts-file hosts.txt
same_as_here "':' and a relative hosts file with comments" "$work/ref"
hosts_clean "':' and a hosts file" 1 3

# A host killed mid-run (its sshd and every process of it), one cut off
# (its link down, no reset): its pictures go to the other host.
for fault in killed cut; do
  (cd "$pics" && exec timeout -k 5 150 "$batch" -0 -o "$work/out.$fault" -j 3 --connect-timeout 3 \
     --hosts h2,h3 30 - < "$work/list0") > "$work/$fault.out" 2> "$work/$fault.err" &
  runner=$!
  when_results 4 "$work/out.$fault"
  started=$SECONDS
  if [ "$fault" = killed ]; then
    for pid in $(ip netns pids "${tag}n2"); do kill -KILL "$pid" 2>/dev/null; done
  else
    ip link set "${tag}a2" down
  fi
  wait "$runner"
  status=$? out="$(cat "$work/$fault.out")" err="$(cat "$work/$fault.err")" dir="$work/out.$fault"
  same_as_here "host $fault mid-run" "$work/ref"
  # A cut host's stalled pictures may all be done elsewhere before its
  # connection is given up.
  [ "$fault" != killed ] ||
    check "host killed mid-run: the host is named" contains "$err" "host h2: no more work for it"
  check "host $fault mid-run: ends within a minute of the fault" test $((SECONDS - started)) -le 60
  if [ "$fault" = killed ]; then
    ip netns exec "${tag}n2" "$sshd" -D -f "$work/h2/sshd_config" -E "$work/h2/sshd.log" &
  else
    ip link set "${tag}a2" up
  fi
  for _ in $(seq 100); do ssh_to h2 true 2> /dev/null && break; sleep 0.1; done
  # The cut host's sshd notices the lost client (ClientAliveInterval) and
  # its run's command ends; a killed host's leftovers go with the next run.
  [ "$fault" = killed ] || hosts_clean "host cut off" 2
  hosts_clean "host $fault mid-run" 3
done
run_case after-kill 60 "$work/plain0" --hosts h2
same_as_here "the next run on the killed host" "$work/refp"
hosts_clean "the next run on the killed host clears what the killed one left" 2

# A slow host (20 s a turn): every picture as here, and what is stuck
# there is turned on the other host too, so that the run ends while the
# slow host's turns are still under way (they are stopped then).
: > "$work/h4/turns"
run_case slow 120 "$work/plain0" --hosts h1,h4
same_as_here "a slow host" "$work/refp"
check "a slow host: the run ended before its turns did" \
  test "$(grep -c start "$work/h4/turns")" -gt "$(grep -c end "$work/h4/turns")"
hosts_clean "a slow host" 1 4

# A full disk: what cannot be written there is turned on the other host.
run_case full 120 "$work/list0" --hosts h5,h3
same_as_here "a host whose disk fills" "$work/ref"
hosts_clean "a host whose disk fills" 5 3

# Hosts that must not be used: nothing is sent, the host is named.
for row in "6|zelvan is not on the PATH" "7|zelvan turns the sample picture to other bytes"; do
  k="${row%%|*}"
  run_case "refused$k" 60 "$work/plain0" --hosts "h1,h$k"
  check "host h$k refused: status 1" equal "$status" 1
  check "host h$k refused: named with the reason" contains "$err" "host h$k: ${row#*|}"
  check "host h$k refused: the good host is not named" lacks "$err" "host h1"
  check "host h$k refused: nothing turned" equal "$(find "$dir" -name '*.tif' | wc -l)" 0
  hosts_clean "host h$k refused" 1 "$k"
done

# A host that is not there, on one line with a good one: left out.
printf 'h1,h9\n' > "$work/hosts-comma"
printf 'Host h9\n  HostName %s.99\n  ConnectTimeout 2\n' "$net" >> "$work/ssh_config"
run_case absent 60 "$work/plain0" --hosts-file "$work/hosts-comma"
same_as_here "a host that is not there, beside a good one" "$work/refp"
check "a host that is not there: named" contains "$err" "host h9: no answer"

# Host entries that would be a command or an ssh option: refused, unused.
for entry in 'sh -c "touch pwned" x' '-oProxyCommand=touch pwned' 'h1;touch pwned' $'h1\n-oProxyCommand=touch pwned'; do
  run_case hostile 30 "$work/plain0" --hosts "$entry"
  check "hostile entry ${entry@Q}: usage error" equal "$status" 2
  check "hostile entry ${entry@Q}: says which" contains "$err" "is not a host"
  check "hostile entry ${entry@Q}: nothing run" test ! -e "$pics/pwned" -a ! -e "$work/pwned"
done

# Interrupted on the hosts: the summary says what is left, nothing is left
# here or there, and the next run turns the rest.
(cd "$pics" && exec timeout -k 5 120 "$batch" -0 -o "$work/out.int" -j 2 --hosts h2 30 - \
   < "$work/plain0") > "$work/int.out" 2> "$work/int.err" &
runner=$!
when_results 3 "$work/out.int"
kill -TERM "$runner"
wait "$runner"
status=$?
check "interrupted: status 143" equal "$status" 143
check "interrupted: the summary counts what is left" \
  grep -q -E '^[0-9]+ turned, 0 already there, 0 failed, [1-9][0-9]* left$' "$work/int.out"
check "interrupted: no work area left here" \
  equal "$(find "$work/out.int/@zelvan-batch" -name 'run.*' | wc -l)" 0
hosts_clean "interrupted" 2
dir="$work/out.int"
(cd "$pics" && "$batch" -0 -o "$dir" --hosts h2 30 - < "$work/plain0") > "$work/int2.out" 2>&1
check "interrupted: the next run turns the rest" \
  diff -r -q -x '@zelvan-batch' -x failed.txt "$work/refp" "$dir"

checks_summary
