#!/usr/bin/env bash
# The check of an installed copy of VelmarIO, the same checks for each kind
# of installed tree:
#   check-install.sh --layout prefix [--libdir DIR] [--version V] TREE
#       what `cmake --install --prefix TREE` put there (--libdir: the
#       library folder the build was configured with, relative to TREE);
#   check-install.sh --layout debian [--version V] /
#       the Debian packages installed into this system (as root, by the
#       caller: .ci/deb-check.sh);
#   check-install.sh --layout zip --build DIR [--version V] TREE
#       the release zip unpacked into TREE; DIR is the Windows build that
#       made it (its runtime, objdump and the runtime's options file).  Its programs run
#       under Wine inside cmake/windows/isolated.sh.
# The version is the tree's own (velmario.pc's Version:, the CMake package's
# VelmarIOConfigVersion.cmake), and must equal --version when given.
#
# Checked in each tree: the library (the shared object, its links and its
# SONAME; or the DLL, stripped with its debug link, its PDB, its imports,
# and its import libraries), the headers, the CMake package (find_package with a
# version, the imported target's files, a version of another major number
# refused), velmario.pc, the examples and their README built with
# find_package and with pkg-config and run, the documents, no fault-
# injection build; on Linux also a C++17 and a C++20 caller of
# velmar_io.hpp, the tool, its manual pages and those of every exported
# function, and the tool's completion loaded by bash-completion.  What
# differs by layout is in the layout_* parts: the Debian documents and the
# programs' lack of run paths, the zip's exact file list, runtime header,
# package refusals and Microsoft-style caller.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0 --layout prefix|debian|zip [--libdir DIR] [--build DIR] [--version V] TREE" >&2; exit 2; }
layout="" libdir_option="" build="" expected_version="" tree=""
while [ $# -gt 0 ]; do
  case $1 in
  --layout) [ $# -ge 2 ] || usage; layout=$2; shift 2 ;;
  --libdir) [ $# -ge 2 ] || usage; libdir_option=$2; shift 2 ;;
  --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
  --version) [ $# -ge 2 ] || usage; expected_version=$2; shift 2 ;;
  -*) usage ;;
  *) [ -z "$tree" ] || usage; tree=$1; shift ;;
  esac
done
[ -n "$tree" ] || usage
fail() { echo "install check ($layout): $*" >&2; exit 1; }
step() { echo "install check ($layout): $*"; }
[ -d "$tree" ] || fail "no folder $tree"
tree=$(cd "$tree" && pwd)

case $layout in
prefix)
  usr=$tree
  docdir=$usr/share/doc/VelmarIO
  if [ -n "$libdir_option" ]; then
    libdir=$usr/$libdir_option
  else
    # The folder that holds pkgconfig/velmario.pc (lib, lib64 or lib/<multiarch>).
    pcs=$(find "$usr" -path '*/pkgconfig/velmario.pc')
    [ -n "$pcs" ] || fail "no velmario.pc under $usr"
    libdir=$(dirname "$(dirname "${pcs%%$'\n'*}")")
  fi
  ;;
debian)
  [ "$tree" = / ] || fail "the Debian layout is this system's (/), not $tree"
  [ "$(id -u)" = 0 ] || fail "needs root (apt-get installed the packages into this system)"
  usr=/usr
  docdir=$usr/share/doc/libvelmario-v20-dev
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  libdir=$usr/lib/$multiarch
  packages="libvelmario-v20-2 libvelmario-v20-dev velmario"
  ;;
zip)
  [ -n "$build" ] && [ -f "$build/CMakeCache.txt" ] || fail "--build names no Windows build folder"
  build=$(cd "$build" && pwd)
  usr=$tree
  docdir=$usr/share/doc/VelmarIO
  libdir=$usr/lib
  cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  runtime=$(cache VELMAR_WINDOWS_RUNTIME)
  objdump=$(cache VELMAR_OBJDUMP)
  pdbutil=$(cache VELMAR_PDBUTIL)
  # The build's mingw-w64 gcc (of its objdump's triple), and its
  # architecture's toolchain file.
  mingw_cc=$(basename "$objdump")
  mingw_cc=${mingw_cc%-objdump}-gcc-posix
  mingw_arch=${mingw_cc%%-*}
  msvc_arch=x86 wine_arch=win32
  [ "$mingw_arch" != x86_64 ] || msvc_arch=x64 wine_arch=win64
  [ -f "$root/cmake/windows/toolchain-$mingw_arch-mingw-w64.cmake" ] ||
    fail "$build's compiler $mingw_cc is not one of cmake/windows/toolchain-*-mingw-w64.cmake"
  options=$build/velmar-$runtime.options
  [ -n "$runtime" ] && [ -f "$options" ] || fail "$build is not a Windows build with its runtime's options file"
  ;;
*) usage ;;
esac
case $layout in zip) linux=0 ;; *) linux=1 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The interface's functions, one a line, as the build reads them from the
# header (primitive/io/interface.awk).
awk -f "$root/primitive/io/interface.awk" "$root/primitive/io/include/velmar_io.h" | cut -d ' ' -f 1 \
  >"$work/exports.txt" || fail "velmar_io.h cannot be read for its functions"

# ---- The version, from the tree itself.
pc=$libdir/pkgconfig/velmario.pc
package_dir=$libdir/cmake/VelmarIO
[ -f "$pc" ] || fail "$pc is missing"
[ -f "$package_dir/VelmarIOConfig.cmake" ] || fail "the CMake package ($package_dir/VelmarIOConfig.cmake) is missing"
[ -f "$package_dir/VelmarIOConfigVersion.cmake" ] || fail "$package_dir/VelmarIOConfigVersion.cmake is missing"
version=$(sed -n 's/^Version: *//p' "$pc")
package_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$package_dir/VelmarIOConfigVersion.cmake")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "velmario.pc gives no version X.Y.Z: \"$version\""
[ "$package_version" = "$version" ] ||
  fail "VelmarIOConfigVersion.cmake gives version \"$package_version\", velmario.pc \"$version\""
[ -z "$expected_version" ] || [ "$version" = "$expected_version" ] ||
  fail "the tree holds version $version, not $expected_version"
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
step "version $version"

# ---- The library.
if [ $linux = 1 ]; then
  library=$libdir/libVelmarIO_v20.so.$version
  [ -f "$library" ] && [ ! -L "$library" ] || fail "$library is missing"
  [ "$(readlink "$libdir/libVelmarIO_v20.so.$major")" = "libVelmarIO_v20.so.$version" ] ||
    fail "$libdir/libVelmarIO_v20.so.$major is not a link to libVelmarIO_v20.so.$version"
  [ "$(readlink "$libdir/libVelmarIO_v20.so")" = "libVelmarIO_v20.so.$major" ] ||
    fail "$libdir/libVelmarIO_v20.so is not a link to libVelmarIO_v20.so.$major"
  soname=$(objdump -p "$library")
  grep -q "SONAME *libVelmarIO_v20\.so\.$major\$" <<<"$soname" || fail "the library's SONAME is not libVelmarIO_v20.so.$major"
  step "libVelmarIO_v20.so.$version, its links and its SONAME"
else
  library=$usr/bin/VelmarIO_v20.dll
  pdb=$usr/bin/VelmarIO_v20.pdb
  for f in "$library" "$library.debug" "$pdb" "$libdir/VelmarIO_v20.lib" "$libdir/libVelmarIO_v20.dll.a" \
           "$libdir/VelmarIO_v20.def"; do
    [ -f "$f" ] || fail "$f is missing"
  done
  # Stripped, its debug data beside it under the name its link gives.
  sections=$("$objdump" -h "$library")
  case $sections in *" .debug_"*) fail "the DLL carries debug sections" ;; esac
  case $sections in *" .gnu_debuglink "*) ;; *) fail "the DLL has no debug link" ;; esac
  [ "$(strings -a "$library" | grep -c '^VelmarIO_v20\.dll\.debug')" -gt 0 ] ||
    fail "the debug link does not name VelmarIO_v20.dll.debug"
  case $("$objdump" -h "$library.debug") in *" .debug_info "*) ;; *)
    fail "VelmarIO_v20.dll.debug holds no debug data" ;; esac
  sh "$root/tests/windows/check_dll_tables.sh" imports "$objdump" "$library" "$runtime" ||
    fail "the DLL's imports"
  # Its PDB, named by its debug directory, every exported function in it.
  sh "$root/tests/windows/check_pdb.sh" "$objdump" "$pdbutil" "$library" "$pdb" \
     "$work/exports.txt" "$root/primitive/io/exports-extra.txt" || fail "the DLL's PDB"
  step "VelmarIO_v20.dll stripped with its debug link and its PDB, its imports; its import libraries"
fi

# ---- The headers.
headers="velmar_io.h velmar_io.hpp"
[ $linux = 1 ] || headers="$headers velmar_io_runtime.h"
for header in $headers; do
  [ -f "$usr/include/$header" ] || fail "$usr/include/$header is missing"
done
step "headers: $headers"

# ---- The CMake package: found with a version, its target naming the
# tree's files; a request of another major version refused.
mkdir -p "$work/config"
cat >"$work/config/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(VelmarIOPackageCheck LANGUAGES NONE)
if(AS_MSVC)
  set(MSVC 1)
endif()
if(WITH_C)
  enable_language(C)
endif()
find_package(VelmarIO ${REQUEST} REQUIRED)
get_target_property(configurations VelmarIO::VelmarIO IMPORTED_CONFIGURATIONS)
list(GET configurations 0 configuration)
get_target_property(location VelmarIO::VelmarIO IMPORTED_LOCATION_${configuration})
get_target_property(implib VelmarIO::VelmarIO IMPORTED_IMPLIB_${configuration})
message(STATUS "VelmarIO|${VelmarIO_VERSION}|${location}|${implib}|${VelmarIO_WINDOWS_RUNTIME}")
EOF
# config_outcome pass|refuse WHAT WORDS CMAKE-OPTION...: configures the
# package check with the options, and a refusal must say WORDS.
config_outcome() {
  local want=$1 what=$2 words=$3 got log
  shift 3
  rm -rf "$work/config/out"
  if cmake -S "$work/config" -B "$work/config/out" -DVelmarIO_DIR="$package_dir" "$@" \
       >"$work/config.log" 2>&1; then got=pass; else got=refuse; fi
  [ "$got" = "$want" ] || { cat "$work/config.log" >&2; fail "the CMake package: $what: $got, not $want"; }
  log=$(cat "$work/config.log")
  if [ "$got" = refuse ] && [[ $log != *"$words"* ]]; then
    cat "$work/config.log" >&2
    fail "the CMake package: $what: refused without the words \"$words\""
  fi
  echo "install check ($layout): CMake package: $what: $got"
}
# package_facts: the version, location, import library and runtime the last
# configure's find_package gave.
package_facts() {
  local line
  line=$(sed -n 's/^-- VelmarIO|//p' "$work/config.log")
  IFS='|' read -r found_version found_location found_implib found_runtime <<<"$line"
}
same_file() { [ -e "$1" ] && [ -e "$2" ] && [ "$(readlink -f "$1")" = "$(readlink -f "$2")" ]; }
if [ $linux = 1 ]; then
  config_outcome pass "find_package(VelmarIO $major.$minor)" "" -DREQUEST="$major.$minor"
  package_facts
  [ "$found_version" = "$version" ] || fail "find_package gives VelmarIO_VERSION $found_version, not $version"
  same_file "$found_location" "$library" || fail "VelmarIO::VelmarIO names $found_location, not $library"
else
  # The import library for each kind of toolchain, and the runtime named.
  for kind in "OFF libVelmarIO_v20.dll.a" "ON VelmarIO_v20.lib"; do
    config_outcome pass "find_package(VelmarIO $major.$minor), giving ${kind#* }" "" -DREQUEST="$major.$minor" \
      -DAS_MSVC="${kind% *}"
    package_facts
    [ "$found_version" = "$version" ] || fail "find_package gives VelmarIO_VERSION $found_version, not $version"
    same_file "$found_location" "$library" || fail "VelmarIO::VelmarIO names $found_location, not $library"
    same_file "$found_implib" "$libdir/${kind#* }" || fail "VelmarIO::VelmarIO links $found_implib, not lib/${kind#* }"
    [ "$found_runtime" = "$runtime" ] || fail "the CMake package names the runtime \"$found_runtime\", not $runtime"
  done
fi
config_outcome refuse "find_package(VelmarIO $((major + 1)).0)" "compatible with requested version" \
  -DREQUEST="$((major + 1)).0"

# ---- velmario.pc.
# pc_config ARGS...: pkg-config on the tree's velmario.pc (Debian: on the
# system's search path alone).
pc_config() {
  case $layout in
  prefix) PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@" ;;
  debian) env -u PKG_CONFIG_PATH pkg-config "$@" ;;
  zip) PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config "$@" ;;
  esac
}
[ "$(pc_config --modversion velmario)" = "$version" ] || fail "pkg-config finds no velmario $version"
same_file "$(pc_config --variable=libdir velmario)" "$libdir" || fail "velmario.pc's libdir is not $libdir"
same_file "$(pc_config --variable=includedir velmario)" "$usr/include" || fail "velmario.pc's includedir is not $usr/include"
pc_flags=$(pc_config --cflags --libs velmario | xargs)
if [ "$layout" = debian ]; then
  # velmario.pc names /usr itself, so pkg-config leaves the system's folders out.
  [ "$pc_flags" = -lVelmarIO_v20 ] || fail "pkg-config gives \"$pc_flags\" for velmario, not -lVelmarIO_v20 alone"
fi
step "velmario.pc: $pc_flags"

# ---- The examples, as a caller gets them, built outside the project with
# find_package and with pkg-config.
for f in README.md CMakeLists.txt echo_server.c echo_client.c counter_draw.c; do
  [ -f "$docdir/examples/$f" ] || fail "$docdir/examples/$f is missing"
done
examples="echo_server echo_client counter_draw"
# The recipes, built with pkg-config on Linux (find_package builds those of
# each platform).
recipes=""
for f in "$docdir"/examples/recipe_*.c; do
  [ -f "$f" ] || fail "$docdir/examples has no recipe_*.c"
  recipes="$recipes $(basename "$f" .c)"
done
[ $linux = 0 ] || examples="$examples$recipes"
cp -r "$docdir/examples" "$work/examples"
c_flags="-Wall -Wextra -Werror"
case $layout in
prefix) cmake_caller=(-DCMAKE_PREFIX_PATH="$usr") ;;
debian) cmake_caller=() ;;
zip) cmake_caller=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/toolchain-$mingw_arch-mingw-w64.cmake"
                   -DVELMAR_WINDOWS_RUNTIME="$runtime" -DVelmarIO_DIR="$package_dir") ;;
esac
# (The Windows toolchain file sets the compiler's flags for the runtime.)
flags_option=(-DCMAKE_C_FLAGS="$c_flags")
[ $linux = 1 ] || flags_option=()
env -u CMAKE_PREFIX_PATH cmake -S "$work/examples" -B "$work/find_package" "${cmake_caller[@]}" \
  "${flags_option[@]}" >"$work/find_package.log" 2>&1 &&
  cmake --build "$work/find_package" >>"$work/find_package.log" 2>&1 ||
  { cat "$work/find_package.log" >&2; fail "the examples do not build with find_package(VelmarIO)"; }
mkdir -p "$work/pkg-config"
for example in $examples; do
  extra=()
  if [ $linux = 1 ]; then
    out=$work/pkg-config/$example
    compiler=(cc -std=c99)
    [ "$layout" != prefix ] || extra=("-Wl,-rpath,$libdir")
    [[ $example != recipe_* ]] || extra+=(-pthread)
  else
    out=$work/pkg-config/$example.exe
    # On the zip's runtime through the zip's own rule and options files.
    compiler=("$mingw_cc" -B"$libdir" @"$libdir/velmar-$runtime.options")
    [ "$example" != echo_server ] || extra=(-lws2_32)  # its own getsockname
  fi
  # shellcheck disable=SC2046,SC2086 # pkg-config's flags and the warning flags are words
  "${compiler[@]}" $c_flags -o "$out" "$work/examples/$example.c" $(pc_config --cflags --libs velmario) "${extra[@]}" ||
    fail "$example does not build with pkg-config"
done

# loads_library PROGRAM: the program loads the tree's library, found by its
# run path (a prefix) or by the loader's own search (Debian: no run path).
loads_library() {
  local loads dynamic loaded
  loads=$(env -u LD_LIBRARY_PATH ldd "$1")
  loaded=$(sed -n "s/^[[:space:]]*libVelmarIO_v20\.so\.$major => \([^ ]*\) .*/\1/p" <<<"$loads")
  same_file "$loaded" "$libdir/libVelmarIO_v20.so.$major" ||
    fail "$1 does not load $libdir/libVelmarIO_v20.so.$major (it loads \"$loaded\")"
  if [ "$layout" = debian ]; then
    dynamic=$(readelf -d "$1")
    [[ ! $dynamic =~ R(UN)?PATH ]] || fail "$1 has a run path"
  fi
}
if [ $linux = 1 ]; then
  for example in $examples; do
    loads_library "$work/find_package/$example"
    loads_library "$work/pkg-config/$example"
  done
  recipe_count=$(wc -w <<<"$recipes")
  env -u LD_LIBRARY_PATH sh "$root/examples/run-examples.sh" "$work/find_package" 50 "find_package" "$recipe_count" ||
    fail "the examples built with find_package fail"
  env -u LD_LIBRARY_PATH sh "$root/examples/run-examples.sh" "$work/pkg-config" 50 "pkg-config" "$recipe_count" ||
    fail "the examples built with pkg-config fail"
  step "the examples build with find_package and with pkg-config, and run"
fi

# ---- Linux: velmar_io.hpp from C++17 on (the CMake target raises a caller
# asking for C++14 to the C++17 it needs; pkg-config callers name their
# standard), the tool, the pages, the completion.
if [ $linux = 1 ]; then
  mkdir -p "$work/cxx"
  cat >"$work/cxx/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(VelmarIOCxxCaller LANGUAGES CXX)
find_package(VelmarIO $major.$minor REQUIRED)
add_executable(cxx_caller "$root/tests/cxx_caller.cpp")
target_link_libraries(cxx_caller PRIVATE VelmarIO::VelmarIO)
CMAKE
  for standard in 14 20; do
    env -u CMAKE_PREFIX_PATH cmake -S "$work/cxx" -B "$work/cxx/build-$standard" "${cmake_caller[@]}" \
      -DCMAKE_CXX_STANDARD=$standard -DCMAKE_CXX_EXTENSIONS=OFF -DCMAKE_CXX_FLAGS="$c_flags" >/dev/null &&
      cmake --build "$work/cxx/build-$standard" >/dev/null || fail "the C++ caller asking for C++$standard does not build"
    env -u LD_LIBRARY_PATH "$work/cxx/build-$standard/cxx_caller" >/dev/null || fail "the C++ caller asking for C++$standard fails"
  done
  for standard in 17 20; do
    expected="velmar_io.hpp works as C++$standard"
    [ "$standard" = 20 ] && expected="$expected, with the span forms"
    extra=()
    [ "$layout" != prefix ] || extra=("-Wl,-rpath,$libdir")
    # shellcheck disable=SC2046,SC2086 # pkg-config's flags and the warning flags are words
    c++ -std=c++$standard $c_flags -o "$work/cxx/caller-$standard" "$root/tests/cxx_caller.cpp" \
      $(pc_config --cflags --libs velmario) "${extra[@]}" || fail "the C++$standard caller does not build with pkg-config"
    loads_library "$work/cxx/caller-$standard"
    [ "$(env -u LD_LIBRARY_PATH "$work/cxx/caller-$standard")" = "$expected" ] ||
      fail "the C++$standard caller built with pkg-config"
  done
  step "velmar_io.hpp works as C++17 and as C++20 (find_package, pkg-config)"

  tool=$usr/bin/velmario
  [ -x "$tool" ] || fail "$tool is missing"
  if [ "$layout" = debian ]; then
    [ "$(command -v velmario)" = "$tool" ] || fail "velmario is not $tool"
  fi
  loads_library "$tool"
  # The tool gives the four-part version of the file version resources.
  [ "$(env -u LD_LIBRARY_PATH "$tool" version)" = "$version.0" ] || fail "the installed tool does not give version $version.0"
  mkdir -p "$work/demo"
  (cd "$work/demo" && env -u LD_LIBRARY_PATH "$tool" demo) >"$work/demo.out" 2>&1 ||
    { cat "$work/demo.out"; fail "velmario demo fails"; }
  step "the tool: version $version.0, velmario demo runs"

  # A page for the tool, the header (velmario(3)) and every exported function.
  case $layout in debian) page_suffix=.gz ;; *) page_suffix="" ;; esac
  pages=$usr/share/man
  names=$(cat "$work/exports.txt")
  [ -n "$names" ] || fail "velmar_io.h declares no functions"
  [ -f "$pages/man1/velmario.1$page_suffix" ] || fail "$pages/man1/velmario.1$page_suffix is missing"
  for name in velmario $names; do
    [ -f "$pages/man3/$name.3$page_suffix" ] || fail "no manual page $pages/man3/$name.3$page_suffix"
  done
  if [ "$layout" = debian ] || command -v man >/dev/null 2>&1; then
    # man as a user calls it: on a Debian system with its own search path,
    # for a prefix with -M.
    search=()
    [ "$layout" = debian ] || search=(-M "$pages")
    for page in "1 velmario" "3 velmario" "3 PRM_HexToBin" "3 PRM_BIN_Set" "3 PRM_Socket_RecvRecordEx" "3 PRM_ntohs"; do
      # shellcheck disable=SC2086 # the section and the name are two words
      MANPAGER=cat MANWIDTH=80 man "${search[@]}" $page >"$work/page" 2>&1 || { cat "$work/page"; fail "man $page fails"; }
      shown=$(cat "$work/page")
      grep -q "${page#* }" <<<"$shown" || fail "man $page does not show its page"
    done
    step "pages for velmario(1), velmario(3) and each exported function; man shows them"
  else
    step "pages for velmario(1), velmario(3) and each exported function (no man here to show them)"
  fi

  # The completion, sourced, and loaded on demand as bash-completion loads it
  # (__load_completion, which the first completion of a command calls): from
  # the system's folders on Debian, through XDG_DATA_DIRS for a prefix.
  completion=$usr/share/bash-completion/completions/velmario
  [ -f "$completion" ] || fail "$completion is missing"
  bash --norc -c ". '$completion' && complete -p velmario" >/dev/null 2>&1 || fail "$completion completes nothing for velmario"
  bash_completion=/usr/share/bash-completion/bash_completion
  [ -f "$bash_completion" ] || fail "bash-completion is not installed"
  case $layout in
  debian) xdg=(env -u BASH_COMPLETION_USER_DIR -u XDG_DATA_DIRS) ;;
  *) xdg=(env -u BASH_COMPLETION_USER_DIR XDG_DATA_DIRS="$usr/share") ;;
  esac
  mkdir -p "$work/home"
  # shellcheck disable=SC2016 # expanded by the inner bash
  if ! "${xdg[@]}" HOME="$work/home" bash --norc -c \
         '. "$1" && __load_completion velmario && complete -p velmario' _ "$bash_completion" \
         >"$work/completion" 2>&1 || ! grep -q '_velmario velmario' "$work/completion"; then
    cat "$work/completion"
    fail "bash-completion does not load the completion of velmario"
  fi
  step "bash-completion loads the completion of velmario on demand"
fi

# ---- The layouts' own parts.
layout_prefix() {
  local f faults
  for f in README.md CHANGELOG.md LICENSE recipes.md; do
    [ -f "$docdir/$f" ] || fail "$docdir/$f is missing"
  done
  faults=$(find "$usr" -name '*fault*')
  [ -z "$faults" ] || fail "the fault-injection build was installed: $faults"
  step "the documents in $docdir; no fault-injection build"
}

layout_debian() {
  local package f files
  # Each package's documents in a folder of its own name: the copyright, the
  # Debian changelog and the project's changelog, compressed, and the README
  # with the development package and the tool.
  for package in $packages; do
    for f in copyright changelog.Debian.gz changelog.gz; do
      [ -f "$usr/share/doc/$package/$f" ] || fail "$usr/share/doc/$package/$f is missing"
    done
  done
  for package in libvelmario-v20-dev velmario; do
    [ -f "$usr/share/doc/$package/README.md.gz" ] || fail "$usr/share/doc/$package/README.md.gz is missing"
  done
  [ ! -e "$usr/share/doc/VelmarIO" ] || fail "$usr/share/doc/VelmarIO is installed: documents go to $usr/share/doc/<package>"
  # shellcheck disable=SC2086 # one word a package
  files=$(dpkg -L $packages)
  [[ $files != *fault* ]] || fail "the packages hold the fault-injection build"
  step "each package's documents in its own folder; no fault-injection build"
}

layout_zip() {
  local f
  # Exactly these files.
  cat >"$work/expected" <<'EOF'
bin/VelmarIO_v20.dll
bin/VelmarIO_v20.dll.debug
bin/VelmarIO_v20.pdb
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
share/doc/VelmarIO/recipes.md
share/doc/VelmarIO/examples/CMakeLists.txt
share/doc/VelmarIO/examples/README.md
share/doc/VelmarIO/examples/counter_draw.c
share/doc/VelmarIO/examples/echo_client.c
share/doc/VelmarIO/examples/echo_server.c
EOF
  (cd "$root/examples" && ls recipe_*.c) | sed 's|^|share/doc/VelmarIO/examples/|' >>"$work/expected"
  # The runtime's rule and options files for mingw-w64's gcc.
  printf 'lib/velmar-%s.options\nlib/velmar-%s.rules\n' "$runtime" "$runtime" >>"$work/expected"
  (cd "$usr" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/found"
  LC_ALL=C sort "$work/expected" -o "$work/expected"
  diff "$work/expected" "$work/found" >"$work/diff" ||
    { cat "$work/diff" >&2; fail "the zip's files differ from the layout (< expected, > found)"; }
  step "$(wc -l <"$work/found") files, the layout expected"

  # The package config refuses a caller on another runtime when it
  # configures: a Microsoft-style one (clang-cl) whose targets do not take
  # the release DLL runtime in every configuration
  # (tests/windows/check_package_msvc.sh), and a mingw-w64 one on other
  # runtime headers.
  local other_runtime words=PRM_NO_SHARED_RUNTIME request=-DREQUEST=$major.$minor
  if [ "$runtime" = ucrt ]; then other_runtime=0x700; else other_runtime=0xE00; fi
  sh "$root/tests/windows/check_package_msvc.sh" "$package_dir" "$runtime" "$work/msvc-config" "$msvc_arch" \
    >"$work/msvc-config.log" 2>&1 || { cat "$work/msvc-config.log" >&2; fail "the CMake package with clang-cl"; }
  sed 's/^/install check (zip): CMake package, clang-cl: /' "$work/msvc-config.log"
  config_outcome refuse "mingw-w64 caller on other runtime headers" "$words" "$request" -DWITH_C=ON \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$mingw_cc" \
    -DCMAKE_C_FLAGS=-D__MSVCRT_VERSION__=$other_runtime
  config_outcome pass "mingw-w64 caller on the zip's runtime" "$words" "$request" -DWITH_C=ON \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$mingw_cc" \
    -DCMAKE_C_FLAGS="-B$libdir @$libdir/velmar-$runtime.options"

  # The zip's import libraries refuse a caller linked on another runtime,
  # and its rule and options files put a mingw-w64 gcc caller on its own.
  sh "$root/tests/windows/check_runtime_link.sh" "$mingw_cc" \
    "-B$libdir @$libdir/velmar-$runtime.options" "$runtime" "$usr/include" "$libdir" "$work/runtime-link" \
    clang lld-link llvm-dlltool >"$work/runtime-link.log" 2>&1 || { cat "$work/runtime-link.log" >&2; fail "the zip's runtime link check"; }
  step "the zip's import libraries refuse a caller linked on another runtime; its options file links its own"

  # The Microsoft-style caller against the zip's .lib (on the Universal CRT).
  # (x86-64 has one calling convention.)
  local msvc="" convention conventions="default stdcall" msvc_option=()
  if [ "$msvc_arch" = x64 ]; then
    conventions=default msvc_option=(--x86_64)
  fi
  if [ "$runtime" = ucrt ]; then
    for convention in $conventions; do
      extra=()
      [ "$convention" = default ] || extra=(-mrtd)
      sh "$root/tests/windows/build_msvc_caller.sh" "${msvc_option[@]}" clang lld-link llvm-dlltool "$usr/include" \
        "$libdir/VelmarIO_v20.lib" "$work/msvc-caller/msvc_caller_$convention.exe" "${extra[@]}" ||
        fail "the Microsoft-style caller does not link against the zip's VelmarIO_v20.lib"
    done
    msvc=$work/msvc-caller
  fi

  # All of them under Wine, each beside the zip's DLL.
  for f in "$work/find_package" "$work/pkg-config" ${msvc:+"$msvc"}; do
    cp "$library" "$f/"
  done
  cat >"$work/run.sh" <<EOF
set -eu
sh "$root/examples/run-examples.sh" "$work/find_package" 200 "zip (find_package)"
sh "$root/examples/run-examples.sh" "$work/pkg-config" 200 "zip (pkg-config)"
if [ -n "$msvc" ]; then
  for exe in "$msvc"/msvc_caller_*.exe; do
    wine "\$exe" "$msvc" >"\$exe.out" || { cat "\$exe.out" >&2; exit 1; }
    tr -d '\r' <"\$exe.out" | sed "s|^|zip (\$(basename "\$exe" .exe)): |"
  done
fi
EOF
  VELMAR_WINEARCH=$wine_arch sh "$root/cmake/windows/isolated.sh" "$work" sh "$work/run.sh" ||
    fail "the callers built from the zip fail under Wine"
  step "the examples (find_package, pkg-config)${msvc:+ and the Microsoft-style caller} run under Wine"
}

"layout_$layout"
echo "install check ($layout): $tree passed"
