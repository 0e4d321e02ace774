#!/bin/sh
# The runtime's link mark (velmar_io_runtime.h, cmake/windows/runtime_mark.cmake):
# callers linked, never run.
#   check_runtime_link.sh CC "OPTIONS" RUNTIME INCLUDE_DIRS LIBDIR WORK [CLANG LLD_LINK DLLTOOL]
# OPTIONS: the driver options that put a gcc caller on the package's runtime
# (the build's @velmar-<runtime>.options, or the zip's -B<zip>/lib
# @<zip>/lib/velmar-<runtime>.options); INCLUDE_DIRS: folders separated by
# ":"; LIBDIR: the folder of libVelmarIO_v20.dll.a and VelmarIO_v20.lib.
# - mingw-w64: a caller and a static library compiled and linked with
#   OPTIONS link; a caller whose headers claim the runtime but whose link
#   takes another one (gcc's default msvcrt; for the msvcrt package, the
#   Universal CRT), and a static library built right but linked into a
#   program on another runtime, stop at the link with an undefined import
#   of the mark member, whose message names the runtime and the fix; with
#   PRM_NO_SHARED_RUNTIME the mismatched caller links;
# - the mark's imports are in this runtime's import library of the
#   toolchain, and in no other runtime's;
# The architecture is CC's (i686-w64-mingw32-* or x86_64-w64-mingw32-*).
# - Microsoft-style (clang for i686- or x86_64-pc-windows-msvc as /MD compiles, lld-link
#   without default libraries, when CLANG is given): linked with the
#   runtime's DLL import library (made here with llvm-dlltool) it links;
#   with another runtime's, it stops.
set -u
[ $# -eq 6 ] || [ $# -eq 9 ] ||
  { echo "usage: $0 CC \"OPTIONS\" RUNTIME INCLUDE_DIRS LIBDIR WORK [CLANG LLD_LINK DLLTOOL]" >&2; exit 2; }
cc=$1 options=$2 runtime=$3 includes=$4 libdir=$5 work=$6
clang=${7:-} lld_link=${8:-} dlltool=${9:-}
rm -rf "$work"
mkdir -p "$work"
status=0
includes=$(printf '%s\n' "$includes" | tr ':' '\n' | sed 's/^/-I/' | tr '\n' ' ')
lib=$libdir/libVelmarIO_v20.dll.a
member=VelmarIO_v20-needs-the-$runtime-runtime.o
# The toolchain's triple, and how it decorates a C name's import (i386 puts
# an underscore before the name; GNU ld names an i386 import without its
# first underscore).
triple=$(basename "$cc")
triple=${triple%%-gcc*}
case $triple in
i686-w64-mingw32) imp=__imp__ ld_imp=_imp__ msvc_target=i686-pc-windows-msvc machine=i386 ;;
x86_64-w64-mingw32) imp=__imp_ ld_imp=__imp_ msvc_target=x86_64-pc-windows-msvc machine=i386:x86-64 ;;
*) echo "$cc is neither an i686 nor an x86_64 mingw-w64 compiler" >&2; exit 2 ;;
esac

# The mark member and the imports it takes.
(cd "$work" && "$triple-ar" x "$lib" "$member") ||
  { echo "$lib holds no member $member"; exit 1; }
imports=$("$triple-nm" "$work/$member" | sed -n "s/^ *U $imp//p")
[ -n "$imports" ] || { echo "$member imports nothing"; exit 1; }
echo "the $runtime mark imports: $(printf '%s\n' "$imports" | xargs)"

# Another runtime for the mismatched links: gcc's default msvcrt, or for
# the msvcrt package the Universal CRT (through a rule file of its own,
# written from the package's, which lies beside its options file).
rules=$(dirname "${options##*@}")/velmar-$runtime.rules
[ -f "$rules" ] || { echo "no rule file $rules beside the options file"; exit 1; }
version=$(sed -n 's/^+ -D__MSVCRT_VERSION__=//p' "$rules")
if [ "$runtime" = msvcrt ]; then
  sed -e 's/ -lmsvcrt / -lucrt /' -e '/^\*cpp:/,/^$/d' "$rules" >"$work/other.rules"
  other="-specs=$work/other.rules"
  other_name=ucrt
else
  other=""
  other_name="msvcrt (gcc's default)"
fi
[ -n "$version" ] || { echo "no runtime version in the rules of $options"; exit 1; }

cat >"$work/caller.c" <<'EOF'
#include <velmar_io.h>
int part(void);
int part(void) { return PRM_IO_CheckVersion("2.0"); }
EOF
printf 'int part(void);\nint main(void) { return part() == 0; }\n' >"$work/main.c"

# expect pass|refuse NAME OUTPUT COMMAND...: the link's outcome and, for a
# refusal, its words.
expect() {
  want=$1 name=$2 out=$3
  shift 3
  if output=$("$@" -o "$work/$out" 2>&1); then got=pass; else got=refuse; fi
  if [ "$got" != "$want" ]; then
    echo "$name: expected $want, got $got"
    printf '%s\n' "$output"
    status=1
    return 0
  fi
  if [ "$got" = refuse ]; then
    for words in "undefined reference to \`$ld_imp" "$member" "is on $runtime" "velmar-$runtime.options"; do
      case $output in
      *"$words"*) ;;
      *) echo "$name: refused, but the link does not say \"$words\":"; printf '%s\n' "$output"; status=1; return 0 ;;
      esac
    done
  fi
  echo "$name: $got (as expected)"
}

# shellcheck disable=SC2086 # $options, $other and $includes are options
{
  expect pass "mingw caller on the runtime ($options)" right.exe \
    "$cc" $options $includes "$work/caller.c" "$work/main.c" -L"$libdir" -lVelmarIO_v20
  expect refuse "mingw caller claiming the runtime's headers, linked on $other_name" claimed.exe \
    "$cc" $other -D__MSVCRT_VERSION__="$version" $includes "$work/caller.c" "$work/main.c" -L"$libdir" -lVelmarIO_v20
  expect pass "mingw caller on $other_name, PRM_NO_SHARED_RUNTIME" unshared.exe \
    "$cc" $other -DPRM_NO_SHARED_RUNTIME $includes "$work/caller.c" "$work/main.c" -L"$libdir" -lVelmarIO_v20
  # A static library built right, linked into a program on each runtime.
  if "$cc" $options $includes -c "$work/caller.c" -o "$work/part.o" &&
     "$triple-ar" rcs "$work/libpart.a" "$work/part.o"; then
    expect pass "static library on the runtime, program on the runtime" static-right.exe \
      "$cc" $options "$work/main.c" -L"$work" -lpart -L"$libdir" -lVelmarIO_v20
    expect refuse "static library on the runtime, program on $other_name" static-other.exe \
      "$cc" $other "$work/main.c" -L"$work" -lpart -L"$libdir" -lVelmarIO_v20
  else
    echo "the static library does not build"
    status=1
  fi
}

# The imports are this runtime's only, in the toolchain's import libraries.
toolchain=$("$cc" -print-file-name=libmsvcrt.a)
toolchain=$(dirname "$toolchain")
newline='
'

for other_lib in ucrt ucrtbase msvcrt msvcrt-os msvcr80 msvcr90 msvcr100 msvcr110 msvcr120; do
  [ -f "$toolchain/lib$other_lib.a" ] || continue
  all=1
  defined=$("$triple-nm" -g --defined-only "$toolchain/lib$other_lib.a" 2>/dev/null)
  for name in $imports; do
    case $defined in
    *" $imp$name$newline"* | *" $imp$name") ;;
    *) all=0 ;;
    esac
  done
  case $runtime:$other_lib in
  ucrt:ucrt | ucrt:ucrtbase | msvcrt:msvcrt | msvcrt:msvcrt-os | "$runtime:$runtime")
    [ $all = 1 ] || { echo "lib$other_lib.a lacks an import of the $runtime mark"; status=1; } ;;
  *)
    [ $all = 0 ] || { echo "lib$other_lib.a has every import of the $runtime mark"; status=1; } ;;
  esac
done
echo "the mark's imports: in the $runtime import libraries of $(cd "$toolchain" && pwd -P) only"

# Microsoft-style: the runtime's DLL import library, or another runtime's.
if [ -n "$clang" ]; then
  case $runtime in
  ucrt) msc=1930 dll=api-ms-win-crt-stdio-l1-1-0.dll wrong=msvcr120.dll ;;
  msvcrt) msc=1200 dll=msvcrt.dll wrong=api-ms-win-crt-stdio-l1-1-0.dll ;;
  msvcr80) msc=1400 dll=msvcr80.dll wrong=msvcr90.dll ;;
  msvcr90) msc=1500 dll=msvcr90.dll wrong=msvcr100.dll ;;
  msvcr100) msc=1600 dll=msvcr100.dll wrong=msvcr110.dll ;;
  msvcr110) msc=1700 dll=msvcr110.dll wrong=msvcr120.dll ;;
  msvcr120) msc=1800 dll=msvcr120.dll wrong=msvcr110.dll ;;
  *) echo "unknown runtime $runtime"; exit 2 ;;
  esac
  cat >"$work/msvc.c" <<'EOF'
#include <velmar_io.h>
int caller_start(void);
int caller_start(void) { return PRM_IO_CheckVersion("2.0"); }
EOF
  # shellcheck disable=SC2086 # $includes are options
  if "$clang" --target="$msvc_target" -fmsc-version=$msc -D_MT -D_DLL -Xclang --dependent-lib=msvcrt \
       $includes -c "$work/msvc.c" -o "$work/msvc.obj"; then
    for d in "$dll" "$wrong"; do
      printf 'LIBRARY %s\nEXPORTS\n' "$d" >"$work/$d.def"
      for name in $imports; do printf '    %s\n' "$name" >>"$work/$d.def"; done
      [ "$d" = "$dll" ] || sed -i '3,$d' "$work/$d.def"
      printf '    _write\n' >>"$work/$d.def"
      "$dlltool" -m "$machine" -d "$work/$d.def" -l "$work/$d.lib"
    done
    msvc_link() {
      "$lld_link" /nologo /subsystem:console /entry:caller_start /nodefaultlib "/out:$work/$2.exe" \
        "$work/msvc.obj" "$libdir/VelmarIO_v20.lib" "$work/$1.lib" 2>&1
    }
    if output=$(msvc_link "$dll" msvc-right); then
      echo "Microsoft-style caller, /MD, the runtime's import library: pass (as expected)"
    else
      echo "Microsoft-style caller, /MD, the runtime's import library: expected pass, got refuse"
      printf '%s\n' "$output"
      status=1
    fi
    if output=$(msvc_link "$wrong" msvc-wrong); then
      echo "Microsoft-style caller, /MD, $wrong's import library: expected refuse, got pass"
      status=1
    else
      case $output in
      *"undefined symbol"*"VelmarIO_v20-needs-the-$runtime-runtime-MD.obj"*)
        echo "Microsoft-style caller, /MD, $wrong's import library: refuse (as expected)" ;;
      *) echo "Microsoft-style caller, $wrong: refused, but not by the mark:"; printf '%s\n' "$output"; status=1 ;;
      esac
    fi
  else
    echo "the Microsoft-style caller does not compile"
    status=1
  fi
fi
exit $status
