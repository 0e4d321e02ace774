#!/bin/sh
# The checks of the files that carry facts of their own against the header
# (primitive/io/interface.cmake, run in script mode as the configure runs
# it), on a small interface of three functions: a consistent set passes and
# writes the list; each mismatch stops it with the function and the line to
# add or mend.
#   check_interface_lists.sh CMAKE AWK interface.cmake
set -u
[ $# -eq 3 ] || { echo "usage: $0 CMAKE AWK interface.cmake"; exit 2; }
cmake_program=$1 awk_program=$2 module=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# The consistent set: PRM_A and its older name PRM_OldA of 2.0.0, PRM_B of
# 2.1.0.
fixture() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cat >"$work/tree/velmar_io.h" <<'EOF'
/* PRM_A does a.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_A(void);
/* PRM_OldA is the older name of PRM_A.
 * Added in 2.0.0. */
PRM_EXPORT int PRM_OldA(void);
/* PRM_B does b.
 * Added in 2.1.0. */
PRM_EXPORT int PRM_B(void);
EOF
  printf '# older names\nalias PRM_OldA PRM_A\nfault prm_fault_reset\n' >"$work/tree/exports-extra.txt"
  printf '# ordinals\n1 PRM_A 2.0\n2 PRM_OldA 2.0\n3 PRM_B 2.1\n' >"$work/tree/ordinals.txt"
  printf 'libVelmarIO_v20.so.2 libvelmario-v20-2 #MINVER#\n* Build-Depends-Package: libvelmario-v20-dev\n' \
    >"$work/tree/libvelmario-v20-2.symbols"
  printf ' %s\n' 'PRM_A@VELMARIO_2 2.0.0' 'PRM_B@VELMARIO_2 2.1.0' 'PRM_OldA@VELMARIO_2 2.0.0' \
    'VELMARIO_2@VELMARIO_2 2.0.0' >>"$work/tree/libvelmario-v20-2.symbols"
}

run() {
  (cd "$work/tree" && "$cmake_program" -DVELMAR_AWK="$awk_program" -DVELMAR_HEADER=velmar_io.h \
    -DVELMAR_EXPORTS_EXTRA_FILE=exports-extra.txt -DVELMAR_ORDINALS_FILE=ordinals.txt \
    -DVELMAR_SYMBOLS_FILE=libvelmario-v20-2.symbols -DVELMAR_SYMBOL_VERSION=VELMARIO_2 \
    -DVELMAR_EXPORTS_FILE=exports.txt -P "$module") >"$work/out" 2>&1
}

# check NAME EDIT [TEXT...]: the fixture changed by the shell command EDIT
# (run in its folder) passes when no TEXT is given, else is refused with
# each TEXT in the message (CMake's wrapping undone).
check() {
  name=$1 edit=$2
  shift 2
  fixture
  (cd "$work/tree" && eval "$edit") || { echo "$name: the edit fails"; status=1; return; }
  if run; then outcome=passes; else outcome=refused; fi
  message=$(tr '\n' ' ' <"$work/out" | tr -s ' ')
  if [ $# -eq 0 ]; then
    [ $outcome = passes ] || { echo "$name: refused: $message"; status=1; }
    return
  fi
  [ $outcome = refused ] || { echo "$name: passes, wanted a refusal"; status=1; return; }
  for text in "$@"; do
    case $message in *"$text"*) ;; *) echo "$name: the message lacks \"$text\": $message"; status=1 ;; esac
  done
}

check "consistent" ":"
[ "$(cat "$work/tree/exports.txt")" = "$(printf 'PRM_A\nPRM_B\nPRM_OldA')" ] ||
  { echo "consistent: exports.txt is not the names in byte order: $(cat "$work/tree/exports.txt")"; status=1; }
check "no symbols file (a tree without debian/)" "rm libvelmario-v20-2.symbols"

new_function='printf "/* PRM_C does c.\n * Added in 2.2.0. */\nPRM_EXPORT int PRM_C(void);\n" >>velmar_io.h'
check "a new function, both lines missing" "$new_function" \
  "PRM_C is declared in velmar_io.h but has no ordinal in ordinals.txt: add '4 PRM_C 2.2' at its end" \
  "PRM_C is declared in velmar_io.h but has no line there: add ' PRM_C@VELMARIO_2 2.2.0'"
check "an ordinal row of a function the header lacks" "echo '4 PRM_Gone 2.1' >>ordinals.txt" \
  "ordinals.txt:5: PRM_Gone (ordinal 4) is not declared in velmar_io.h"
check "an ordinal given twice" "sed -i 's/^3 PRM_B/2 PRM_B/' ordinals.txt" \
  "ordinals.txt:4: '2 PRM_B 2.1': the name or the ordinal has a row already"
check "an ordinal row of another release" "sed -i 's/^3 PRM_B 2.1/3 PRM_B 2.0/' ordinals.txt" \
  "ordinals.txt:4: PRM_B has the release 2.0, but velmar_io.h says it was added in 2.1.0"
check "a symbols line of another version" "sed -i 's/PRM_B@VELMARIO_2 2.1.0/PRM_B@VELMARIO_2 2.0.0/' libvelmario-v20-2.symbols" \
  "line 4: PRM_B@VELMARIO_2 2.0.0, but velmar_io.h says PRM_B@VELMARIO_2, added in 2.1.0"
check "a symbols line of another node" "sed -i 's/PRM_A@VELMARIO_2/PRM_A@VELMARIO_3/' libvelmario-v20-2.symbols" \
  "line 3: PRM_A@VELMARIO_3 2.0.0, but velmar_io.h says PRM_A@VELMARIO_2"
check "a symbols line of a function the header lacks" "echo ' PRM_Gone@VELMARIO_2 2.0.0' >>libvelmario-v20-2.symbols" \
  "line 7: PRM_Gone is not declared in velmar_io.h"
check "an older name of a function the header lacks" "echo 'alias PRM_OldZ PRM_Z' >>exports-extra.txt" \
  "exports-extra.txt:4: alias PRM_OldZ PRM_Z: PRM_OldZ is not declared in velmar_io.h"
check "an extra row of another form" "echo 'fault' >>exports-extra.txt" \
  "exports-extra.txt:4: 'fault' is neither 'alias NAME TARGET' nor 'fault NAME'"

[ $status -eq 0 ] && echo "interface.cmake passes a consistent set and names each mismatch"
exit $status
