#!/usr/bin/env bash
# Tests of zelvan-batch's hold on its result tree, on this machine: the
# angle it checks and remembers, two runs from two PID namespaces in one
# tree, names that look like its work area, a result's path taken by a
# directory, too long a result name, the output tree inside the input tree,
# control characters in messages, a picture that would take for ever (the
# time limit), and an interrupt to the whole process group.
# Usage: bash tests/batch/tree_test.sh BUILD_DIR   (with app/zelvan and
#        app/zelvan-batch built)
set -uo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: tree_test.sh BUILD_DIR}" && pwd)"
zelvan="$build/app/zelvan"
batch="$build/app/zelvan-batch"
work="$(mktemp -d)"
if [ -n "${KEEP:-}" ]; then echo "work: $work" >&2; else trap 'rm -rf "$work"' EXIT; fi
# shellcheck source=tests/batch/checks.sh
source "$root/tests/batch/checks.sh"
equal() { [ "$1" = "$2" ]; }
contains() { [[ "$1" == *"$2"* ]]; }
lacks() { [[ "$1" != *"$2"* ]]; }
sample="$root/samples/sample.png"
pics="$work/pics"
mkdir -p "$pics"
cp "$sample" "$pics/a.png"
# run DIR ARGS...: zelvan-batch in the picture folder; sets status, out, err.
run() {
  local dir="$1"
  shift
  (cd "$pics" && "$batch" -o "$dir" "$@") > "$work/out" 2> "$work/err" < /dev/null
  status=$?
  out="$(cat "$work/out")"
  err="$(cat "$work/err")"
}
# turned_by TEXT: zelvan's own result of a.png by the angle TEXT.
turned_by() {
  rm -f "$work/filtered.tif"
  (cd "$work" && "$zelvan" "$pics/a.png" "$1" > /dev/null)
  mv "$work/filtered.tif" "$work/zelvan.tif"
}

# ------------------------------------------------------------------ the angle
# Texts zelvan reads whole as a number are taken, each giving zelvan's own
# bytes for that text; anything else (a trailing part zelvan would ignore,
# words, hexadecimal, a file name in the angle's place) is a usage error.
n=0
for text in 30 -12.5 1e1 1d1 ' -30' +5 .5 5. 2D-1 0; do
  n=$((n + 1))
  turned_by "$text"
  run "$work/angle$n" -- "$text" a.png
  check "angle ${text@Q}: taken" equal "$status" 0
  check "angle ${text@Q}: zelvan's bytes for it" cmp -s "$work/angle$n/a.png.tif" "$work/zelvan.tif"
done
for text in 30x abc a.png 0x10 inf nan '' 1e 2,5 30+5 '30 ' $'3\e[0m'; do
  run "$work/bad-angle" -- "$text" a.png
  check "angle ${text@Q}: usage error" equal "$status" 2
  check "angle ${text@Q}: says so, safely" contains "$err" "is not a number"$'\n'
  check "angle ${text@Q}: no escape reaches the terminal" lacks "$err" $'\e'
  check "angle ${text@Q}: nothing made" test ! -e "$work/bad-angle"
done 2>/dev/null
run "$work/bad-angle" -- 1e999 a.png
check "an angle too large for a double: usage error" equal "$status" 2
run "$work/bad-angle" a.png 30
check "swapped arguments: usage error" equal "$status" 2

run "$work/mem" 30 a.png
run "$work/mem" 90 a.png
check "another angle into the tree: usage error" equal "$status" 2
check "another angle into the tree: says which" contains "$err" "were turned by 30 degrees, not 90"
run "$work/mem" 30.0 a.png
check "the same angle written otherwise: accepted" equal "$status $out" "0 0 turned, 1 already there, 0 failed"
run "$work/mem" --force 90 a.png
turned_by 90
check "--force: turned into the tree anyway" cmp -s "$work/mem/a.png.tif" "$work/zelvan.tif"
check "--force: the tree remembers the new angle" equal "$(head -n 1 "$work/mem/@zelvan-batch/angle")" "angle 90"

# ------------------------------------------------------------------ names
# Names like the work area's, one whose result's path is a directory, one
# too long for a file system, and the output tree among the inputs.
mkdir -p "$pics/.zelvan-batch.4242" "$pics/@zelvan-batch" "$pics/out/taken.png.tif"
cp "$sample" "$pics/.zelvan-batch.99999.png"
cp "$sample" "$pics/.zelvan-batch.4242/a.png"
cp "$sample" "$pics/@zelvan-batch/run.x.png"
cp "$sample" "$pics/taken.png"
long="$(printf 'L%.0s' $(seq 248)).png"
cp "$sample" "$pics/$long"
names=(.zelvan-batch.99999.png .zelvan-batch.4242/a.png @zelvan-batch/run.x.png)
run "$pics/out" 30 "${names[@]}" taken.png "$long"
check "first run: status 1" equal "$status" 1
run "$pics/out" 30 "${names[@]}" taken.png "$long"
check "taken and too long: listed as failed, status 1" equal "$status" 1
check "a result path taken by a directory: never already there" \
  contains "$out" "taken.png: the path of the result is taken by a directory"
check "a result name too long: a clear line" contains "$out" "the result's name is too long"
check "names like the work area's: turned and kept" \
  equal "$(tail -n 1 <<< "$out")" "0 turned, 3 already there, 2 failed"
for name in "${names[@]}"; do
  result="$name.tif"
  [[ "$name" != @* ]] || result="@$name.tif"
  check "${name@Q}: its result survives the next run" test -f "$pics/out/$result"
done
run "$pics/out" 30 $(cd "$pics" && find out -name '*.tif') a.png
check "the output tree among the inputs: left out" \
  equal "$(tail -n 1 <<< "$out")" "1 turned, 0 already there, 0 failed"

# ------------------------------------------------------------------ messages
cat > "$work/loud_zelvan" <<'EOF'
#!/bin/sh
printf '\033]0;owned\007\033[31mred %s\n' "$1"
EOF
chmod +x "$work/loud_zelvan"
cp "$sample" "$pics/"$'esc\e[1mape.png'
(cd "$pics" && ZELVAN="$work/loud_zelvan" "$batch" -o "$work/loud" 30 $'esc\e[1mape.png') > "$work/out" 2>&1
check "control characters in messages: none reach the terminal" lacks "$(cat "$work/out")" $'\e'
check "control characters in messages: none in failed.txt" lacks "$(cat "$work/loud/failed.txt")" $'\a'
check "control characters in messages: shown as ?" contains "$(cat "$work/out")" '?]0;owned??[31mred'

# ------------------------------------------------------------------ time limit
# A 154-byte BMP that says it is 1 x 4000000 pixels: turned by 45 degrees
# its canvas would be millions of pixels on each side.
{
  printf 'BM\x9a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x01\x00\x00\x00\x00\x09\x3d\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c 100 /dev/zero
} > "$pics/thin.bmp"
started=$SECONDS
(cd "$pics" && timeout 120 "$batch" -o "$work/thin" --time-limit 3 45 thin.bmp) > "$work/out" 2>&1
status=$?
check "thin picture: the run ends within the time limit and a little" test $((SECONDS - started)) -le 30
check "thin picture: failed, not turned" equal "$status" 1
check "thin picture: no result" test ! -e "$work/thin/thin.bmp.tif"

# ------------------------------------------------------------------ concurrency
# Two runs at once into one tree, each in a PID namespace of its own (as on
# two machines: each one's pids mean nothing to the other).
for i in $(seq -w 1 40); do cp "$sample" "$pics/s$i.png"; done
if unshare --pid --fork true 2>/dev/null; then
  for r in 1 2; do
    (cd "$pics" && exec unshare --pid --fork "$batch" -o "$work/shared" -j 2 30 s*.png) \
      > "$work/shared$r.out" 2>&1 &
  done
  wait
  turned_by 30
  total=0
  for r in 1 2; do
    line="$(tail -n 1 "$work/shared$r.out")"
    check "two runs in one tree: run $r lists no failure" \
      test "$(wc -l < "$work/shared$r.out")" -eq 1 -a "${line% failed}" != "$line"
    total=$((total + ${line%% turned*}))
  done
  check "two runs in one tree: every picture turned once between them" equal "$total" 40
  good=0
  for f in "$work/shared"/s*.png.tif; do cmp -s "$f" "$work/zelvan.tif" && good=$((good + 1)); done
  check "two runs in one tree: every result whole" equal "$good" 40
  check "two runs in one tree: no work area left" \
    equal "$(find "$work/shared/@zelvan-batch" -name 'run.*' | wc -l)" 0
else
  echo "not run: two runs in PID namespaces of their own (unshare --pid fails here)"
fi

# ------------------------------------------------------------------ interrupt
# Ctrl-C as a terminal sends it: to the whole process group.
cat > "$work/slow_zelvan" <<EOF
#!/bin/sh
sleep 0.5
exec "$zelvan" "\$@"
EOF
chmod +x "$work/slow_zelvan"
(cd "$pics" && ZELVAN="$work/slow_zelvan" exec setsid "$batch" -o "$work/int" -j 2 30 s*.png) \
  > "$work/out" 2>&1 &
runner=$!
for _ in $(seq 200); do [ -n "$(find "$work/int" -name 's*.tif' 2>/dev/null)" ] && break; sleep 0.05; done
pgid="$(ps -o pgid= -p "$runner" | tr -d ' ')"
kill -INT -- "-${pgid:-$runner}"
wait "$runner"
status=$?
check "interrupted: status 130" equal "$status" 130
check "interrupted: the summary says what is left" \
  grep -q -E '^[0-9]+ turned, 0 already there, 0 failed, [1-9][0-9]* left$' "$work/out"
check "interrupted: no work area and no partial result left" \
  equal "$(find "$work/int" \( -name 'run.*' -o -name filtered.tif \) | wc -l)" 0
snames=()
for f in "$pics"/s*.png; do snames+=("${f##*/}"); done
run "$work/int" 30 "${snames[@]}"
check "interrupted: the next run turns the rest" equal "$status" 0
check "interrupted: the next run turns the rest" test "${out%% *}" -gt 0

checks_summary
