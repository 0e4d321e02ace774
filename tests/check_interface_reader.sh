#!/bin/sh
# The reader of the interface (primitive/io/interface.awk), on small
# headers: what it lists for the forms velmar_io.h uses, and what it refuses
# with a message naming the function, so that no function reaches the
# export lists without the release that added it.
#   check_interface_reader.sh AWK interface.awk
set -u
[ $# -eq 2 ] || { echo "usage: $0 AWK interface.awk"; exit 2; }
awk_program=$1 reader=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# check NAME WANT HEADER: WANT is "list:" and the lines it must print, or
# "refuse:" and a text its message must hold.
check() {
  name=$1 want=$2
  printf '%s\n' "$3" >"$work/velmar_io.h"
  if "$awk_program" -f "$reader" "$work/velmar_io.h" >"$work/out" 2>"$work/err"; then
    result="list:$(cat "$work/out")"
  else
    result="refuse:$(cat "$work/err")"
  fi
  case $want in
  list:*) [ "$result" = "$want" ] && return ;;
  refuse:*) case $result in refuse:*"${want#refuse:}"*) return ;; esac ;;
  esac
  echo "$name: wanted $want"
  echo "  got $result"
  status=1
}

check "one function" "list:PRM_A 2.0.0" '/* PRM_A does a.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_A(void);'

check "one-line comment, pointer result, declaration over two lines" "list:PRM_B 2.1.0
PRM_C 2.0.0" '/* PRM_B does b.  Added in 2.0.0 would be prose here.
 * Added in 2.1.0. */
PRM_EXPORT const char *PRM_B(int code,
                             int language);
/* PRM_C does c. */
/* Added in 2.0.0. */
PRM_EXPORT void PRM_C(void);'

check "one comment over two declarations" "list:PRM_D 2.2.0
PRM_E 2.2.0" '/* PRM_D and PRM_E do d and e.
 * Added in 2.2.0. */
PRM_EXPORT void PRM_D(void);
PRM_EXPORT void PRM_E(void);'

check "no Added in" "refuse::3: PRM_F has no line \"Added in X.Y.Z.\"" '/* PRM_F does f.
 * Returns 0. */
PRM_EXPORT int PRM_F(void);'

check "a blank line parts the comment from the declaration" "refuse:PRM_G has no line" '/* PRM_G does g.
 * Added in 2.0.0. */

PRM_EXPORT int PRM_G(void);'

check "the version of an earlier function is not inherited" "refuse:PRM_I has no line" '/* PRM_H does h.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_H(void);
/* Example: none. */
PRM_EXPORT int PRM_I(void);'

check "a version not X.Y.Z" "refuse:\"Added in 2.1.\" is not \"Added in X.Y.Z.\"" '/* PRM_J does j.
 * Added in 2.1. */
PRM_EXPORT int PRM_J(void);'

check "a name declared twice" "refuse:PRM_K is declared a second time (first at line 3)" '/* PRM_K does k.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_K(void);
/* PRM_K again.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_K(void);'

[ $status -eq 0 ] && echo "interface.awk lists every form and refuses what lacks its release"
exit $status
