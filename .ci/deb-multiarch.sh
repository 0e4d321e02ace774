#!/usr/bin/env bash
# The library and development packages of two architectures side by side:
# the native packages in build/packages and those of FOREIGN (default i386)
# in build-FOREIGN/packages (`make package DEB_HOST_ARCH=FOREIGN
# BUILD=build-FOREIGN`) install together with apt-get, the loader's cache
# names both libraries, a program of each architecture loads its own, and
# purging either architecture's packages leaves the other's working.  Needs
# root (CI runs it in a fresh root, .ci/stages/16-deb.sh).  When it ends it
# purges exactly what it installed, the packages of both architectures and
# what apt-get brought in for them (libc6:FOREIGN and the like), and nothing
# that was there before; after a successful run that purge must succeed and
# leave the package list as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
foreign=${1:-i386}
fail() { echo "multiarch check: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root: it installs the packages into this system"
native=$(dpkg --print-architecture)
native_dir=${BUILD:-build}/packages
foreign_dir=build-$foreign/packages
shopt -s nullglob
pick() { local f=("$1"/"$2"_*_"$3".deb); [ ${#f[@]} = 1 ] || fail "not one $2 package for $3 in $1"; readlink -f "${f[0]}"; }
native_debs=("$(pick "$native_dir" libvelmario-v20-2 "$native")" "$(pick "$native_dir" libvelmario-v20-dev "$native")"
             "$(pick "$native_dir" velmario "$native")")
foreign_debs=("$(pick "$foreign_dir" libvelmario-v20-2 "$foreign")" "$(pick "$foreign_dir" libvelmario-v20-dev "$foreign")")
native_multiarch=$(dpkg-architecture -a"$native" -qDEB_HOST_MULTIARCH 2>/dev/null)
foreign_multiarch=$(dpkg-architecture -a"$foreign" -qDEB_HOST_MULTIARCH 2>/dev/null)
foreign_gnu=$(dpkg-architecture -a"$foreign" -qDEB_HOST_GNU_TYPE 2>/dev/null)
command -v "$foreign_gnu-gcc" >/dev/null 2>&1 || fail "$foreign_gnu-gcc is missing (crossbuild-essential-$foreign)"

work=$(mktemp -d)
all="libvelmario-v20-2:$native libvelmario-v20-dev:$native velmario libvelmario-v20-2:$foreign libvelmario-v20-dev:$foreign"
# The installed packages, one a line, each with its architecture.
installed_list() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort
}
installed_list >"$work/before"
purge_added() {  # purges what is installed now and was not before
  installed_list >"$work/now"
  comm -13 "$work/before" "$work/now" >"$work/added"
  [ -s "$work/added" ] || return 0
  # shellcheck disable=SC2046 # one word a package
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q $(cat "$work/added") >"$work/purge.log" 2>&1
}
cleanup() {
  purge_added || true
  rm -rf "$work"
}
trap cleanup EXIT
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }; }
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

# A caller of each architecture, built against that architecture's
# development package: it prints the version of the library that runs.
cat >"$work/version.c" <<'C'
#include <stdio.h>
#include <velmar_io.h>
int main(void) { printf("%s\n", PRM_IO_GetVersion()); return 0; }
C
runs() {  # runs PROGRAM: it loads its library and gives the version
  local text
  text=$("$1") || fail "$1 does not run"
  [[ $text == 2.* ]] || fail "$1 gives \"$text\", not the library's version"
}

echo "== apt-get install: $native and $foreign side by side"
apt_get install -y "${native_debs[@]}" "${foreign_debs[@]}" || fail "apt-get could not install both architectures' packages"
for package in $all; do
  installed "$package" || fail "$package is not installed"
done
cache=$(ldconfig -p)
for multiarch in "$native_multiarch" "$foreign_multiarch"; do
  [[ $cache == *"=> /usr/lib/$multiarch/libVelmarIO_v20.so.2"* || $cache == *"=> /lib/$multiarch/libVelmarIO_v20.so.2"* ]] ||
    fail "the loader's cache does not name /usr/lib/$multiarch/libVelmarIO_v20.so.2"
done
cc -o "$work/version-$native" "$work/version.c" -lVelmarIO_v20 || fail "a $native caller does not build"
"$foreign_gnu-gcc" -o "$work/version-$foreign" "$work/version.c" -lVelmarIO_v20 || fail "a $foreign caller does not build"
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
[ "$(machine "$work/version-$native")" != "$(machine "$work/version-$foreign")" ] ||
  fail "the two callers are of one architecture"
runs "$work/version-$native"
runs "$work/version-$foreign"
(cd "$work" && velmario demo >demo.out 2>&1) || { cat "$work/demo.out"; fail "velmario demo fails beside the $foreign library"; }
echo "both libraries load: $native and $foreign callers run, velmario demo runs"

echo "== apt-get purge of the $foreign packages"
apt_get purge -y "libvelmario-v20-2:$foreign" "libvelmario-v20-dev:$foreign" || fail "apt-get could not purge the $foreign packages"
for package in "libvelmario-v20-2:$native" "libvelmario-v20-dev:$native" velmario; do
  installed "$package" || fail "$package went with the $foreign packages"
done
[ ! -e "/usr/lib/$foreign_multiarch/libVelmarIO_v20.so.2" ] || fail "the $foreign library is left after its purge"
[ -f /usr/include/velmar_io.h ] || fail "the header went with the $foreign development package"
runs "$work/version-$native"
(cd "$work" && velmario demo >demo.out 2>&1) || { cat "$work/demo.out"; fail "velmario demo fails after the $foreign purge"; }
echo "after the $foreign purge the $native library, header and tool work"

echo "== apt-get purge of the $native packages"
apt_get install -y "${foreign_debs[@]}" || fail "apt-get could not install the $foreign packages again"
apt_get purge -y "libvelmario-v20-2:$native" "libvelmario-v20-dev:$native" velmario ||
  fail "apt-get could not purge the $native packages"
for package in "libvelmario-v20-2:$foreign" "libvelmario-v20-dev:$foreign"; do
  installed "$package" || fail "$package went with the $native packages"
done
[ ! -e "/usr/lib/$native_multiarch/libVelmarIO_v20.so.2" ] || fail "the $native library is left after its purge"
[ -f /usr/include/velmar_io.h ] || fail "the header went with the $native development package"
runs "$work/version-$foreign"
"$foreign_gnu-gcc" -o "$work/again-$foreign" "$work/version.c" -lVelmarIO_v20 || fail "a $foreign caller does not build after the $native purge"
runs "$work/again-$foreign"
echo "after the $native purge the $foreign library and development files work"

echo "== apt-get purge of what the check installed"
purge_added || { cat "$work/purge.log"; fail "apt-get could not purge what the check installed"; }
installed_list >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
  diff "$work/before" "$work/after" || true
  fail "the installed packages differ from those before the check"
fi
echo "the $native and $foreign packages install side by side and go one without the other; all purged again"
