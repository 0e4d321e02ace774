#!/usr/bin/env bash
# The file names of the uploads in build/packages and build-*/packages leave
# room under lintian's limit: lintian warns of a name over 80 characters,
# counting an architecture-dependent package's with the longest architecture
# name, kfreebsd-amd64 (the -dbgsym packages are left out).  Two characters
# more are kept free, for a patch number of two digits (2.0.10) and an
# 8-digit commit hash.  Run after make package (.ci/stages/16-deb.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
limit=80
room=2
longest=kfreebsd-amd64.deb
shopt -s nullglob
changes=("${BUILD:-build}"/packages/*.changes build-*/packages/*.changes)
[ ${#changes[@]} -gt 0 ] || { echo "deb names: no .changes file: run make package first" >&2; exit 1; }
status=0
widest=0
for file in "${changes[@]}"; do
  for f in ${file##*/} $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$file"); do
    case $f in
      *-dbgsym_*) continue ;;
      *_all.deb) length=${#f} ;;
      *.deb) arch_part=${f##*_}; length=$(( ${#f} - ${#arch_part} + ${#longest} )) ;;
      *) length=${#f} ;;
    esac
    [ "$length" -le "$widest" ] || widest=$length
    if [ $(( length + room )) -gt $limit ]; then
      echo "deb names: $f counts $length characters for lintian: no room left under $limit for 2.0.10 and an 8-digit hash" >&2
      status=1
    fi
  done
done
[ $status = 0 ] || exit 1
echo "deb names: the longest counts $widest characters for lintian, $(( limit - widest )) under $limit"
