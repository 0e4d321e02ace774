#!/bin/sh
# velmar_io.h keeps its structures' layout under every packing a caller can
# force, and gives the caller its own packing back after them: a caller is
# compiled (not linked), as C and as C++, under each packing option of its
# compiler's kind, and checks the size of a structure of its own declared
# after the include.
#   check_packing.sh INCLUDE_DIR... -- KIND:COMPILER [ARG...] ...
# KIND is gnu (-fpack-struct, with and without a value, and #pragma pack
# before the include) or cl (clang-cl's /Zp1 to /Zp16).  Each compiler is one
# argument, split at spaces.
set -u
includes=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do includes="$includes -I$1"; shift; done
[ $# -ge 2 ] || { echo "usage: $0 INCLUDE_DIR... -- KIND:COMPILER..."; exit 2; }
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# AFTER: the size the caller's own structure has under its packing.
cat >"$work/caller.c" <<'SOURCE'
#if defined(PACK_FIRST) && PACK_FIRST == 1
#pragma pack(1)
#elif defined(PACK_FIRST) && PACK_FIRST == 2
#pragma pack(2)
#endif
#include <velmar_io.h>
struct caller_own { char c; int i; };
typedef char caller_packing_kept[sizeof(struct caller_own) == AFTER ? 1 : -1];
typedef char bin_data_place[offsetof(PRM_BIN, data) == sizeof(void *) ? 1 : -1];
typedef char huge_data_place[offsetof(PRM_HUGE, data) == sizeof(void *) ? 1 : -1];
typedef char list_bin_place[offsetof(PRM_BIN_LIST, bin) == sizeof(void *) ? 1 : -1];
SOURCE
sed -i '1i #include <stddef.h>' "$work/caller.c"
cp "$work/caller.c" "$work/caller.cpp"
status=0 count=0
# try NAME KIND COMPILER OPTIONS: the caller compiles as C and as C++.
try() {
  name=$1 kind=$2 cc=$3 options=$4
  for source in caller.c caller.cpp; do
    if [ "$kind" = cl ]; then
      # shellcheck disable=SC2086 # the compiler's words and the options
      output=$($cc /nologo /Zs $options $includes "$work/$source" 2>&1)
    else
      # shellcheck disable=SC2086 # the compiler's words and the options
      output=$($cc -Wall -Wextra -Werror -fsyntax-only $options $includes "$work/$source" 2>&1)
    fi || { echo "$name, $source: does not compile"; printf '%s\n' "$output"; status=1; }
    count=$((count + 1))
  done
}
for entry in "$@"; do
  kind=${entry%%:*} cc=${entry#*:}
  case $kind in
  gnu)
    try "$cc" gnu "$cc" "-DAFTER=8"
    for pack in "" =1 =2 =4 =16; do
      case $pack in "" | =1) after=5 ;; =2) after=6 ;; *) after=8 ;; esac
      try "$cc -fpack-struct$pack" gnu "$cc" "-fpack-struct$pack -DAFTER=$after"
    done
    try "$cc, #pragma pack(1) before" gnu "$cc" "-DPACK_FIRST=1 -DAFTER=5"
    try "$cc, #pragma pack(2) before" gnu "$cc" "-DPACK_FIRST=2 -DAFTER=6"
    ;;
  cl)
    for pack in 1 2 4 8 16; do
      case $pack in 1) after=5 ;; 2) after=6 ;; *) after=8 ;; esac
      try "$cc /Zp$pack" cl "$cc" "/Zp$pack -DAFTER=$after"
    done
    try "$cc, #pragma pack(1) before" cl "$cc" "-DPACK_FIRST=1 -DAFTER=5"
    ;;
  *) echo "unknown kind in $entry"; exit 2 ;;
  esac
done
[ $status -eq 0 ] && echo "velmar_io.h keeps its layout in all $count compiles"
exit $status
