#!/bin/sh
# Makes the manual pages from the header as the build does, then checks that
# every exported function has a page leading to its family's page, that no
# function lacks a comment naming it, and that every page renders without a
# warning (mandoc -T lint and groff -ww, whichever are installed).
#   check_manpages.sh AWK man3.awk velmar_io.h exports.txt
set -u
awk_program=$1 generator=$2 header=$3 exports=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/man3"
status=0
fail() { echo "manual pages: $*"; status=1; }

"$awk_program" -f "$generator" -v out="$work/man3" -v index_file="$work/index" \
  -v version=0 -v date=2000-01-01 "$header" || fail "velmar_io.h has functions without a page or a comment naming them (above)"

while read -r name; do
  [ -n "$name" ] || continue
  page=$work/man3/$name.3
  if [ ! -f "$page" ]; then fail "$name has no page"; continue; fi
  target=$(sed -n 's/^\.so man3\///p' "$page")
  if [ -z "$target" ] || [ ! -f "$work/man3/$target" ]; then fail "$name.3 leads nowhere"; continue; fi
  [ "$(sed -n '/^\.SH NAME/,/^\.SH/p' "$work/man3/$target" | grep -Ec "(^|[ ,])$name(,| )")" -gt 0 ] ||
    fail "$name is not in the NAME section of $target"
done < "$exports"

renderers=0
command -v mandoc >/dev/null 2>&1 && renderers=$((renderers + 1))
command -v groff >/dev/null 2>&1 && renderers=$((renderers + 1))
[ $renderers -gt 0 ] || fail "neither mandoc nor groff is installed (Debian packages mandoc, groff-base)"
pages=0
for page in "$work"/man3/*.3; do
  grep -q '^\.so ' "$page" && continue
  pages=$((pages + 1))
  if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ] || out="mandoc failed"
    [ -z "$out" ] || fail "mandoc: $out"
  fi
  if command -v groff >/dev/null 2>&1; then
    out=$(groff -ww -z -man "$page" 2>&1) || [ -n "$out" ] || out="groff failed"
    [ -z "$out" ] || fail "groff: $(basename "$page"): $out"
  fi
done
[ $status -eq 0 ] && echo "$(wc -l < "$exports") functions, each with a page; $pages family pages render cleanly"
exit $status
