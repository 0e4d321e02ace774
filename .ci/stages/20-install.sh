#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what the package holds
# (the manual pages reachable through man, the completion loaded on demand
# as bash-completion loads it), builds the installed examples against that
# copy with find_package and runs them, builds a C++17 and a C++20 caller of
# velmar_io.hpp, and runs the README's steps as they are written: the quick
# start, the examples' build lines (programs that run without
# LD_LIBRARY_PATH), the completion's XDG_DATA_DIRS, the library folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
jobs=${JOBS:-2}
[ -f "$build/CMakeCache.txt" ] || make build BUILD="$build"
cmake --build "$build" -j "$jobs"
# bash-completion, to load the completion as it does (.ci/packages.list).
sh cmake/install-deps.sh .ci/packages.list

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
libraries=$(find "$prefix" -name 'libVelmarIO_v20.so.2.0.0')
libdir=$(dirname "${libraries%%$'\n'*}")
[ -n "$libraries" ] && [ -d "$libdir" ] || fail "no libVelmarIO_v20.so.2.0.0 installed"
[ "$(readlink "$libdir/libVelmarIO_v20.so.2")" = libVelmarIO_v20.so.2.0.0 ] || fail "libVelmarIO_v20.so.2 link"
[ "$(readlink "$libdir/libVelmarIO_v20.so")" = libVelmarIO_v20.so.2 ] || fail "libVelmarIO_v20.so link"
grep -q 'SONAME *libVelmarIO_v20.so.2$' <<<"$(objdump -p "$libdir/libVelmarIO_v20.so.2.0.0")" || fail "SONAME"
for f in include/velmar_io.h include/velmar_io.hpp bin/velmario share/man/man1/velmario.1 \
         share/doc/VelmarIO/examples/README.md; do
  [ -e "$prefix/$f" ] || fail "$f missing"
done
[ -f "$libdir/cmake/VelmarIO/VelmarIOConfig.cmake" ] || fail "CMake package missing"
[ -f "$libdir/pkgconfig/velmario.pc" ] || fail "velmario.pc missing"
[ -z "$(find "$prefix" -name '*fault*')" ] || fail "the fault-injection build was installed"
[ "$("$prefix/bin/velmario" version)" = 2.0.0.0 ] || fail "the installed tool does not run"
for f in README.md CHANGELOG.md LICENSE examples/echo_server.c examples/echo_client.c \
         examples/counter_draw.c examples/CMakeLists.txt; do
  [ -f "$prefix/share/doc/VelmarIO/$f" ] || fail "share/doc/VelmarIO/$f missing"
done
while read -r name; do
  [ -f "$prefix/share/man/man3/$name.3" ] || fail "no manual page for $name"
done < primitive/io/exports.txt
if command -v man >/dev/null 2>&1; then
  for name in velmario PRM_BIN_Set PRM_Socket_RecvRecordEx PRM_ntohs; do
    page=$(MANPAGER=cat MANWIDTH=80 man -M "$prefix/share/man" 3 "$name" 2>/dev/null || true)
    grep -q "$name" <<<"$page" ||
      fail "man 3 $name does not show its page"
  done
fi
completion=$prefix/share/bash-completion/completions/velmario
bash --norc -c "source '$completion' && complete -p velmario" >/dev/null 2>&1 || fail "no bash completion for velmario"
echo "installed into a temporary prefix: library, headers, CMake package, velmario.pc, tool, its completion, manual pages, documents, examples"

# The library folder: the one CMake chose when it configured the build,
# whatever --prefix the install is given; lib/x86_64-linux-gnu (the
# multiarch folder) for a build configured for /usr.
configured_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ "$libdir" = "$prefix/$configured_libdir" ] || fail "the library went to $libdir, not $prefix/$configured_libdir"
if multiarch=$(gcc -print-multiarch 2>/dev/null) && [ -n "$multiarch" ]; then
  cmake -S . -B "$work/usr-tree" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
  [ "$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/usr-tree/CMakeCache.txt")" = "lib/$multiarch" ] ||
    fail "a build configured for /usr does not put the library into lib/$multiarch"
  rm -rf "$work/usr-tree"
fi

run_examples() { sh examples/run-examples.sh "$1" 50 "$2" || fail "$2: the examples failed"; }

# The installed examples, built on their own against the installed copy.
cmake -S "$prefix/share/doc/VelmarIO/examples" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/with-cmake" -j "$jobs" >/dev/null
run_examples "$work/with-cmake" find_package

export PKG_CONFIG_PATH=$libdir/pkgconfig

# velmar_io.hpp from C++17 on: the CMake target raises a caller asking for
# C++14 to the C++17 it needs; pkg-config callers name their standard.
mkdir -p "$work/cxx"
cat >"$work/cxx/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(VelmarIOCxxCaller LANGUAGES CXX)
find_package(VelmarIO 2.0 REQUIRED)
add_executable(cxx_caller $(pwd)/tests/cxx_caller.cpp)
target_link_libraries(cxx_caller PRIVATE VelmarIO::VelmarIO)
CMAKE
for standard in 14 20; do
  cmake -S "$work/cxx" -B "$work/cxx/build-$standard" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_STANDARD=$standard -DCMAKE_CXX_EXTENSIONS=OFF -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$work/cxx/build-$standard" >/dev/null
  "$work/cxx/build-$standard/cxx_caller" >/dev/null || fail "the C++ caller asking for C++$standard fails"
done
for standard in 17 20; do
  expected="velmar_io.hpp works as C++$standard"
  [ "$standard" = 20 ] && expected="$expected, with the span forms"
  # shellcheck disable=SC2046 # pkg-config's flags are words
  c++ -std=c++$standard -Wall -Wextra -Werror -o "$work/cxx/caller-$standard" tests/cxx_caller.cpp \
    $(pkg-config --cflags --libs velmario) -Wl,-rpath,"$libdir"
  [ "$("$work/cxx/caller-$standard")" = "$expected" ] || fail "the C++$standard caller built with pkg-config"
done
echo "velmar_io.hpp works against the installed copy as C++17 and as C++20"

# The README's steps as written, with a home of its own: the quick start
# (the install, draw.c, the commands that build and run it, the examples'
# build lines) and the completion's XDG_DATA_DIRS.
home=$work/home
quick=$work/quick
mkdir -p "$home" "$quick"
# readme_blocks SECTION DIR: the code blocks of the README's section
# "## SECTION..." as DIR/block1.sh, DIR/block2.c, ... (by their language).
readme_blocks() {
  mkdir -p "$2"
  awk -v dir="$2" -v section="$1" '
    /^## / { inside = (index($0, "## " section) == 1) }
    inside && /^```/ {
      if (open) { open = 0; close(file); next }
      open = 1; n++; file = dir "/block" n "." substr($0, 4); next
    }
    inside && open { print > file }
  ' README.md
}
readme_blocks "Quick start" "$quick"
[ -f "$quick/block1.sh" ] && [ -f "$quick/block2.c" ] && [ -f "$quick/block3.sh" ] && [ -f "$quick/block4.sh" ] ||
  fail "the README's quick start is not an install, a C program, the commands to run it and the examples' build"
HOME=$home bash -euo pipefail "$quick/block1.sh" >/dev/null
cp "$quick/block2.c" "$quick/draw.c"
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c99 -Wall -Wextra -Werror -c -o /dev/null "$quick/draw.c" \
  $(PKG_CONFIG_PATH=$home/velmario/lib/pkgconfig pkg-config --cflags velmario)
(cd "$quick" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH HOME="$home" bash -euo pipefail block3.sh) \
  >"$work/quick.out" 2>&1 || { cat "$work/quick.out"; fail "the README's quick start fails"; }
printf 'drew 0000000000000000\ndrew 0000000001000000\n' | cmp -s - "$work/quick.out" ||
  { cat "$work/quick.out"; fail "the README's quick start does not draw 0 and then 1"; }
echo "the README's quick start works as written"

# The examples' build lines: programs that find the library through their
# run path, with no LD_LIBRARY_PATH.
mkdir -p "$work/readme-examples"
(cd "$work/readme-examples" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH HOME="$home" bash -euo pipefail "$quick/block4.sh") \
  >"$work/examples.out" 2>&1 || { cat "$work/examples.out"; fail "the README's examples' build fails"; }
[ "$(wc -l <"$work/examples.out")" = 2 ] || { cat "$work/examples.out"; fail "the README's counter_draw does not draw 2 numbers"; }
env -u LD_LIBRARY_PATH sh examples/run-examples.sh "$work/readme-examples" 50 "README" ||
  fail "the examples built as the README says fail"
echo "the README's examples' build lines work as written"

# The completion, loaded on demand as bash-completion loads it
# (__load_completion, which the first completion of a command calls), with
# XDG_DATA_DIRS set as the README says.
readme_blocks "The velmario tool" "$work/tool"
xdg=$(grep -l XDG_DATA_DIRS "$work"/tool/block*.sh || true)
xdg=${xdg%%$'\n'*}
[ -n "$xdg" ] || fail "the README sets no XDG_DATA_DIRS for the completion"
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || fail "bash-completion is not installed (.ci/packages.list)"
# shellcheck disable=SC2016 # expanded by the inner bash
if ! env -u XDG_DATA_DIRS -u BASH_COMPLETION_USER_DIR HOME="$home" bash --norc -c \
       '. "$1" && . "$2" && __load_completion velmario && complete -p velmario' _ "$xdg" "$bash_completion" \
       >"$work/completion.out" 2>&1 || ! grep -q '_velmario velmario' "$work/completion.out"; then
  cat "$work/completion.out"
  fail "bash-completion does not load the completion with the README's XDG_DATA_DIRS"
fi
# Without the prefix in XDG_DATA_DIRS it does not (unless this system has a
# completion for velmario of its own, as after installing the packages).
if [ ! -e "${bash_completion%/*}/completions/velmario" ]; then
  # shellcheck disable=SC2016 # expanded by the inner bash
  ! XDG_DATA_DIRS=$work/nowhere HOME="$home" bash --norc -c '. "$1" && __load_completion velmario' _ "$bash_completion" \
    >/dev/null 2>&1 || fail "the completion loads without the prefix in XDG_DATA_DIRS: the check proves nothing"
fi
echo "bash-completion loads the completion on demand with the README's XDG_DATA_DIRS"
