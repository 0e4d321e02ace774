#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as every installed
# tree is checked (cmake/check-install.sh --layout prefix: the library, the
# headers, the CMake package, velmario.pc, the examples built both ways and
# run, C++ callers, the tool, the manual pages, the completion), then runs
# the README's steps as they are written: the quick
# start, the examples' build lines and those of examples/README.md
# (programs that run without LD_LIBRARY_PATH), man -k after mandb, the
# completion's XDG_DATA_DIRS, the library folder.
# The build installed and checked is INSTALL_BUILD (default build); the
# README's steps build and install the tree's build directory as they say,
# whatever BUILD (or a make command line's BUILD=) the caller has set.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${INSTALL_BUILD:-build}
jobs=${JOBS:-2}
[ -f "$build/CMakeCache.txt" ] || make build BUILD="$build"
cmake --build "$build" -j "$jobs"
# bash-completion, to load the completion as it does, and man-db
# (.ci/packages.list).
sh cmake/install-deps.sh .ci/packages.list

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
# The tree, checked as every installed tree is (cmake/check-install.sh), with
# the library in the folder CMake chose when it configured the build,
# whatever --prefix the install is given (lib/x86_64-linux-gnu, the
# multiarch folder, for a build configured for /usr), and the build's
# version.
configured_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
. "$build/velmar-facts.sh"
version=$VELMAR_VERSION
[ -n "$configured_libdir" ] && [ -n "$version" ] || fail "$build is not a configured build"
bash cmake/check-install.sh --layout prefix --libdir "$configured_libdir" --version "$version" "$prefix"
if multiarch=$(gcc -print-multiarch 2>/dev/null) && [ -n "$multiarch" ]; then
  cmake -S . -B "$work/usr-tree" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
  [ "$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/usr-tree/CMakeCache.txt")" = "lib/$multiarch" ] ||
    fail "a build configured for /usr does not put the library into lib/$multiarch"
  rm -rf "$work/usr-tree"
fi

# The README's steps as written, with a home of its own: the quick start
# (the install, draw.c, the commands that build and run it, the examples'
# build lines) and the completion's XDG_DATA_DIRS.
home=$work/home
quick=$work/quick
mkdir -p "$home" "$quick"
# readme_blocks SECTION DIR [FILE]: the code blocks of the section
# "## SECTION..." of FILE (the README) as DIR/block1.sh, DIR/block2.c, ...
# (by their language).
readme_blocks() {
  mkdir -p "$2"
  awk -v dir="$2" -v section="$1" '
    /^## / { inside = (index($0, "## " section) == 1) }
    inside && /^```/ {
      if (open) { open = 0; close(file); next }
      open = 1; n++; file = dir "/block" n "." substr($0, 4); next
    }
    inside && open { print > file }
  ' "${3:-README.md}"
}
readme_blocks "Quick start" "$quick"
[ -f "$quick/block1.sh" ] && [ -f "$quick/block2.c" ] && [ -f "$quick/block3.sh" ] && [ -f "$quick/block4.sh" ] ||
  fail "the README's quick start is not an install, a C program, the commands to run it and the examples' build"
# make takes BUILD from the environment and from a calling make's
# MAKEFLAGS: neither may move the README's build elsewhere.
env -u BUILD -u MAKEFLAGS -u MFLAGS -u MAKELEVEL HOME="$home" bash -euo pipefail "$quick/block1.sh" >/dev/null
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

# The examples' own README: its Linux lines, with the prefix for its
# placeholder, in a copy of the installed examples, give programs that run
# with no LD_LIBRARY_PATH.
readme_blocks "Linux" "$work/examples-readme" examples/README.md
[ -f "$work/examples-readme/block1.sh" ] || fail "examples/README.md has no Linux build lines"
cp -r "$prefix/share/doc/VelmarIO/examples" "$work/examples-readme/tree"
sed "s|/where/VelmarIO/is|$prefix|g" "$work/examples-readme/block1.sh" >"$work/examples-readme/tree/build.sh"
(cd "$work/examples-readme/tree" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH -u CMAKE_PREFIX_PATH bash -euo pipefail build.sh) \
  >"$work/examples-readme.out" 2>&1 || { cat "$work/examples-readme.out"; fail "examples/README.md's Linux lines fail"; }
for program in "$work/examples-readme/tree/counter_draw" "$work/examples-readme/tree/out/counter_draw"; do
  env -u LD_LIBRARY_PATH "$program" "$work/examples-readme/counter" 1 >/dev/null ||
    fail "$program, built as examples/README.md says, does not run"
done
echo "examples/README.md's Linux lines give programs that run as they are"

# The pages of a prefix: man finds them through MANPATH, man -k only once
# mandb has made the prefix's whatis database, as the README says.
man_k() { env MANPATH="$prefix/share/man:" man -k "$1" 2>/dev/null || true; }
[[ $(man_k PRM_File_Open) != *"PRM_File_Open (3)"* ]] || fail "man -k finds the prefix's pages without mandb: the check proves nothing"
mandb -q "$prefix/share/man"
[[ $(man_k PRM_File_Open) == *"PRM_File_Open (3)"* ]] || fail "man -k does not find PRM_File_Open after mandb -q PREFIX/share/man"
echo "man -k finds the prefix's pages after mandb, as the README says"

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
