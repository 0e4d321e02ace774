#!/usr/bin/env bash
# The Debian packages that `make package` wrote into build/packages, tried on
# this machine as a user of apt would (CI runs it in a fresh Debian root,
# after `make package`): lintian finds no error in them; apt-get installs
# them with what they depend on; the examples, installed with the
# development package, build with pkg-config and with find_package(VelmarIO)
# and run against the installed library; velmario demo runs; man shows the
# section 1 and 3 pages; bash-completion loads the tool's completion on
# demand; apt-get remove takes everything out again.  Needs root: it
# installs into this system (and removes what it installed when it ends).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BUILD:-build}/packages
fail() { echo "deb check: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root: it installs the packages into this system"
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} -gt 0 ] || fail "no packages in $out: run make package first"
sh cmake/install-deps.sh cmake/deb/packages.list cmake/packages/tool.list
for program in lintian man pkg-config cc cmake; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is missing (cmake/deb/packages.list)"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=/usr/lib/$multiarch
packages="libvelmario-v20-2 libvelmario-v20-dev velmario"
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
[ "$names" = "libvelmario-v20-2 libvelmario-v20-dev velmario " ] || fail "the packages are $names, not $packages"
field() { dpkg-deb -f "$out/$1"_*.deb "$2"; }
# What dpkg-shlibdeps worked out: the C and C++ run-time for the library,
# the library (from its symbols file) for the tool.
field libvelmario-v20-2 Depends | grep -q 'libc6 (>= ' || fail "the library package does not depend on libc6"
field libvelmario-v20-2 Depends | grep -q 'libstdc++6 (>= ' || fail "the library package does not depend on libstdc++6"
field velmario Depends | grep -q 'libvelmario-v20-2 (>= 2\.0\.0)' || fail "velmario does not depend on the library package"
version=$(field libvelmario-v20-2 Version)
field libvelmario-v20-dev Depends | grep -qF "libvelmario-v20-2 (= $version)" ||
  fail "the development package does not depend on the library of its own version"

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $packages >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
# Errors fail the check; its warnings and notes are shown.
status=0
lintian --fail-on error --display-level '>=info' "${debs[@]}" >"$work/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $status = 0 ] || fail "lintian reports errors (or could not run: $status)"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }; }

echo "== apt-get install ./$out/*.deb"
installed=1
# shellcheck disable=SC2046
apt_get install -y $(readlink -f "${debs[@]}") || fail "apt-get could not install the packages"
for package in $packages; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "$package is not installed"
done
for f in "$libdir/libVelmarIO_v20.so.2" "$libdir/libVelmarIO_v20.so" /usr/include/velmar_io.h /usr/include/velmar_io.hpp \
         "$libdir/pkgconfig/velmario.pc" "$libdir/cmake/VelmarIO/VelmarIOConfig.cmake" /usr/bin/velmario \
         /usr/share/man/man1/velmario.1.gz /usr/share/man/man3/PRM_HexToBin.3.gz \
         /usr/share/bash-completion/completions/velmario /usr/share/doc/VelmarIO/examples/counter_draw.c; do
  [ -e "$f" ] || fail "$f was not installed (dpkg path-exclude rules in /etc/dpkg/dpkg.cfg.d?)"
done
ldconfig -p | grep -Eq "libVelmarIO_v20\.so\.2 .*=> (/usr)?/lib/$multiarch/libVelmarIO_v20\.so\.2$" ||
  fail "the loader's cache does not know libVelmarIO_v20.so.2 (the ldconfig trigger)"
# The symbols file names exactly what the library exports.
dpkg-deb --ctrl-tarfile "$out"/libvelmario-v20-2_*.deb | tar -xO ./symbols |
  sed -n 's/^ \([^@ ]*\)@Base 2\.0\.0$/\1/p' | sort >"$work/symbols"
nm -D --defined-only "$libdir/libVelmarIO_v20.so.2" | awk '{ print $3 }' | sort >"$work/exported"
[ -s "$work/exported" ] && cmp -s "$work/symbols" "$work/exported" ||
  { diff "$work/symbols" "$work/exported" || true; fail "the symbols file does not name what the library exports"; }

# The examples as a caller gets them, built outside the project with
# nothing but the system's search paths.
runs_from_system() {
  ldd "$1" | grep -Eq "libVelmarIO_v20\.so\.2 => (/usr)?/lib/$multiarch/libVelmarIO_v20\.so\.2 " ||
    fail "$1 does not load $libdir/libVelmarIO_v20.so.2"
  ! readelf -d "$1" | grep -Eq 'R(UN)?PATH' || fail "$1 has a run path"
}
# velmario.pc names /usr itself, so pkg-config leaves the system's folders out.
flags=$(env -u PKG_CONFIG_PATH pkg-config --cflags --libs velmario | xargs)
[ "$flags" = -lVelmarIO_v20 ] || fail "pkg-config gives \"$flags\" for velmario, not -lVelmarIO_v20 alone"
cp -r /usr/share/doc/VelmarIO/examples "$work/examples"
mkdir -p "$work/pkg-config"
for example in echo_server echo_client counter_draw; do
  # shellcheck disable=SC2046
  env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config/$example" \
    "$work/examples/$example.c" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs velmario) ||
    fail "$example does not build with pkg-config"
  runs_from_system "$work/pkg-config/$example"
done
env -u LD_LIBRARY_PATH sh examples/run-examples.sh "$work/pkg-config" 50 "pkg-config" || fail "the examples built with pkg-config fail"
env -u CMAKE_PREFIX_PATH cmake -S "$work/examples" -B "$work/cmake" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null ||
  fail "find_package(VelmarIO) does not find the installed package"
cmake --build "$work/cmake" >/dev/null || fail "the examples do not build with find_package(VelmarIO)"
runs_from_system "$work/cmake/counter_draw"
env -u LD_LIBRARY_PATH sh examples/run-examples.sh "$work/cmake" 50 "find_package" || fail "the examples built with find_package fail"

[ "$(command -v velmario)" = /usr/bin/velmario ] || fail "velmario is not /usr/bin/velmario"
(cd "$work" && env -u LD_LIBRARY_PATH velmario demo) >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "velmario demo fails"; }
echo "velmario demo ran"
for page in "3 PRM_HexToBin" "3 velmario" "1 velmario"; do
  # shellcheck disable=SC2086
  MANPAGER=cat MANWIDTH=80 man $page >"$work/page" 2>&1 || { cat "$work/page"; fail "man $page fails"; }
  grep -q "${page#* }" "$work/page" || fail "man $page does not show its page"
done
echo "man shows velmario(1), velmario(3) and PRM_HexToBin(3)"
if ! bash --norc -c '. /usr/share/bash-completion/bash_completion && __load_completion velmario && complete -p velmario' \
       >"$work/completion" 2>&1 || ! grep -q '_velmario velmario' "$work/completion"; then
  cat "$work/completion"
  fail "bash-completion does not load the completion of velmario"
fi
echo "bash-completion loads the completion of velmario on demand"

echo "== apt-get remove"
# shellcheck disable=SC2086
apt_get remove -y $packages || fail "apt-get could not remove the packages"
installed=0
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in "" | *not-installed | *config-files) ;; *) fail "$package is still $status" ;; esac
done
for f in "$libdir/libVelmarIO_v20.so.2" "$libdir/libVelmarIO_v20.so" /usr/include/velmar_io.h "$libdir/pkgconfig/velmario.pc" \
         "$libdir/cmake/VelmarIO" /usr/bin/velmario /usr/share/man/man3/PRM_HexToBin.3.gz /usr/share/doc/VelmarIO \
         /usr/share/bash-completion/completions/velmario; do
  [ ! -e "$f" ] || fail "$f is left after apt-get remove"
done
! ldconfig -p | grep -q libVelmarIO_v20 || fail "the loader's cache still names libVelmarIO_v20 after apt-get remove"
echo "the Debian packages install, serve both kinds of caller, run the tool, show the manual and go again"
