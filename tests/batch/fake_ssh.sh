#!/usr/bin/env bash
# Stands in for ssh in the batch tests: "fake_ssh.sh [options] HOST COMMAND..."
# runs COMMAND with bash on this machine, in $FAKE_HOSTS/HOST/home as the
# home and working directory, with $FAKE_HOSTS/HOST/bin first on PATH (where
# each fake host keeps its zelvan). A host without a directory there does
# not exist. Every call is logged to $FAKE_HOSTS/HOST.log.
set -u
while [ $# -gt 0 ]; do
  case "$1" in
    -[BbcDEeFIiJLlmOopQRSWw]) shift 2 ;;
    -[BbcDEeFIiJLlmOopQRSWw]?*|-[46AaCfGgKkMNnqsTtVvXxYy]*) shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: fake_ssh.sh [options] host command" >&2; exit 255; }
host="${1#*@}"
shift
[ "${1:-}" = "--" ] && shift
dir="$FAKE_HOSTS/$host"
if [ ! -d "$dir" ]; then
  echo "ssh: Could not resolve hostname $host: Name or service not known" >&2
  exit 255
fi
printf '%s\n' "$*" >> "$FAKE_HOSTS/$host.log"
mkdir -p "$dir/home"
cd "$dir/home" || exit 255
HOME="$dir/home" PATH="$dir/bin:$PATH" exec bash -c "$*"
