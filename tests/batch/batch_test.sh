#!/usr/bin/env bash
# Tests of zelvan-batch on a small tree of about thirty files: good pictures
# under odd names (blanks, newlines, leading dashes, bytes that are not
# UTF-8, "..", absolute paths), broken files, unsupported pictures.
# Every expected result is compared byte for byte with what zelvan makes of
# the same file, and every expected failure line with what zelvan prints for
# it. Then: exit statuses, an unchanged second run, --force, -0 and
# line-separated input, a run killed and resumed, ZELVAN_THREADS, the
# progress bar only on a terminal, and two fake ssh hosts through GNU
# parallel (one with a different zelvan, refused).
# Usage: bash tests/batch/batch_test.sh BUILD_DIR   (with app/zelvan, app/zelvan-batch,
#        tools/make_seed_corpus built)
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: batch_test.sh BUILD_DIR}" && pwd)"
zelvan="$build/app/zelvan"
batch="$build/app/zelvan-batch"
work="$(mktemp -d)"
# KEEP=1 keeps the work directory for a look.
if [ -n "${KEEP:-}" ]; then echo "work: $work" >&2; else trap 'rm -rf "$work"' EXIT; fi

# shellcheck source=tests/batch/checks.sh
source "$root/tests/batch/checks.sh"
same_file() { cmp -s -- "$1" "$2"; }
count_files() { find "$@" -print0 | tr -dc '\0' | wc -c; }  # names may hold newlines
contains() { [[ "$1" == *"$2"* ]]; }
lacks() { [[ "$1" != *"$2"* ]]; }
equal() { [ "$1" = "$2" ]; }

# ------------------------------------------------------------------ the tree
tree="$work/tree"
mkdir -p "$tree/sub/dir" "$work/seeds" "$work/ref"
"$build/tools/make_seed_corpus" "$work/seeds" > /dev/null 2>&1
sample="$root/samples/sample.png"

# One table: name (relative to the tree unless absolute), where its content
# comes from, and the expected result below DIR ("-" for a failure).
names=() sources=() results=()
add() { names+=("$1"); sources+=("$2"); results+=("$3"); }
add "plain.png"                     "$sample"                           "plain.png.tif"
add "with blank.png"                "$sample"                           "with blank.png.tif"
add $'new\nline.png'                "$sample"                           $'new\nline.png.tif'
add $'ends in newline\n'            "$sample"                           $'ends in newline\n.tif'
add "-leading-dash.png"             "$sample"                           "-leading-dash.png.tif"
add "--double-dash.png"             "$sample"                           "--double-dash.png.tif"
add $'bytes\xff\xfe not utf8.png'   "$sample"                           $'bytes\xff\xfe not utf8.png.tif'
add $'caf\xc3\xa9 utf8.png'         "$sample"                           $'caf\xc3\xa9 utf8.png.tif'
add "quote'and\"double.png"         "$sample"                           "quote'and\"double.png.tif"
add 'star*query?$HOME%s\back.png'   "$sample"                           'star*query?$HOME%s\back.png.tif'
add $'tab\there.png'                "$sample"                           $'tab\there.png.tif'
add "@at.png"                       "$sample"                           "@@at.png.tif"
add "./sub//dir/deep.png"           "$sample"                           "sub/dir/deep.png.tif"
add "sub/dir/../../up.png"          "$sample"                           "@root$tree/up.png.tif"
add "$tree/absolute.png"            "$sample"                           "@root$tree/absolute.png.tif"
add "no extension"                  "$sample"                           "no extension.tif"
add "same.png"                      "$sample"                           "same.png.tif"
add "same.bmp"                      "$work/seeds/bmp-bitmap-24.bmp"     "same.bmp.tif"
add "grey 8-bit.png"                "$work/seeds/png-bitmap-8.png"      "grey 8-bit.png.tif"
add "photo.jpg"                     "$work/seeds/jpeg-bitmap-24.jpg"    "photo.jpg.tif"
add "$(printf 'L%.0s' $(seq 200)).png" "$sample"                        "$(printf 'L%.0s' $(seq 200)).png.tif"
add "broken.png"                    "text:not a picture"                "-"
add "truncated.png"                 "head:$sample"                      "-"
add "empty.png"                     "text:"                             "-"
add "missing.png"                   "none"                              "-"
add "unknown.qqq"                   "text:qqqqqqqqqqqqqqqq"             "-"
add "a directory.png"               "dir"                               "-"
add "-rgba 32-bit.png"              "$work/seeds/png-bitmap-32.png"     "-"
add $'48-bit\nrgb.png'              "$work/seeds/png-rgb16-48.png"      "-"
add "1-bit.bmp"                     "$work/seeds/bmp-bitmap-1.bmp"      "-"

for k in "${!names[@]}"; do
  name="${names[k]}" src="${sources[k]}"
  [[ "$name" == /* ]] && path="$name" || path="$tree/$name"
  case "$src" in
    none) ;;
    dir) mkdir -p -- "$path" ;;
    text:*) printf '%s' "${src#text:}" > "$path" ;;
    head:*) head -c 100 -- "${src#head:}" > "$path" ;;
    *) cp -- "$src" "$path" ;;
  esac
done

# What zelvan itself makes of each file, run in the tree on the name as given:
# the reference bytes of a good one, the messages (joined into one line) of a
# failing one, as zelvan-batch must list them.
expected_lines=""
good=() bad=()
for k in "${!names[@]}"; do
  rm -f "$tree/filtered.tif"
  msg="$(cd "$tree" && "$zelvan" "${names[k]}" 30 2>/dev/null)"
  if [ "${results[k]}" = "-" ]; then
    bad+=("$k")
    [ -n "$msg" ] || msg="no result (zelvan printed nothing)"
    msg="$(printf '%s\n' "$msg" | grep -v '^$' | paste -s -d ' ')"
    printf -v line '%q: %s\n' "${names[k]}" "$msg"
    expected_lines+="$line"
    check "zelvan itself fails on ${names[k]@Q}" test ! -e "$tree/filtered.tif"
  else
    good+=("$k")
    mv "$tree/filtered.tif" "$work/ref/$k.tif"
  fi
done
rm -f "$tree/filtered.tif"

# check_results DIR K...: each good file K has its result in DIR, equal to
# zelvan's own.
check_results() {
  local dir="$1" k
  shift
  for k in "$@"; do
    check "result of ${names[k]@Q} in $dir" same_file "$dir/${results[k]}" "$work/ref/$k.tif"
  done
}
# run_batch OUT ERR ARGS...: zelvan-batch in the tree, status in $status.
run_batch() {
  local out="$1" err="$2"
  shift 2
  (cd "$tree" && "$batch" "$@") > "$out" 2> "$err" < /dev/null
  status=$?
}

# ------------------------------------------------------------------ first run
out="$work/out1"
run_batch "$work/o1" "$work/e1" -o "$out" -j 4 30 "${names[@]}"
o1="$(cat "$work/o1")"
check "first run: status 1 (some failed)" equal "$status" 1
check_results "$out" "${good[@]}"
for k in "${bad[@]}"; do
  check "no result for ${names[k]@Q}" test ! -e "$out/${names[k]}.tif"
done
check "first run: the failures, in order, then the summary" \
  equal "$o1" "$expected_lines${#good[@]} turned, 0 already there, ${#bad[@]} failed"
check "failed.txt holds the same failure lines" equal "$(cat "$out/failed.txt"; echo .)" "$expected_lines."
check "not on a terminal: nothing on standard error, no progress bar" equal "$(cat "$work/e1")" ""
expected_files=$(( ${#good[@]} + 2 ))
check "DIR holds only the results, failed.txt and the angle it remembers" \
  equal "$(count_files "$out" -type f)" "$expected_files"
check "DIR remembers the angle" equal "$(head -n 1 "$out/@zelvan-batch/angle")" "angle 30"
check "no work directory left" equal "$(find "$out/@zelvan-batch" -mindepth 1 -name 'run.*' | wc -l)" 0

# ------------------------------------------------------------------ again
list_results() { find "$1" -path "$1/@zelvan-batch" -prune -o ! -name failed.txt -printf '%i %T@ %s %p\n' | sort; }
list_results "$out" > "$work/before"
run_batch "$work/o2" "$work/e2" -o "$out" 30 "${names[@]}"
check "second run: status 1, nothing turned again" equal "$(tail -n 1 "$work/o2")" \
  "0 turned, ${#good[@]} already there, ${#bad[@]} failed"
check "second run: status 1" equal "$status" 1
list_results "$out" > "$work/after"
check "second run: results untouched (same inodes and times)" same_file "$work/before" "$work/after"

good_names=()
for k in "${good[@]}"; do good_names+=("${names[k]}"); done
run_batch "$work/o3" "$work/e3" -o "$out" 30 "${good_names[@]}"
check "all already there: status 0" equal "$status" 0
check "all already there: summary" equal "$(cat "$work/o3")" "0 turned, ${#good[@]} already there, 0 failed"
check "a run without failures removes failed.txt" test ! -e "$out/failed.txt"

# ------------------------------------------------------------------ --force
before_inode="$(stat -c %i -- "$out/plain.png.tif")"
run_batch "$work/o4" "$work/e4" -o "$out" --force -j 3 30 "${good_names[@]}"
check "--force: status 0" equal "$status" 0
check "--force: every result turned again" equal "$(cat "$work/o4")" "${#good[@]} turned, 0 already there, 0 failed"
check "--force: the result was replaced by a new file" test "$(stat -c %i -- "$out/plain.png.tif")" != "$before_inode"
check_results "$out" "${good[@]}"

# ------------------------------------------------------------------ stdin
printf '%s\0' "${names[@]}" > "$work/list0"
(cd "$tree" && "$batch" -0 -o "$work/out0" 30 - < "$work/list0") > "$work/o5" 2> "$work/e5"
status=$?
check "-0 from standard input: status 1" equal "$status" 1
check "-0 from standard input: same failures and summary" equal "$(cat "$work/o5")" \
  "$expected_lines${#good[@]} turned, 0 already there, ${#bad[@]} failed"
check_results "$work/out0" "${good[@]}"

lines=()
for k in "${good[@]}"; do [[ "${names[k]}" == *$'\n'* ]] || lines+=("${names[k]}"); done
{ printf '%s\n' "${lines[@]}"; printf '\n'; } > "$work/list"
(cd "$tree" && "$batch" -o "$work/outl" 30 - < "$work/list") > "$work/o6" 2> "$work/e6"
check "names one a line: status 0" equal "$?" 0
check "names one a line: all turned, the empty line skipped" equal "$(cat "$work/o6")" "${#lines[@]} turned, 0 already there, 0 failed"

# ------------------------------------------------------------------ angle, duplicates
rm -f "$tree/filtered.tif"
(cd "$tree" && "$zelvan" plain.png -30 > /dev/null)
mv "$tree/filtered.tif" "$work/ref/minus30.tif"
run_batch "$work/o7" "$work/e7" -o "$work/outneg" -- -30 plain.png ./plain.png .//plain.png
check "a negative angle after --: status 0" equal "$status" 0
check "names of one result are turned once" equal "$(cat "$work/o7")" "1 turned, 0 already there, 0 failed"
check "turned by -30" same_file "$work/outneg/plain.png.tif" "$work/ref/minus30.tif"
run_batch "$work/o8" "$work/e8" -o "$work/outneg2" -30 plain.png
check "a negative angle without --" same_file "$work/outneg2/plain.png.tif" "$work/ref/minus30.tif"

# ------------------------------------------------------------------ usage
version="$(sed -n 's/^project(zelvan VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
check "--version shows the version of CMakeLists.txt" equal "$("$batch" --version)" "zelvan-batch $version"
check "the man pages show it too" grep -q "\"zelvan $version\"" "$build/generated/zelvan-batch.1" "$build/generated/zelvan.1"
usage_cases=(
  ""                                # nothing at all
  "30"                              # no file
  "--bogus 30 plain.png"            # unknown option
  "-j 0 30 plain.png"               # jobs not positive
  "-j x 30 plain.png"               # jobs not a number
  "-o"                              # option without its value
  "--hosts a --hosts-file /etc/hostname 30 plain.png"
  "--hosts-file /nonexistent 30 plain.png"
  "-0 30 plain.png"                 # -0 without -
  "30 plain.png -"                  # - among names
)
for c in "${usage_cases[@]}"; do
  read -r -a args <<< "$c"
  (cd "$tree" && "$batch" "${args[@]}" > "$work/ou" 2> "$work/eu" < /dev/null)
  s=$?
  check "usage error \"$c\": status 2" equal "$s" 2
  check "usage error \"$c\": says so on standard error, nothing turned" \
    test -s "$work/eu" -a ! -e "$tree/turned"
done

# ------------------------------------------------------------------ threads
cat > "$work/threads_zelvan" <<EOF
#!/bin/sh
echo "\$ZELVAN_THREADS" >> "$work/threads.log"
exec "$zelvan" "\$@"
EOF
chmod +x "$work/threads_zelvan"
cores="$(nproc)"
for j in 1 "$cores"; do
  rm -f "$work/threads.log"
  (cd "$tree" && ZELVAN="$work/threads_zelvan" "$batch" -o "$work/outt$j" -j "$j" 30 plain.png "with blank.png" > /dev/null)
  want=$((cores / j))
  check "-j $j on $cores cores: ZELVAN_THREADS=$want" equal "$(sort -u "$work/threads.log")" "$want"
done

# ------------------------------------------------------------------ kill, resume
# A zelvan that stops on one file until killed; the run, one job at a time,
# is killed there with everything it started.
cat > "$work/stopping_zelvan" <<EOF
#!/bin/sh
case "\$1" in
  */stop-here.png) : > "$work/stopped"; exec sleep 300 ;;
esac
exec "$zelvan" "\$@"
EOF
chmod +x "$work/stopping_zelvan"
cp "$sample" "$tree/stop-here.png"
order=("${good_names[@]:0:6}" stop-here.png "${good_names[@]:6}")
(cd "$tree" && ZELVAN="$work/stopping_zelvan" exec setsid "$batch" -o "$work/outk" -j 1 30 "${order[@]}" > /dev/null 2>&1) &
runner=$!
for _ in $(seq 600); do [ -e "$work/stopped" ] && break; sleep 0.1; done
check "the run reached the file it stops on" test -e "$work/stopped"
leader="$(ps -o sid= -p "$(pgrep -P "$runner" 2>/dev/null | head -n 1)" 2>/dev/null | tr -d ' ')"
[ -n "$leader" ] || leader="$runner"
kill -KILL -- "-$leader" 2>/dev/null || kill -KILL "$runner"
wait "$runner" 2>/dev/null
done_before="$(count_files "$work/outk" -name '*.tif' -not -path '*/@zelvan-batch/*')"
check "killed: the six results before the stop are there" equal "$done_before" 6
check "killed: nothing else in DIR but the results and the work area" \
  equal "$(find "$work/outk" -path "$work/outk/@zelvan-batch" -prune -o -type f ! -name '*.tif' -print)" ""
check "killed: its work area and lock are left" \
  equal "$(find "$work/outk/@zelvan-batch" -mindepth 1 -maxdepth 1 -name 'run.*' | wc -l)" 2
run_batch "$work/o9" "$work/e9" -o "$work/outk" 30 "${order[@]}"
check "resumed: status 0" equal "$status" 0
check "resumed: only the rest is turned" equal "$(cat "$work/o9")" \
  "$(( ${#order[@]} - 6 )) turned, 6 already there, 0 failed"
check_results "$work/outk" "${good[@]}"
check "resumed: the killed run's work area is gone" \
  equal "$(find "$work/outk/@zelvan-batch" -mindepth 1 -name 'run.*' | wc -l)" 0

# ------------------------------------------------------------------ terminal
if command -v script > /dev/null; then
  printf -v cmd 'cd %q && %q -o %q 30 plain.png photo.jpg' "$tree" "$batch" "$work/outtty"
  script -qec "$cmd" /dev/null < /dev/null > "$work/tty" 2>&1
  tty_out="$(cat "$work/tty")"
  check "on a terminal: a progress bar with done of total and rate" contains "$tty_out" $'\r['
  check "on a terminal: 2/2 and a rate" contains "$tty_out" "2/2"
  check "on a terminal: the summary" contains "$tty_out" "2 turned, 0 already there, 0 failed"
fi

# ------------------------------------------------------------------ hosts
# Two fake hosts with the real zelvan, one with a zelvan that appends a byte
# to every result; ssh is the stand-in, which runs the command here in each
# host's directory.
export FAKE_HOSTS="$work/hosts" ZELVAN_SSH="$root/tests/batch/fake_ssh.sh"
export ZELVAN_SAMPLE="$sample"
for h in alpha bravo other; do mkdir -p "$FAKE_HOSTS/$h/bin"; done
for h in alpha bravo; do
  cat > "$FAKE_HOSTS/$h/bin/zelvan" <<EOF
#!/bin/sh
echo "\$1" >> "$FAKE_HOSTS/$h.turns"
exec "$zelvan" "\$@"
EOF
  chmod +x "$FAKE_HOSTS/$h/bin/zelvan"
done
cat > "$FAKE_HOSTS/other/bin/zelvan" <<EOF
#!/bin/sh
echo "\$1" >> "$FAKE_HOSTS/other.turns"
"$zelvan" "\$@"
[ -f filtered.tif ] && printf x >> filtered.tif
exit 0
EOF
chmod +x "$FAKE_HOSTS/other/bin/zelvan"
# What is left on the fake hosts (an empty ~/.zelvan-batch stays).
host_files() { find "$FAKE_HOSTS"/*/home -mindepth 1 ! \( -name .zelvan-batch -type d -empty \) 2>/dev/null | wc -l; }

run_batch "$work/oh" "$work/eh" -o "$work/outh" --hosts alpha,bravo 30 "${names[@]}"
check "two hosts: status 1 (some failed)" equal "$status" 1
check "two hosts: the same failures and summary as here" equal "$(cat "$work/oh")" \
  "$expected_lines${#good[@]} turned, 0 already there, ${#bad[@]} failed"
check_results "$work/outh" "${good[@]}"
check "two hosts: both turned files" test "$(grep -c 'zelvan-batch-input' "$FAKE_HOSTS/alpha.turns")" -gt 0 \
  -a "$(grep -c 'zelvan-batch-input' "$FAKE_HOSTS/bravo.turns")" -gt 0
regular=0
for k in "${!names[@]}"; do
  [[ "${names[k]}" == /* ]] && path="${names[k]}" || path="$tree/${names[k]}"
  [ ! -f "$path" ] || regular=$((regular + 1))
done
check "two hosts: each regular file turned once there (the others here)" \
  equal "$(cat "$FAKE_HOSTS"/*.turns | grep -c 'zelvan-batch-input')" "$regular"
check "two hosts: nothing left on them" equal "$(host_files)" 0
check "two hosts: no work directory left" equal "$(find "$work/outh" -name '.zelvan-batch*' | wc -l)" 0

printf '# the hosts\nalpha\n\n  other  \n' > "$work/hostsfile"
rm -f "$FAKE_HOSTS"/*.turns
run_batch "$work/or" "$work/er" -o "$work/outr" --hosts-file "$work/hostsfile" 30 "${good_names[@]}"
check "a host with another zelvan: status 1" equal "$status" 1
check "a host with another zelvan: it is named" contains "$(cat "$work/er")" "host other: zelvan turns the sample picture to other bytes"
check "a host with another zelvan: the good one is not named" lacks "$(cat "$work/er")" "host alpha"
check "a host with another zelvan: nothing sent, no result" \
  equal "$(count_files "$work/outr" -name '*.tif')" 0
check "a host with another zelvan: no file was turned on any host" \
  equal "$(cat "$FAKE_HOSTS"/*.turns | grep -c 'zelvan-batch-input')" 0
check "a host with another zelvan: nothing left on the hosts" equal "$(host_files)" 0
run_batch "$work/on" "$work/en" -o "$work/outn" --hosts alpha,nowhere 30 plain.png
check "a host that does not answer: named" grep -q 'host nowhere: no answer' "$work/en"
check "a host that does not answer: left out, the other turns all (status 0)" \
  equal "$status $(cat "$work/on")" "0 1 turned, 0 already there, 0 failed"
check "a host that does not answer: the result" same_file "$work/outn/plain.png.tif" "$work/ref/0.tif"

checks_summary
