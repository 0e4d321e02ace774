#!/bin/sh
# The functions velmar_io.h declares are exactly those of exports.txt, the
# list the build read from the header's PRM_EXPORT lines: the header is
# compiled as C with the compiler's list of every declaration it
# sees (-aux-info), and the declarations of velmar_io.h are compared with the
# list both ways.
#   check_header.sh EXPORTS INCLUDE_DIR CC [COMPILER_ARG...]
set -u
[ $# -ge 3 ] || { echo "usage: $0 EXPORTS INCLUDE_DIR CC [COMPILER_ARG...]"; exit 2; }
exports=$1 include=$2 cc=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "velmar_io.h"\n' >"$work/caller.c"
"$cc" "$@" -std=c99 -fsyntax-only -aux-info "$work/declarations" -I"$include" "$work/caller.c" ||
  { echo "velmar_io.h does not compile as C"; exit 1; }
# Each line: /* FILE:LINE:NC */ extern TYPE NAME (PARAMETERS);
awk '
  index($0, "/velmar_io.h:") == 0 { next }
  {
    sub(/^\/\*[^*]*\*\/[ \t]*/, "")
    if (match($0, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/)) {
      name = substr($0, RSTART, RLENGTH)
      sub(/[ \t]*\($/, "", name)
      print name
    }
  }
' "$work/declarations" | sort -u >"$work/declared"
awk '$1 != "" && $1 !~ /^#/ { print $1 }' "$exports" | sort -u >"$work/listed"
status=0
undeclared=$(comm -13 "$work/declared" "$work/listed")
unlisted=$(comm -23 "$work/declared" "$work/listed")
if [ -n "$undeclared" ]; then echo "listed but not declared in velmar_io.h:"; echo "$undeclared"; status=1; fi
if [ -n "$unlisted" ]; then echo "declared in velmar_io.h but not listed:"; echo "$unlisted"; status=1; fi
[ $status -eq 0 ] && echo "velmar_io.h declares the $(wc -l <"$work/listed") functions of $(basename "$exports"), and no other"
exit $status
