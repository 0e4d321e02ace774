#!/bin/sh
# Builds msvc_caller.c as Microsoft's toolchain builds a caller: clang for
# i686-pc-windows-msvc, lld-link at its default options (/safeseh among
# them) with no C runtime start-up and no mingw object, against the given
# VelmarIO_v20.lib and import libraries of the Universal CRT made here from
# .def files with llvm-dlltool, as VelmarIO_v20.lib is.
#   build_msvc_caller.sh [--x86_64] CLANG LLD_LINK DLLTOOL INCLUDE_DIRS VELMARIO_LIB OUT.exe [CFLAGS...]
# (INCLUDE_DIRS: one folder, or several separated by ":"; --x86_64: a 64-bit
# caller, x86_64-pc-windows-msvc, against the 64-bit DLL's .lib).
# (e.g. -mrtd, stdcall as the default convention, like Microsoft's /Gz).
set -eu
target=i686-pc-windows-msvc machine=i386
if [ "${1:-}" = --x86_64 ]; then
  target=x86_64-pc-windows-msvc machine=i386:x86-64
  shift
fi
[ $# -ge 6 ] || { echo "usage: $0 CLANG LLD_LINK DLLTOOL INCLUDE_DIR VELMARIO_LIB OUT.exe [CFLAGS...]" >&2; exit 2; }
clang=$1 lld_link=$2 dlltool=$3 include=$4 velmario_lib=$5 out=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
work="${out%.exe}.d"
rm -rf "$work"
mkdir -p "$work"

# The runtime functions the caller uses, from the sets a program of Visual
# C++ 2015 or later imports (they lead to ucrtbase.dll).
crt_def() {
  dll=$1
  shift
  printf 'LIBRARY %s\nEXPORTS\n' "$dll" >"$work/$dll.def"
  for name in "$@"; do printf '    %s\n' "$name" >>"$work/$dll.def"; done
  "$dlltool" -m "$machine" -d "$work/$dll.def" -l "$work/$dll.lib"
}
# (__stdio_common_vfprintf: the import the package's runtime mark takes.)
crt_def api-ms-win-crt-stdio-l1-1-0.dll _open _read _write _close _lseek __stdio_common_vfprintf
crt_def api-ms-win-crt-filesystem-l1-1-0.dll _unlink
crt_def api-ms-win-crt-runtime-l1-1-0.dll exit __p__acmdln

# The include folders, one -I a line, in a response file.
printf '%s\n' "$include" | tr ':' '\n' | sed 's/^\(.*\)$/-I"\1"/' >"$work/includes.rsp"
# Compiled as clang-cl's /MD compiles, for the release DLL runtime: _MT and
# _DLL, and the runtime's import library named in the object (clang 14's
# GNU-style driver has no -fms-runtime-lib=dll; -D_DLL alone is not /MD).
"$clang" --target="$target" -O2 -fno-builtin -Wall -Wextra -Werror -D_MT -D_DLL \
  -Xclang --dependent-lib=msvcrt "$@" \
  "@$work/includes.rsp" -c "$here/msvc_caller.c" -o "$work/msvc_caller.obj"
"$lld_link" /nologo /subsystem:console /entry:caller_start /nodefaultlib "/out:$out" \
  "$work/msvc_caller.obj" "$velmario_lib" "$work"/api-ms-win-crt-*.lib
