#!/usr/bin/env bash
# Every library includes and links only the libraries below it, so dependencies point one way
# even where a static link would let an upward one through. Prints each that does not.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may use besides itself: the order, once, with what is below taken in.
declare -A below=(
  [app]=""
  [tools]="app"
  [vods]="app tools"
  [media]="app tools vods"
  [youtube]="app tools"
  [pipeline]="app tools vods media youtube"
  [controller]="app tools vods media youtube pipeline"
  [ui]="app tools vods media youtube pipeline controller"
  [main]="app tools vods media youtube pipeline controller ui"
)

# Folders no library may use at all.
never=" tests bench fuzz "

# Whether `folder` may use `used` (a top folder of the tree); anything else is outside the tree.
refused() {  # folder, used
  if [[ $never == *" $2 "* ]]; then
    return 0
  fi
  [[ -n $2 ]] || return 1
  [[ -n ${below[$2]+known} && $1 != "$2" && " ${below[$1]} " != *" $2 "* ]]
}

bad=0
for folder in "${!below[@]}"; do
  # An include names a header by its path from the top, or by its name alone beside the file;
  # one that climbs with ".." would hide where it points.
  while IFS=: read -r file line text; do
    used=${text#*[\"<]}
    used=${used%%/*}
    if [[ $text == *../* ]] || refused "$folder" "$used"; then
      echo "$file:$line: not allowed in $folder: $text"
      bad=1
    fi
  done < <(git ls-files -z "$folder" | xargs -0 -r grep -HnE '^\s*#\s*include\s*[<"][^>"]*/' ||
    true)

  cmake=$folder/CMakeLists.txt
  [[ -f $cmake ]] || continue
  for used in $(grep -oE '\bvantrel_[a-z]+\b' "$cmake" | sed 's/^vantrel_//' | sort -u); do
    if refused "$folder" "$used"; then
      echo "$cmake: $folder may not link vantrel_$used"
      bad=1
    fi
  done
done
exit "$bad"
