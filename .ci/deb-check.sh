#!/usr/bin/env bash
# The Debian packages that `make package` wrote into build/packages, tried on
# this machine as a user of apt would (CI runs it in a fresh Debian root,
# after `make package`): the .changes file lists the source package, the
# three packages, their -dbgsym packages and the .buildinfo; lintian
# --pedantic finds no warning in any of them (overrides say why); apt-get installs
# them with what they depend on; the examples, installed with the
# development package, build with pkg-config and with find_package(VelmarIO)
# and run against the installed library; velmario demo runs; man shows the
# section 1 and 3 pages; bash-completion loads the tool's completion on
# demand; apt-get purge takes everything out again.  Needs root: it
# installs into this system (and removes what it installed when it ends).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BUILD:-build}/packages
fail() { echo "deb check: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root: it installs the packages into this system"
shopt -s nullglob
arch=$(dpkg --print-architecture)
debs=()
for deb in "$out"/*_"$arch".deb; do
  case $deb in *-dbgsym_*) ;; *) debs+=("$deb") ;; esac
done
[ ${#debs[@]} -gt 0 ] || fail "no packages for $arch in $out: run make package first"
changes=("$out"/velmario_*_"$arch".changes)
[ ${#changes[@]} = 1 ] || fail "not one .changes file for $arch in $out: ${changes[*]}"
sh cmake/install-deps.sh cmake/deb/packages.list cmake/deb/check.list cmake/packages/tool.list
for program in lintian man pkg-config cc cmake; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is missing (cmake/deb/check.list)"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=/usr/lib/$multiarch
packages="libvelmario-v20-2 libvelmario-v20-dev velmario"
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
[ "$names" = "libvelmario-v20-2 libvelmario-v20-dev velmario " ] || fail "the packages are $names, not $packages"
field() { dpkg-deb -f "$out/$1"_*_"$arch".deb "$2"; }
# What dpkg-shlibdeps worked out: the C run-time for the library, and the
# C++ run-time exactly when the library links it (its code calls nothing of
# it today); the library (from its symbols file) for the tool.
depends=$(field libvelmario-v20-2 Depends)
[[ $depends == *'libc6 (>= '* ]] || fail "the library package does not depend on libc6: $depends"
unpacked=$(mktemp -d)
dpkg-deb -x "$out"/libvelmario-v20-2_*_"$arch".deb "$unpacked"
needed=$(readelf -d "$unpacked$libdir"/libVelmarIO_v20.so.2.*)
rm -rf "$unpacked"
if [[ $needed == *'[libstdc++.so.6]'* ]]; then
  [[ $depends == *'libstdc++6 (>= '* ]] || fail "the library links libstdc++ but its package does not depend on libstdc++6: $depends"
else
  [[ $depends != *libstdc++6* ]] || fail "the library package depends on libstdc++6, which the library does not link: $depends"
fi
depends=$(field velmario Depends)
[[ $depends == *'libvelmario-v20-2 (>= 2.0.0)'* ]] || fail "velmario does not depend on the library package: $depends"
version=$(field libvelmario-v20-2 Version)
depends=$(field libvelmario-v20-dev Depends)
[[ $depends == *"libvelmario-v20-2 (= $version)"* ]] ||
  fail "the development package does not depend on the library of its own version: $depends"
# The library and its development files install beside those of other
# architectures; the tool stands for any architecture's.
for entry in libvelmario-v20-2=same libvelmario-v20-dev=same velmario=foreign; do
  [ "$(field "${entry%=*}" Multi-Arch)" = "${entry#*=}" ] || fail "${entry%=*} is not Multi-Arch: ${entry#*=}"
done
# Everything that belongs to the upload is beside the packages and listed in
# the .changes file: source, packages, -dbgsym packages, .buildinfo.
listed=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "${changes[0]}")
upstream=${version%-*}
upstream=${upstream#*:}
for f in "velmario_$version.dsc" "velmario_$upstream.orig.tar.xz" "velmario_$version.debian.tar.xz" \
         "velmario_${version}_$arch.buildinfo" "libvelmario-v20-2-dbgsym_${version}_$arch.deb" \
         "velmario-dbgsym_${version}_$arch.deb" "${debs[@]##*/}"; do
  [[ $'\n'$listed$'\n' == *$'\n'$f$'\n'* ]] || fail "$f is not in ${changes[0]##*/}"
  [ -f "$out/$f" ] || fail "$f is not beside ${changes[0]##*/}"
done

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    # shellcheck disable=SC2086 # one word a package
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $packages >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
# Errors fail the check; its warnings and notes are shown.
status=0
lintian --pedantic --fail-on error,warning --display-level '>=info' --show-overrides "${changes[0]}" >"$work/lintian" 2>&1 ||
  status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $status = 0 ] || fail "lintian reports warnings or errors (or could not run: $status)"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; return 1; }; }

echo "== apt-get install ${debs[*]}"
installed=1
# shellcheck disable=SC2046 # one word a file
apt_get install -y $(readlink -f "${debs[@]}") || fail "apt-get could not install the packages"
for package in $packages; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "$package is not installed"
done
for f in "$libdir/libVelmarIO_v20.so.2" "$libdir/libVelmarIO_v20.so" /usr/include/velmar_io.h /usr/include/velmar_io.hpp \
         "$libdir/pkgconfig/velmario.pc" "$libdir/cmake/VelmarIO/VelmarIOConfig.cmake" /usr/bin/velmario \
         /usr/share/man/man1/velmario.1.gz /usr/share/man/man3/PRM_HexToBin.3.gz \
         /usr/share/bash-completion/completions/velmario /usr/share/doc/libvelmario-v20-dev/examples/counter_draw.c; do
  [ -e "$f" ] || fail "$f was not installed (dpkg path-exclude rules in /etc/dpkg/dpkg.cfg.d?)"
done
# Each package's documents in a folder of its own name: the copyright, the
# Debian changelog and the project's changelog, compressed, and the README
# with the development package and the tool.
for package in $packages; do
  for f in copyright changelog.Debian.gz changelog.gz; do
    [ -f "/usr/share/doc/$package/$f" ] || fail "/usr/share/doc/$package/$f is missing"
  done
done
for package in libvelmario-v20-dev velmario; do
  [ -f "/usr/share/doc/$package/README.md.gz" ] || fail "/usr/share/doc/$package/README.md.gz is missing"
done
[ ! -e /usr/share/doc/VelmarIO ] || fail "/usr/share/doc/VelmarIO is installed: documents go to /usr/share/doc/<package>"
# The -dbgsym packages hold the debugging information of the installed
# library and tool, found by build ID.
for entry in libvelmario-v20-2-dbgsym="$libdir/libVelmarIO_v20.so.2" velmario-dbgsym=/usr/bin/velmario; do
  notes=$(readelf -n "${entry#*=}")
  id=$(sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p' <<<"$notes")
  [ -n "$id" ] || fail "${entry#*=} has no build ID"
  contents=$(dpkg-deb -c "$out/${entry%%=*}_${version}_$arch.deb")
  [[ $contents == *"./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]] ||
    fail "${entry%%=*} does not hold the debugging information of ${entry#*=} (build ID $id)"
done
cache=$(ldconfig -p)
[[ $cache =~ libVelmarIO_v20\.so\.2\ [^$'\n']*=\>\ (/usr)?/lib/$multiarch/libVelmarIO_v20\.so\.2($'\n'|$) ]] ||
  fail "the loader's cache does not know libVelmarIO_v20.so.2 (the ldconfig trigger)"
# The symbols file names exactly what the library exports.
dpkg-deb --ctrl-tarfile "$out/libvelmario-v20-2_${version}_$arch.deb" >"$work/control.tar"
tar -xOf "$work/control.tar" ./symbols | sed -n 's/^ \([^@ ]*\)@Base [^ ]*$/\1/p' | sort >"$work/symbols"
nm -D --defined-only "$libdir/libVelmarIO_v20.so.2" | awk '{ print $3 }' | sort >"$work/exported"
if [ ! -s "$work/exported" ] || ! cmp -s "$work/symbols" "$work/exported"; then
  diff "$work/symbols" "$work/exported" || true
  fail "the symbols file does not name what the library exports"
fi

# The examples as a caller gets them, built outside the project with
# nothing but the system's search paths.
runs_from_system() {
  local loads dynamic
  loads=$(ldd "$1")
  [[ $loads =~ libVelmarIO_v20\.so\.2\ =\>\ (/usr)?/lib/$multiarch/libVelmarIO_v20\.so\.2\  ]] ||
    fail "$1 does not load $libdir/libVelmarIO_v20.so.2"
  dynamic=$(readelf -d "$1")
  [[ ! $dynamic =~ R(UN)?PATH ]] || fail "$1 has a run path"
}
# velmario.pc names /usr itself, so pkg-config leaves the system's folders out.
flags=$(env -u PKG_CONFIG_PATH pkg-config --cflags --libs velmario | xargs)
[ "$flags" = -lVelmarIO_v20 ] || fail "pkg-config gives \"$flags\" for velmario, not -lVelmarIO_v20 alone"
cp -r /usr/share/doc/libvelmario-v20-dev/examples "$work/examples"
mkdir -p "$work/pkg-config"
for example in echo_server echo_client counter_draw; do
  # shellcheck disable=SC2046 # pkg-config's flags are words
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
# The installed tool has no run path either (the build tree's is dropped).
runs_from_system /usr/bin/velmario
(cd "$work" && env -u LD_LIBRARY_PATH velmario demo) >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "velmario demo fails"; }
echo "velmario demo ran"
for page in "3 PRM_HexToBin" "3 velmario" "1 velmario"; do
  # shellcheck disable=SC2086 # the section and the name are two words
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

echo "== apt-get purge"
# shellcheck disable=SC2086 # one word a package
apt_get purge -y $packages || fail "apt-get could not purge the packages"
installed=0
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in "" | *not-installed) ;; *) fail "$package is still $status" ;; esac
done
for f in "$libdir/libVelmarIO_v20.so.2" "$libdir/libVelmarIO_v20.so" /usr/include/velmar_io.h "$libdir/pkgconfig/velmario.pc" \
         "$libdir/cmake/VelmarIO" /usr/bin/velmario /usr/share/man/man3/PRM_HexToBin.3.gz /usr/share/doc/libvelmario-v20-2 \
         /usr/share/doc/libvelmario-v20-dev /usr/share/doc/velmario \
         /usr/share/bash-completion/completions/velmario; do
  [ ! -e "$f" ] || fail "$f is left after apt-get purge"
done
cache=$(ldconfig -p)
[[ $cache != *libVelmarIO_v20* ]] || fail "the loader's cache still names libVelmarIO_v20 after apt-get purge"
echo "the Debian packages install, serve both kinds of caller, run the tool, show the manual and go again"
