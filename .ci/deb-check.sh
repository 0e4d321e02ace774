#!/usr/bin/env bash
# The Debian packages that `make package` wrote into build/packages, tried on
# this machine as a user of apt would (CI runs it in a fresh Debian root,
# after `make package`): the .changes file lists the source package, the
# three packages, their -dbgsym packages and the .buildinfo; their relations
# (dependencies, Multi-Arch); lintian --pedantic finds no warning in any of
# them (overrides say why); apt-get installs them with what they depend on;
# the installed tree passes the check of every installed tree
# (cmake/check-install.sh --layout debian: the library, headers, CMake
# package, velmario.pc, the examples built both ways and run with no run
# path, the tool and velmario demo, the manual pages through man, the
# completion loaded by bash-completion, each package's documents); the
# -dbgsym packages, the loader's cache and the symbols file match what was
# installed; apt-get purge takes everything out again; the autopkgtest
# suite (debian/tests) passes with autopkgtest's null runner on this
# machine, from the .dsc and the packages.  Before any of it: the .dsc names
# the suite (Testsuite) and debian/ is as wrap-and-sort -ast leaves it.
# .ci/deb-names.sh checks the lengths of the file names.  Needs root: it installs into this system (and removes what
# it installed when it ends).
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
for program in lintian man pkg-config cc cmake autopkgtest wrap-and-sort; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is missing (cmake/deb/check.list)"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=/usr/lib/$multiarch
packages="libvelmario-v20-2 libvelmario-v20-dev velmario"
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
[ "$names" = "libvelmario-v20-2 libvelmario-v20-dev velmario " ] || fail "the packages are $names, not $packages"
field() { dpkg-deb -f "$out/$1"_*_"$arch".deb "$2"; }
# The version of the packages, and of the library: the upstream version
# without a snapshot's suffix (2.0.0 of 2.0.0+git352.2f0da89 or 2.0.0~git352.2f0da89);
# its major number is the SONAME's.
version=$(field libvelmario-v20-2 Version)
upstream=${version%-*}
upstream=${upstream#*:}
library_version=${upstream%%[+~]*}
major=${library_version%%.*}
# What dpkg-shlibdeps worked out: the C run-time for the library, and the
# C++ run-time exactly when the library links it (its code calls nothing of
# it today); the library (from its symbols file) for the tool.
depends=$(field libvelmario-v20-2 Depends)
[[ $depends == *'libc6 (>= '* ]] || fail "the library package does not depend on libc6: $depends"
unpacked=$(mktemp -d)
dpkg-deb -x "$out"/libvelmario-v20-2_*_"$arch".deb "$unpacked"
needed=$(readelf -d "$unpacked$libdir/libVelmarIO_v20.so.$major".*)
rm -rf "$unpacked"
if [[ $needed == *'[libstdc++.so.6]'* ]]; then
  [[ $depends == *'libstdc++6 (>= '* ]] || fail "the library links libstdc++ but its package does not depend on libstdc++6: $depends"
else
  [[ $depends != *libstdc++6* ]] || fail "the library package depends on libstdc++6, which the library does not link: $depends"
fi
# The tool's on the library: the version that added the newest symbol, as
# the shlibs file says (debian/rules).
newest=$(sed -n 's/^ [^ ]*@[^ ]* \([^ ]*\).*/\1/p' debian/libvelmario-v20-2.symbols | sort -V)
newest=${newest##*$'\n'}
depends=$(field velmario Depends)
[[ $depends == *"libvelmario-v20-2 (>= $newest)"* ]] || fail "velmario does not depend on the library package (>= $newest): $depends"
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
for f in "velmario_$version.dsc" "velmario_$upstream.orig.tar.xz" "velmario_$version.debian.tar.xz" \
         "velmario_${version}_$arch.buildinfo" "libvelmario-v20-2-dbgsym_${version}_$arch.deb" \
         "velmario-dbgsym_${version}_$arch.deb" "${debs[@]##*/}"; do
  [[ $'\n'$listed$'\n' == *$'\n'$f$'\n'* ]] || fail "$f is not in ${changes[0]##*/}"
  [ -f "$out/$f" ] || fail "$f is not beside ${changes[0]##*/}"
done

# The source package declares its autopkgtest suite.
dsc=$out/velmario_$version.dsc
grep -qx 'Testsuite: autopkgtest' "$dsc" || fail "${dsc##*/} has no \"Testsuite: autopkgtest\" field"
# debian/ is kept as wrap-and-sort -ast writes it.
unsorted=$(wrap-and-sort -ast --dry-run -d debian)
[ -z "$unsorted" ] || fail "debian/ is not as wrap-and-sort -ast leaves it: $unsorted"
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
bash cmake/check-install.sh --layout debian --version "$library_version" / ||
  fail "the installed packages fail the install check (dpkg path-exclude rules in /etc/dpkg/dpkg.cfg.d?)"
# The installed tool names the packages' version, the commit's for a snapshot.
tool_version=$(velmario --version)
[ "${tool_version%%$'\n'*}" = "velmario $version" ] ||
  fail "velmario --version says \"${tool_version%%$'\n'*}\", not \"velmario $version\""
# The -dbgsym packages hold the debugging information of the installed
# library and tool, found by build ID.
for entry in libvelmario-v20-2-dbgsym="$libdir/libVelmarIO_v20.so.$major" velmario-dbgsym=/usr/bin/velmario; do
  notes=$(readelf -n "${entry#*=}")
  id=$(sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p' <<<"$notes")
  [ -n "$id" ] || fail "${entry#*=} has no build ID"
  contents=$(dpkg-deb -c "$out/${entry%%=*}_${version}_$arch.deb")
  [[ $contents == *"./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]] ||
    fail "${entry%%=*} does not hold the debugging information of ${entry#*=} (build ID $id)"
done
cache=$(ldconfig -p)
[[ $cache =~ libVelmarIO_v20\.so\.$major\ [^$'\n']*=\>\ (/usr)?/lib/$multiarch/libVelmarIO_v20\.so\.$major($'\n'|$) ]] ||
  fail "the loader's cache does not know libVelmarIO_v20.so.$major (the ldconfig trigger)"
# The symbols file names exactly what the library exports, each name with
# its version (NAME@@NODE by nm, the node itself NODE@NODE, unversioned @Base).
dpkg-deb --ctrl-tarfile "$out/libvelmario-v20-2_${version}_$arch.deb" >"$work/control.tar"
tar -xOf "$work/control.tar" ./symbols | sed -n 's/^ \([^ ]*@[^ ]*\) [^ ]*$/\1/p' | sort >"$work/symbols"
nm -D --defined-only "$libdir/libVelmarIO_v20.so.$major" |
  awk '{ n = $3; if (n !~ /@/) n = n "@" ($2 == "A" ? n : "Base"); sub(/@@/, "@", n); print n }' |
  sort >"$work/exported"
if [ ! -s "$work/exported" ] || ! cmp -s "$work/symbols" "$work/exported"; then
  diff "$work/symbols" "$work/exported" || true
  fail "the symbols file does not name what the library exports"
fi

echo "== apt-get purge"
# shellcheck disable=SC2086 # one word a package
apt_get purge -y $packages || fail "apt-get could not purge the packages"
installed=0
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case $status in "" | *not-installed) ;; *) fail "$package is still $status" ;; esac
done
for f in "$libdir/libVelmarIO_v20.so.$major" "$libdir/libVelmarIO_v20.so" /usr/include/velmar_io.h "$libdir/pkgconfig/velmario.pc" \
         "$libdir/cmake/VelmarIO" /usr/bin/velmario /usr/share/man/man3/PRM_HexToBin.3.gz /usr/share/doc/libvelmario-v20-2 \
         /usr/share/doc/libvelmario-v20-dev /usr/share/doc/velmario \
         /usr/share/bash-completion/completions/velmario; do
  [ ! -e "$f" ] || fail "$f is left after apt-get purge"
done
cache=$(ldconfig -p)
[[ $cache != *libVelmarIO_v20* ]] || fail "the loader's cache still names libVelmarIO_v20 after apt-get purge"
echo "== autopkgtest (null runner)"
# The suite runs from the unpacked .dsc against the packages, which
# autopkgtest installs with the tests' Depends; it leaves them installed.
installed=1
status=0
# shellcheck disable=SC2046 # one word a file
autopkgtest --output-dir "$work/autopkgtest" "$(readlink -f "$dsc")" $(readlink -f "${debs[@]}") -- null \
  >"$work/autopkgtest.log" 2>&1 || status=$?
sed -n '/^callers\|^examples\|^tool/p' "$work/autopkgtest/summary" 2>/dev/null || true
if [ $status != 0 ]; then
  cat "$work/autopkgtest.log"
  fail "autopkgtest fails ($status)"
fi
# shellcheck disable=SC2086 # one word a package
apt_get purge -y $packages || fail "apt-get could not purge the packages after autopkgtest"
installed=0
echo "the Debian packages install, serve both kinds of caller, run the tool, show the manual and go again; autopkgtest passes"
