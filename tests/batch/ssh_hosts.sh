# The real ssh hosts of the batch command's tests and benchmarks, sourced
# by them: skips (status 77, or SKIP's command) where they cannot be made,
# makes a bridge of this run's own and, with make_host, hosts on it (an sshd
# in a network namespace each, its own host key, user, client key, PATH and
# home), and removes everything at exit. Needs zelvan set first; sets
# work, tag, net, sshd, hosts_made and writes work/ssh_config.
skip() { echo "skipped: $1"; exit "${SKIP_STATUS:-77}"; }
[ "$(id -u)" -eq 0 ] || skip "real ssh hosts need root (network namespaces, users)"
sshd="$(command -v sshd || echo /usr/sbin/sshd)"
[ -x "$sshd" ] || skip "sshd is not installed (bash scripts/install-deps.sh installs openssh-server)"
for tool in ip ssh ssh-keygen useradd userdel flock timeout; do
  command -v "$tool" > /dev/null || skip "$tool is not installed (bash scripts/install-deps.sh installs it)"
done

# Names and a subnet of this run's own, from its pid.
tag="zb$(( $$ % 100000 ))"
net="10.$(( 100 + $$ % 100 )).$(( ($$ / 100) % 250 + 1 ))"
work="$(mktemp -d /tmp/zelvan-sshd.XXXXXX)"
chmod 755 "$work"
hosts_made=()
cleanup() {
  local k pid
  set +e  # every step, whatever the sourcing script's options
  for k in "${hosts_made[@]}"; do
    for pid in $(ip netns pids "${tag}n$k" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  done
  for k in "${hosts_made[@]}"; do
    ip netns del "${tag}n$k" 2>/dev/null
    ip link del "${tag}a$k" 2>/dev/null
    mountpoint -q "$work/h$k/home" && umount "$work/h$k/home"
    userdel "${tag}u$k" 2>/dev/null
  done
  ip link del "${tag}br" 2>/dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
ip netns add "${tag}n0" 2>/dev/null || skip "cannot make network namespaces here (ip netns add failed)"
ip netns del "${tag}n0"
ip link add "${tag}br" type bridge 2>/dev/null || skip "cannot make a network bridge here"
ip addr add "$net.1/24" dev "${tag}br" && ip link set "${tag}br" up
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
: > "$work/known_hosts"
: > "$work/ssh_config"

# make_host K KIND [SSHD OPTIONS...]: host hK at $net.(10+K) with user
# ${tag}uK. KIND: good, slow (each turn waits 20 s), slowish (0.4 s),
# nozelvan, other (a zelvan that adds a byte), norsync (a PATH without
# rsync), smalldisk (a home of 400 kB).
make_host() {
  local k="$1" kind="$2" ns="${tag}n$1" ip="$net.$((10 + $1))" user="${tag}u$1" d="$work/h$1"
  shift 2
  mkdir -p "$d/bin" "$d/home"
  useradd -M -d "$d/home" -s /bin/sh "$user" || return 1
  usermod -p '*' "$user"
  [ "$kind" != smalldisk ] || mount -t tmpfs -o size=400k,mode=755 tmpfs "$d/home"
  chown "$user" "$d/home"
  local path="$d/bin:/usr/bin:/bin"
  case "$kind" in
    good|smalldisk) ln -s "$zelvan" "$d/bin/zelvan" ;;
    slow|slowish)
      printf '#!/bin/sh\necho start >> %q\nsleep %s\n%q "$@"\necho end >> %q\n' "$d/turns" \
        "$([ "$kind" = slow ] && echo 20 || echo 0.4)" "$zelvan" "$d/turns" > "$d/bin/zelvan"
      touch "$d/turns" && chown "$user" "$d/turns" ;;
    other)
      printf '#!/bin/sh\n%q "$@"\n[ -f filtered.tif ] && printf x >> filtered.tif\nexit 0\n' "$zelvan" > "$d/bin/zelvan" ;;
    nozelvan) ;;
    norsync)
      local f
      for f in /usr/bin/*; do [ "${f##*/}" = rsync ] || ln -s "$f" "$d/bin/"; done
      ln -s "$zelvan" "$d/bin/zelvan"
      path="$d/bin" ;;
  esac
  [ ! -f "$d/bin/zelvan" ] || [ -L "$d/bin/zelvan" ] || chmod 755 "$d/bin/zelvan"
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_key"
  cp "$work/client_key.pub" "$d/authorized_keys"
  chmod 644 "$d/authorized_keys"
  {
    printf 'ListenAddress %s\nHostKey %s\nPidFile %s\nAuthorizedKeysFile %s\n' \
      "$ip" "$d/host_key" "$d/sshd.pid" "$d/authorized_keys"
    printf 'AllowUsers %s\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n' "$user"
    printf 'KbdInteractiveAuthentication no\nSetEnv PATH=%s\nLogLevel VERBOSE\n' "$path"
    printf '%s\n' "$@"
  } > "$d/sshd_config"
  ip link add "${tag}a$k" type veth peer name "${tag}b$k"
  ip link set "${tag}b$k" netns "$ns" 2>/dev/null || { ip netns add "$ns" && ip link set "${tag}b$k" netns "$ns"; }
  ip link set "${tag}a$k" master "${tag}br" up
  ip netns exec "$ns" ip addr add "$ip/24" dev "${tag}b$k"
  ip netns exec "$ns" ip link set "${tag}b$k" up
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" "$sshd" -D -f "$d/sshd_config" -E "$d/sshd.log" &
  printf 'h%s %s\n' "$k" "$(cut -d ' ' -f 1,2 "$d/host_key.pub")" >> "$work/known_hosts"
  printf 'Host h%s\n  HostName %s\n  User %s\n  HostKeyAlias h%s\n  IdentityFile %s\n  IdentitiesOnly yes\n  UserKnownHostsFile %s\n  StrictHostKeyChecking yes\n  ConnectTimeout 5\n' \
    "$k" "$ip" "$user" "$k" "$work/client_key" "$work/known_hosts" >> "$work/ssh_config"
}
ssh_to() { ssh -F "$work/ssh_config" -o BatchMode=yes "$@"; }
# make_namespaces K...: the namespaces of hosts K, made before the hosts.
make_namespaces() {
  local k
  for k in "$@"; do
    hosts_made+=("$k")
    ip netns add "${tag}n$k" || skip "cannot make network namespace ${tag}n$k"
  done
}
# Waits (a few seconds at most) until every host made answers ssh; exits
# with 1 if one does not.
wait_for_hosts() {
  local k
  for k in "${hosts_made[@]}"; do
    for _ in $(seq 100); do ssh_to "h$k" true 2> /dev/null && break; sleep 0.1; done
    ssh_to "h$k" true || { echo "FAIL: host h$k does not answer ssh"; exit 1; }
  done
}
