#!/bin/sh
# The package header's runtime check, compiled (never run):
#   check_runtime_refusal.sh CC OPTIONS RUNTIME CLANG INCLUDE GENERATED_INCLUDE WORK
# - the build's C compiler with its runtime's options file (@OPTIONS)
#   compiles a caller;
#   with another runtime's headers (__MSVCRT_VERSION__) it stops with the
#   header's one #error, which names the fix; with PRM_NO_SHARED_RUNTIME it
#   compiles;
# - clang as a Microsoft-style compiler (i686-pc-windows-msvc; CLANG may be
#   empty when it is missing): compiled as /MD (-D_MT -D_DLL) by the
#   compiler version whose runtime the package is on, it compiles; as /MT
#   (no _DLL), as /MDd (-D_DEBUG beside them) and with -D_DLL alone (clang's
#   GNU-style driver, which then links the static runtime) it stops; for a
#   package on an older
#   runtime, clang's own version stops too.
set -u
[ $# -eq 7 ] || { echo "usage: $0 CC OPTIONS RUNTIME CLANG INCLUDE GENERATED_INCLUDE WORK" >&2; exit 2; }
cc=$1 options=$2 runtime=$3 clang=$4 include=$5 generated=$6 work=$7
mkdir -p "$work"
source="$work/caller.c"
printf '#include <velmar_io.h>\nint main(void) { return PRM_IO_CheckVersion == 0; }\n' >"$source"
status=0

# expect pass|refuse NAME COMMAND...: the compile's outcome and, for a
# refusal, its words.
expect() {
  want=$1 name=$2
  shift 2
  if output=$("$@" -I"$include" -I"$generated" -fsyntax-only "$source" 2>&1); then
    got=pass
  else
    got=refuse
  fi
  if [ "$got" != "$want" ]; then
    echo "$name: expected $want, got $got"
    printf '%s\n' "$output"
    status=1
  elif [ "$got" = refuse ]; then
    case $output in
    *"#error"*"PRM_NO_SHARED_RUNTIME"*) ;;
    *) echo "$name: refused, but not by the header's runtime check:"; printf '%s\n' "$output"; status=1 ;;
    esac
    case $output in
    *"/MD"*) ;;
    *) echo "$name: the refusal does not name /MD"; status=1 ;;
    esac
  fi
  [ "$got" = "$want" ] && echo "$name: $got (as expected)"
  return 0
}

if [ "$runtime" = ucrt ]; then other=0x700; else other=0xE00; fi
expect pass "mingw caller on the build's runtime" "$cc" @"$options"
expect refuse "mingw caller on another runtime ($other)" "$cc" -D__MSVCRT_VERSION__=$other
expect pass "mingw caller on another runtime, PRM_NO_SHARED_RUNTIME" "$cc" -D__MSVCRT_VERSION__=$other \
  -DPRM_NO_SHARED_RUNTIME

if [ -n "$clang" ]; then
  case $runtime in
  ucrt) msc=1930 ;;
  msvcrt) msc=1200 ;;
  msvcr80) msc=1400 ;;
  msvcr90) msc=1500 ;;
  msvcr100) msc=1600 ;;
  msvcr110) msc=1700 ;;
  msvcr120) msc=1800 ;;
  *) echo "unknown runtime $runtime"; exit 2 ;;
  esac
  msvc="$clang --target=i686-pc-windows-msvc -fmsc-version=$msc"
  # shellcheck disable=SC2086 # $msvc is the compiler and its options
  {
    expect pass "Microsoft-style caller, /MD" $msvc -D_MT -D_DLL
    expect refuse "Microsoft-style caller, /MT" $msvc -D_MT
    expect refuse "Microsoft-style caller, /MDd" $msvc -D_MT -D_DLL -D_DEBUG
    expect refuse "Microsoft-style caller, -D_DLL alone (clang's GNU-style driver)" $msvc -D_DLL
    expect pass "Microsoft-style caller, /MT, PRM_NO_SHARED_RUNTIME" $msvc -DPRM_NO_SHARED_RUNTIME
    if [ "$runtime" != ucrt ]; then
      expect refuse "Microsoft-style caller, /MD, Visual C++ 2022" \
        "$clang" --target=i686-pc-windows-msvc -fmsc-version=1930 -D_MT -D_DLL
    fi
  }
fi
exit $status
