#!/usr/bin/env bash
# Tests of zelvan-batch --hosts with relative paths: the script started by a
# relative path (so that the local zelvan beside it, run for the host check,
# has a relative name too) and a relative --hosts-file. Both are used after
# the script has gone into its work area. One fake ssh host (fake_ssh.sh)
# with the real zelvan.
# Usage: bash tests/batch/relative_paths_test.sh BUILD_DIR   (with app/zelvan
#        and app/zelvan-batch built)
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: relative_paths_test.sh BUILD_DIR}" && pwd)"
zelvan="$build/app/zelvan"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/batch/checks.sh
source "$root/tests/batch/checks.sh"

export FAKE_HOSTS="$work/hosts" ZELVAN_SSH="$root/tests/batch/fake_ssh.sh"
export ZELVAN_SAMPLE="$root/samples/sample.png"
mkdir -p "$FAKE_HOSTS/alpha/bin" "$work/pics" "$work/ref"
ln -s -- "$zelvan" "$FAKE_HOSTS/alpha/bin/zelvan"
cp -- "$ZELVAN_SAMPLE" "$work/pics/one.png"
(cd "$work/ref" && "$zelvan" "$work/pics/one.png" 30 > /dev/null)
printf 'alpha\n' > "$work/pics/hosts.txt"

# The script by a relative name, from the build directory.
(cd "$build" && app/zelvan-batch --hosts alpha -o "$work/out1" 30 "$work/pics/one.png") \
  > "$work/o1" 2> "$work/e1" < /dev/null
status=$?
check "started by a relative name: status 0" test "$status" -eq 0
check "started by a relative name: the host check passes" test ! -s "$work/e1"
check "started by a relative name: the result" \
  cmp -s -- "$work/out1/@root$work/pics/one.png.tif" "$work/ref/filtered.tif"

# A relative hosts file.
(cd "$work/pics" && "$build/app/zelvan-batch" --hosts-file hosts.txt -o "$work/out2" 30 one.png) \
  > "$work/o2" 2> "$work/e2" < /dev/null
status=$?
check "a relative hosts file: status 0" test "$status" -eq 0
check "a relative hosts file: the summary" \
  test "$(cat "$work/o2")" = "1 turned, 0 already there, 0 failed"
check "a relative hosts file: the result" \
  cmp -s -- "$work/out2/one.png.tif" "$work/ref/filtered.tif"

checks_summary
