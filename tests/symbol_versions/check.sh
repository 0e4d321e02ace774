#!/bin/sh
# The version node against callers old and new:
# - OLD_CALLER, linked against an unversioned libVelmarIO_v20.so.2 (as every
#   program built before the node was), has plain references and runs with
#   the versioned library, which gives them the default version;
# - NEW_CALLER, linked against the library, asks for NODE, and with a later
#   major's library (LATER, the same names in VELMARIO_3) loaded ahead of it
#   still binds to the library's own functions.
#   check.sh NODE LIBDIR OLD_CALLER NEW_CALLER LATER
set -u
[ $# -eq 5 ] || { echo "usage: $0 NODE LIBDIR OLD_CALLER NEW_CALLER LATER"; exit 2; }
node=$1 libdir=$2 old=$3 new=$4 later=$5
status=0

refs=$(nm -D --undefined-only "$old" | awk '$2 ~ /^PRM_/ { print $2 }')
[ -n "$refs" ] || { echo "$old refers to no PRM_ function"; exit 1; }
for ref in $refs; do
  case $ref in *@*) echo "$old: $ref carries a version; it should be an old-form reference"; status=1 ;; esac
done
for ref in $(nm -D --undefined-only "$new" | awk '$2 ~ /^PRM_/ { print $2 }'); do
  [ "${ref#*@}" = "$node" ] || { echo "$new: $ref is not bound to $node"; status=1; }
done

# A caller exits 3 when its functions were another library's.  Under
# AddressSanitizer the preloaded library comes before the sanitizer's
# runtime, which is harmless here (the stand-in allocates nothing).
LD_LIBRARY_PATH=$libdir "$old" || { echo "the unversioned caller fails with the versioned library"; status=1; }
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export ASAN_OPTIONS
LD_LIBRARY_PATH=$libdir LD_PRELOAD=$later "$new"
case $? in
0) ;;
3) echo "with a VELMARIO_3 library loaded first, the caller bound to it"; status=1 ;;
*) echo "the caller failed with a VELMARIO_3 library loaded first"; status=1 ;;
esac
# The control: the old caller's plain references take the first
# definition, the later library's, so the preload does come first and the
# check above is not vacuous.
LD_LIBRARY_PATH=$libdir LD_PRELOAD=$later "$old" >/dev/null
case $? in
3) ;;
0) echo "an unversioned caller ignored the library loaded ahead of it: the check proves nothing"; status=1 ;;
*) echo "the unversioned caller failed with a VELMARIO_3 library loaded first"; status=1 ;;
esac
exit $status
