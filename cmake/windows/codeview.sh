#!/bin/sh
# The DLL with CodeView debug data and its PDB: compiled by clang and linked
# by lld for the same mingw-w64 target, on the same headers, libraries and
# C runtime as everything else of the build (mingw-w64's gcc reads DWARF
# only, and its ld writes no usable PDB).  CMake runs it in front of the
# build's own compiler and linker lines (the targets' CXX_COMPILER_LAUNCHER
# and CXX_LINKER_LAUNCHER, primitive/io/CMakeLists.txt):
#
#   codeview.sh compile CLANGXX TRIPLE SYSROOT OPTIONS OBJCOPY CXXDIR... -- GXX ARGS...
#       compiles with CLANGXX as GXX ARGS would: libstdc++'s headers of GXX
#       (the CXXDIRs), DWARF (for gdb's debug file and the options each unit
#       records) and CodeView; the runtime's options file @OPTIONS (the
#       compiler driver's rule file) is GXX's own and left out.  The
#       object's export directives (dllexport) are taken out with OBJCOPY:
#       the .def alone makes the export table, with its pinned ordinals
#       (lld would number the directives' names itself).
#   codeview.sh link LLD PDB -- GXX ARGS...
#       links with LLD what GXX ARGS would link: the linker line GXX's
#       driver makes (its start-up objects, libraries and runtime, from its
#       rules) without the driver's plug-in, and the PDB written to PDB, the
#       debug directory naming it by its file name alone.
set -eu
mode=$1
shift
case $mode in
compile)
  clang=$1 triple=$2 sysroot=$3 options=$4 objcopy=$5
  shift 5
  set -- "$@" --end--
  includes=""
  while [ "$1" != -- ]; do
    includes="$includes -isystem $1"
    shift
  done
  shift 2 # "--" and GXX
  # The arguments but the runtime's options file, in their order; the
  # object's name.
  object="" next=""
  for arg; do
    shift
    [ "$arg" = --end-- ] && break
    [ "$next" = object ] && object=$arg
    next=""
    [ "$arg" = -o ] && next=object
    [ "$arg" = "@$options" ] || set -- "$@" "$arg"
  done
  [ -n "$object" ] || { echo "codeview.sh compile: no -o OBJECT" >&2; exit 2; }
  # shellcheck disable=SC2086 # the include options are words
  "$clang" --target="$triple" --sysroot="$sysroot" -nostdinc++ $includes "$@" \
    -g -gdwarf-4 -gcodeview -grecord-command-line
  # Only export directives are expected there: anything else stops.
  directives=""
  if "$objcopy" --dump-section ".drectve=$object.drectve" "$object" "$object.copy" 2>/dev/null; then
    directives=$(tr -d '\0' <"$object.drectve")
  fi
  rm -f "$object.drectve" "$object.copy"
  for word in $directives; do
    case $word in
    -export:*) ;;
    *) echo "codeview.sh compile: $object: an unexpected linker directive $word" >&2; exit 1 ;;
    esac
  done
  [ -z "$directives" ] || "$objcopy" --remove-section=.drectve "$object"
  ;;
link)
  lld=$1 pdb=$2
  [ "$3" = -- ] || { echo "codeview.sh link: no -- before the linker line" >&2; exit 2; }
  shift 3
  # The response files' words in their place (with one given, the driver
  # hands its own line over in a temporary file that -### leaves none of).
  for arg; do
    shift
    case $arg in
    @*) eval "set -- \"\$@\" $(cat "${arg#@}")" ;;
    *) set -- "$@" "$arg" ;;
    esac
  done
  # The line the driver would run (collect2, then ld), each word quoted.
  line=$("$@" -### 2>&1 | grep -E '^ *"?/[^ ]*/collect2"? ' | tail -n 1) && [ -n "$line" ] ||
    { echo "codeview.sh link: $1 -### names no collect2 line" >&2; exit 1; }
  eval "set -- $line"
  shift # collect2
  # The plug-in's options out; the image version, which lld's GNU-style
  # options lack, in lld's own form.
  major=0 minor=0 next=""
  for arg; do
    shift
    case $next in
    skip) next=""; continue ;;
    major) next=""; major=$arg; continue ;;
    minor) next=""; minor=$arg; continue ;;
    esac
    case $arg in
    -plugin) next=skip; continue ;;
    -plugin-opt=*) continue ;;
    --major-image-version) next=major; continue ;;
    --minor-image-version) next=minor; continue ;;
    --major-image-version=*) major=${arg#*=}; continue ;;
    --minor-image-version=*) minor=${arg#*=}; continue ;;
    esac
    set -- "$@" "$arg"
  done
  exec "$lld" "$@" "--Xlink=-version:$major.$minor" "--pdb=$pdb" "--Xlink=-pdbaltpath:%_PDB%"
  ;;
*)
  echo "usage: codeview.sh compile|link ..." >&2; exit 2 ;;
esac
