#!/usr/bin/env bash
# The include graph follows the layout: each folder includes only the
# folders below it, and a folder's internal/ headers only from that folder
# and its tests. Prints every include that breaks the rule.
# Usage: bash tests/layout/includes_test.sh SOURCE_DIR
set -uo pipefail
root="${1:?usage: includes_test.sh SOURCE_DIR}"
cd "$root" || exit 1

# Which project folders each folder may include from, besides its own.
declare -A allowed=(
  [rotate]=""
  [thread]=""
  [decode]="thread"
  [front]="decode"
  [tiff]=""
  [save]="rotate tiff thread"
  [confine]=""
  [app]="rotate front tiff save confine"
  [tools]="rotate front"
  [bench]="rotate front tiff confine"
  [fuzz]="rotate decode front tiff save app tests"
)

bad=0
while IFS= read -r -d '' file; do
  folder="${file%%/*}"
  while IFS= read -r line; do
    [[ "$line" =~ ^#include\ \"([^\"]+)\" ]] || continue
    target="${BASH_REMATCH[1]}"
    target_folder="${target%%/*}"
    if [[ "$target" != */* ]]; then
      echo "$file: \"$target\" is not written from the project root"
      bad=1
      continue
    fi
    if [[ "$target" == */internal/* ]]; then
      owner="$target_folder"
      if [ "$folder" != "$owner" ] && [[ "$file" != tests/"$owner"/* ]]; then
        echo "$file: includes $target, internal to $owner/"
        bad=1
      fi
      continue
    fi
    [ "$folder" = "$target_folder" ] && continue
    [ "$folder" = tests ] && continue
    if [[ " ${allowed[$folder]-} " != *" $target_folder "* ]]; then
      echo "$file: includes $target; $folder/ may include only from: ${allowed[$folder]:-nothing else}"
      bad=1
    fi
  done < "$file"
done < <(if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
           git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cc'
         else
           find . \( -name '*.h' -o -name '*.cc' \) -not -path './build*' -printf '%P\0'
         fi)

if [ "$bad" -ne 0 ]; then
  echo "the include graph breaks the layout"
  exit 1
fi
echo "every include follows the layout"
