#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md reaches a file, and a link
# with #anchor a heading of that file (anchors as GitHub makes them).
#   doc_links_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

anchors() {
  awk '/^#+ / { sub(/^#+ /, ""); $0 = tolower($0); gsub(/[^a-z0-9_ -]/, ""); gsub(/ /, "-"); print }' "$1"
}

bad=0
for page in README.md docs/*.md; do
  while IFS= read -r link; do
    case $link in [a-z]*:*) continue ;; esac
    file=${link%%#*}
    anchor=
    [[ $link == *'#'* ]] && anchor=${link#*#}
    if [ -z "$file" ]; then target=$page; else target=$(dirname "$page")/$file; fi
    if [ ! -e "$target" ]; then
      echo "FAIL: $page: $link: no such file" >&2
      bad=1
    elif [ -n "$anchor" ] && ! anchors "$target" | grep -qxF -- "$anchor"; then
      echo "FAIL: $page: $link: no such heading" >&2
      bad=1
    fi
  done < <(grep -o '](\([^)[:space:]]*\))' "$page" | sed 's/^](//; s/)$//')
done
[ $bad = 0 ] && echo "ok: links"
exit $bad
