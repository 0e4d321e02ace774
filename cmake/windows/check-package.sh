#!/bin/sh
# Checks the Windows release zip as a developer receives it: unpacked into
# an empty folder, exactly the files it should hold, the DLL stripped with
# its debug link; then callers built from the zip alone and run under Wine:
# the examples through the zip's CMake package (find_package), one through
# its velmario.pc, and the Microsoft-style caller (clang and lld-link)
# against its VelmarIO_v20.lib (on the Universal CRT).
#   check-package.sh BUILD_DIR       (after make windows-package)
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
runtime=$(cache VELMAR_WINDOWS_RUNTIME)
objdump=$(cache VELMAR_OBJDUMP)
zip="$build/VelmarIO-2.0.0.0-win32-$runtime.zip"
fail() { echo "package check: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no $zip (make windows-package)"

check="$build/package-check"
rm -rf "$check"
mkdir -p "$check/unpacked"
pkg="$check/unpacked"
(cd "$pkg" && cmake -E tar xf "$zip")

# Exactly these files.
cat >"$check/expected" <<'EOF'
bin/VelmarIO_v20.dll
bin/VelmarIO_v20.dll.debug
include/velmar_io.h
include/velmar_io.hpp
include/velmar_io_runtime.h
lib/VelmarIO_v20.def
lib/VelmarIO_v20.lib
lib/cmake/VelmarIO/VelmarIOConfig.cmake
lib/cmake/VelmarIO/VelmarIOConfigVersion.cmake
lib/cmake/VelmarIO/VelmarIOTargets-relwithdebinfo.cmake
lib/cmake/VelmarIO/VelmarIOTargets.cmake
lib/libVelmarIO_v20.dll.a
lib/pkgconfig/velmario.pc
share/doc/VelmarIO/CHANGELOG.md
share/doc/VelmarIO/LICENSE
share/doc/VelmarIO/README.md
share/doc/VelmarIO/examples/CMakeLists.txt
share/doc/VelmarIO/examples/README.md
share/doc/VelmarIO/examples/counter_draw.c
share/doc/VelmarIO/examples/echo_client.c
share/doc/VelmarIO/examples/echo_server.c
EOF
(cd "$pkg" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$check/found"
LC_ALL=C sort "$check/expected" -o "$check/expected"
diff "$check/expected" "$check/found" >"$check/diff" || { cat "$check/diff" >&2; fail "the zip's files differ from the layout (< expected, > found)"; }
echo "package: $(wc -l <"$check/found") files, the layout expected"

# The DLL stripped, its debug data beside it under the name its link gives.
sections=$("$objdump" -h "$pkg/bin/VelmarIO_v20.dll")
case $sections in *" .debug_"*) fail "the DLL carries debug sections" ;; esac
case $sections in *" .gnu_debuglink "*) ;; *) fail "the DLL has no debug link" ;; esac
[ "$(strings -a "$pkg/bin/VelmarIO_v20.dll" | grep -c '^VelmarIO_v20\.dll\.debug')" -gt 0 ] ||
  fail "the debug link does not name VelmarIO_v20.dll.debug"
case $("$objdump" -h "$pkg/bin/VelmarIO_v20.dll.debug") in *" .debug_info "*) ;; *)
  fail "VelmarIO_v20.dll.debug holds no debug data" ;; esac
sh "$root/tests/windows/check_dll_tables.sh" imports "$objdump" "$pkg/bin/VelmarIO_v20.dll" "$runtime"

# The package config's import library for each kind of toolchain.
mkdir -p "$check/config"
cat >"$check/config/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(VelmarIOConfigCheck LANGUAGES NONE)
if(AS_MSVC)
  set(MSVC 1)
endif()
if(WITH_C)
  enable_language(C)
endif()
find_package(VelmarIO 2.0 REQUIRED)
get_target_property(implib VelmarIO::VelmarIO IMPORTED_IMPLIB_RELWITHDEBINFO)
get_target_property(dll VelmarIO::VelmarIO IMPORTED_LOCATION_RELWITHDEBINFO)
if(NOT implib MATCHES "/lib/${EXPECTED}$" OR NOT dll MATCHES "/bin/VelmarIO_v20.dll$")
  message(FATAL_ERROR "VelmarIO::VelmarIO gives ${implib} and ${dll}, not lib/${EXPECTED}")
endif()
message(STATUS "VelmarIO::VelmarIO links ${EXPECTED}; runtime ${VelmarIO_WINDOWS_RUNTIME}")
EOF
for kind in "OFF libVelmarIO_v20.dll.a" "ON VelmarIO_v20.lib"; do
  rm -rf "$check/config/out"
  cmake -S "$check/config" -B "$check/config/out" -DVelmarIO_DIR="$pkg/lib/cmake/VelmarIO" \
        -DAS_MSVC="${kind% *}" -DEXPECTED="${kind#* }" >"$check/config.log" 2>&1 ||
    { cat "$check/config.log" >&2; fail "the package config fails"; }
  grep -- '-- VelmarIO::VelmarIO links' "$check/config.log" | sed 's/^-- /package config: /'
done
grep -q "runtime $runtime\$" "$check/config.log" || fail "the package config does not name the runtime $runtime"

# The package config refuses a caller on another runtime when it configures:
# a Microsoft-style one whose runtime is not MultiThreadedDLL (the default
# gives /MDd in Debug), and a mingw-w64 one on other runtime headers.
config_outcome() {  # expect (pass|refuse) what cmake-options...
  want=$1 what=$2
  shift 2
  rm -rf "$check/config/out"
  if cmake -S "$check/config" -B "$check/config/out" -DVelmarIO_DIR="$pkg/lib/cmake/VelmarIO" "$@" \
       >"$check/config.log" 2>&1; then got=pass; else got=refuse; fi
  [ "$got" = "$want" ] || { cat "$check/config.log" >&2; fail "the package config: $what: $got, not $want"; }
  if [ "$got" = refuse ]; then
    words=$(cat "$check/config.log")
    case $words in
    *"PRM_NO_SHARED_RUNTIME"*) ;;
    *) cat "$check/config.log" >&2; fail "the package config: $what: refused without the runtime's words" ;;
    esac
  fi
  echo "package config: $what: $got"
}
if [ "$runtime" = ucrt ]; then other_runtime=0x700; else other_runtime=0xE00; fi
config_outcome pass "Microsoft-style caller, MultiThreadedDLL" -DAS_MSVC=ON -DEXPECTED=VelmarIO_v20.lib \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL
config_outcome refuse "Microsoft-style caller, default runtime in Debug" -DAS_MSVC=ON \
  -DEXPECTED=VelmarIO_v20.lib -DCMAKE_BUILD_TYPE=Debug
config_outcome refuse "Microsoft-style caller, MultiThreaded (/MT)" -DAS_MSVC=ON -DEXPECTED=VelmarIO_v20.lib \
  -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded
config_outcome pass "Microsoft-style caller, /MT, PRM_NO_SHARED_RUNTIME" -DAS_MSVC=ON \
  -DEXPECTED=VelmarIO_v20.lib -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded -DPRM_NO_SHARED_RUNTIME=ON
config_outcome refuse "mingw-w64 caller on other runtime headers" -DWITH_C=ON -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc-posix -DCMAKE_C_FLAGS=-D__MSVCRT_VERSION__=$other_runtime \
  -DEXPECTED=libVelmarIO_v20.dll.a
config_outcome pass "mingw-w64 caller on the zip's runtime" -DWITH_C=ON -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc-posix -DCMAKE_C_FLAGS=-specs="$build/velmar-$runtime.specs" \
  -DEXPECTED=libVelmarIO_v20.dll.a

# A mingw caller through find_package: the examples, as shipped.
cmake -S "$pkg/share/doc/VelmarIO/examples" -B "$check/cmake-caller" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/toolchain-i686-mingw-w64.cmake" \
      -DVELMAR_WINDOWS_RUNTIME="$runtime" -DVelmarIO_DIR="$pkg/lib/cmake/VelmarIO" >"$check/cmake-caller.log" 2>&1 &&
  cmake --build "$check/cmake-caller" >>"$check/cmake-caller.log" 2>&1 ||
  { cat "$check/cmake-caller.log" >&2; fail "the examples do not build with find_package(VelmarIO)"; }
cp "$pkg/bin/VelmarIO_v20.dll" "$check/cmake-caller/"

# A mingw caller through velmario.pc, on the same runtime.
mkdir -p "$check/pc-caller"
flags=$(PKG_CONFIG_LIBDIR="$pkg/lib/pkgconfig" pkg-config --cflags --libs velmario) || fail "pkg-config finds no velmario.pc"
# shellcheck disable=SC2086 # pkg-config's flags are words
i686-w64-mingw32-gcc-posix -specs="$build/velmar-$runtime.specs" -Wall -Werror \
  "$pkg/share/doc/VelmarIO/examples/counter_draw.c" $flags -o "$check/pc-caller/counter_draw.exe" ||
  fail "counter_draw does not build with velmario.pc ($flags)"
cp "$pkg/bin/VelmarIO_v20.dll" "$check/pc-caller/"

# The Microsoft-style caller against the zip's .lib.
msvc=""
if [ "$runtime" = ucrt ]; then
  for convention in default stdcall; do
    extra=""
    [ $convention = stdcall ] && extra=-mrtd
    # shellcheck disable=SC2086 # an empty $extra is no argument
    sh "$root/tests/windows/build_msvc_caller.sh" clang lld-link llvm-dlltool "$pkg/include" \
       "$pkg/lib/VelmarIO_v20.lib" "$check/msvc-caller/msvc_caller_$convention.exe" $extra ||
      fail "the Microsoft-style caller does not link against the zip's VelmarIO_v20.lib"
  done
  cp "$pkg/bin/VelmarIO_v20.dll" "$check/msvc-caller/"
  msvc="$check/msvc-caller"
fi

# All of them under Wine, each beside the zip's DLL.
cat >"$check/run.sh" <<EOF
set -eu
sh "$root/examples/run-examples.sh" "$check/cmake-caller" 200 "package (find_package)"
counter="$check/pc-caller/counter"
wine "$check/pc-caller/counter_draw.exe" "\$counter" 0
[ "\$(wine "$check/pc-caller/counter_draw.exe" "\$counter" 5 | tr -d '\r' | sort -u | wc -l)" = 5 ] ||
  { echo "package (pkg-config): counter_draw did not draw 5 numbers" >&2; exit 1; }
echo "package (pkg-config): counter_draw drew 5 numbers"
if [ -n "$msvc" ]; then
  for exe in "$msvc"/msvc_caller_default.exe "$msvc"/msvc_caller_stdcall.exe; do
    wine "\$exe" "$msvc" >"\$exe.out" || { cat "\$exe.out" >&2; exit 1; }
    tr -d '\r' <"\$exe.out" | sed "s|^|package (\$(basename "\$exe" .exe)): |"
  done
fi
EOF
sh "$root/cmake/windows/isolated.sh" "$check" sh "$check/run.sh"
echo "package check: $(basename "$zip") passed"
