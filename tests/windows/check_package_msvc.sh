#!/bin/sh
# The Windows package's CMake config as Microsoft-style projects configure
# it: clang-cl and lld-link through tests/windows/toolchain-clang-cl.cmake,
# a caller (a static library of C, in a project of C and C++, since this
# machine has no Microsoft libraries to link a program with) configured and,
# where the configure passes, built: each compile takes the header's check
# with the configuration's own flags.
#   check_package_msvc.sh PACKAGE_DIR RUNTIME WORK [x86|x64]
# (the package's architecture, x86 by default: the 32-bit DLL's).
# The matrix: single-configuration Release, RelWithDebInfo and Debug with
# the default runtime; CMAKE_MSVC_RUNTIME_LIBRARY; a target's own
# MSVC_RUNTIME_LIBRARY either way; a project under policy CMP0091 OLD (the
# runtime in the flags); PRM_NO_SHARED_RUNTIME with /MT; a multi-
# configuration generator (Ninja Multi-Config) with the default runtime and
# with MultiThreadedDLL.
set -u
[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 PACKAGE_DIR RUNTIME WORK [x86|x64]" >&2; exit 2; }
package=$1 runtime=$2 work=$3 arch=${4:-x86}
here=$(cd "$(dirname "$0")" && pwd)
case $runtime in
ucrt) msc=1930 ;;
msvcrt) msc=1200 ;;
msvcr80) msc=1400 ;;
msvcr90) msc=1500 ;;
msvcr100) msc=1600 ;;
msvcr110) msc=1700 ;;
msvcr120) msc=1800 ;;
*) echo "unknown runtime $runtime" >&2; exit 2 ;;
esac
command -v ninja >/dev/null || { echo "ninja is missing (Debian package ninja-build)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
if(OLD_RUNTIME_POLICY)
  cmake_policy(SET CMP0091 OLD)
endif()
project(VelmarIOMsvcCaller LANGUAGES C CXX)
find_package(VelmarIO 2.0 REQUIRED)
add_library(caller STATIC caller.c)
target_link_libraries(caller PRIVATE VelmarIO::VelmarIO)
if(TARGET_RUNTIME)
  set_property(TARGET caller PROPERTY MSVC_RUNTIME_LIBRARY ${TARGET_RUNTIME})
endif()
EOF
cat >"$work/project/caller.c" <<'EOF'
#include <velmar_io.h>
int caller(void);
int caller(void) { return PRM_IO_CheckVersion("2.0"); }
EOF
status=0

# case pass|refuse NAME WORDS BUILD_CONFIGS CMAKE-OPTION...: the configure's
# outcome (a refusal must say WORDS, and not WORDS when they start with !);
# a configure that passes must also build in each of BUILD_CONFIGS ("-" for
# the one of a single-configuration build).
n=0
case_() {
  want=$1 name=$2 words=$3 configs=$4
  shift 4
  n=$((n + 1))
  out=$work/out-$n
  if cmake -S "$work/project" -B "$out" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-clang-cl.cmake" \
       -DVELMAR_MSC_VERSION=$msc -DVELMAR_MSVC_ARCH="$arch" -DVelmarIO_DIR="$package" "$@" >"$out.log" 2>&1; then
    got=pass
  else
    got=refuse
  fi
  if [ "$got" != "$want" ]; then
    echo "$name: configure expected $want, got $got"
    cat "$out.log"
    status=1
    return 0
  fi
  log=$(cat "$out.log")
  if [ "$got" = refuse ]; then
    for w in PRM_NO_SHARED_RUNTIME "$words"; do
      case $w in
      !*) case $log in *"${w#!}"*) echo "$name: the refusal says \"${w#!}\""; echo "$log"; status=1; return 0 ;; esac ;;
      *) case $log in *"$w"*) ;; *) echo "$name: the refusal lacks \"$w\""; echo "$log"; status=1; return 0 ;; esac ;;
      esac
    done
  else
    for config in $configs; do
      set -- --build "$out"
      [ "$config" = - ] || set -- "$@" --config "$config"
      if ! cmake "$@" >>"$out.log" 2>&1; then
        echo "$name: configured, but the build ($config) fails"
        cat "$out.log"
        status=1
        return 0
      fi
    done
  fi
  echo "$name: $got (as expected)"
}

generator=Ninja
case_ pass "Release, default runtime" "" - -DCMAKE_BUILD_TYPE=Release
case_ pass "RelWithDebInfo, default runtime" "" - -DCMAKE_BUILD_TYPE=RelWithDebInfo
case_ refuse "Debug, default runtime" "takes MultiThreadedDebugDLL in the Debug configuration" "" \
  -DCMAKE_BUILD_TYPE=Debug
case_ pass "Debug, CMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL" "" - -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL
case_ refuse "Release, CMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded (/MT)" "takes MultiThreaded in the Release" "" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded
case_ pass "Debug, the target's MSVC_RUNTIME_LIBRARY=MultiThreadedDLL" "" - -DCMAKE_BUILD_TYPE=Debug \
  -DTARGET_RUNTIME=MultiThreadedDLL
case_ refuse "Release, the target's MSVC_RUNTIME_LIBRARY=MultiThreaded" "The target caller takes MultiThreaded" "" \
  -DCMAKE_BUILD_TYPE=Release -DTARGET_RUNTIME=MultiThreaded
case_ pass "CMP0091 OLD, Release (/MD in the flags)" "" - -DCMAKE_BUILD_TYPE=Release -DOLD_RUNTIME_POLICY=ON
case_ refuse "CMP0091 OLD, Debug (/MDd in the flags)" "put /MD in CMAKE_C_FLAGS_DEBUG" "" \
  -DCMAKE_BUILD_TYPE=Debug -DOLD_RUNTIME_POLICY=ON
case_ refuse "CMP0091 OLD, Debug: not told to set a variable without effect" "!to MultiThreadedDLL" "" \
  -DCMAKE_BUILD_TYPE=Debug -DOLD_RUNTIME_POLICY=ON
case_ pass "CMP0091 OLD, Debug, /MD put in the flags" "" - -DCMAKE_BUILD_TYPE=Debug -DOLD_RUNTIME_POLICY=ON \
  "-DCMAKE_C_FLAGS_DEBUG=/MD /Zi /Ob0 /Od" "-DCMAKE_CXX_FLAGS_DEBUG=/MD /Zi /Ob0 /Od"
case_ pass "Release, /MT, PRM_NO_SHARED_RUNTIME" "" - -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded -DPRM_NO_SHARED_RUNTIME=ON
generator="Ninja Multi-Config"
case_ refuse "Ninja Multi-Config, default runtime" "in the Debug configuration" ""
case_ pass "Ninja Multi-Config, MultiThreadedDLL" "" "Debug Release RelWithDebInfo" \
  -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreadedDLL
exit $status
