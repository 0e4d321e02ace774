#!/bin/sh
# Builds the Debian packages (debian/) as Debian builds them: a source
# package from a clean export of the commit, then the binary packages with
# dpkg-buildpackage, into OUTPUT with the .changes and .buildinfo files.
#
#   build.sh WORK OUTPUT JOBS
#   build.sh --version      prints the version a build of HEAD gets
#
# The version comes from the commit alone: debian/changelog's newest entry
# names the release the commit belongs to (X.Y.Z-R).  A commit tagged vX.Y.Z
# builds X.Y.Z-R.  Any other commit builds X.Y.Z+gitN.HASH-R when it comes
# after the release (the tag vX.Y.Z is among its ancestors, or CHANGELOG.md
# has an Unreleased section again), which sorts before the next release,
# and X.Y.Z~gitN.HASH-R when it does not (the release commit before its
# tag), which sorts below X.Y.Z-R.  N is the number of
# commits in the commit's history, so that every descendant sorts after its
# ancestors whatever their times; HASH is the commit's abbreviated hash.  A
# shallow clone does not know N and is refused (git fetch --unshallow).  The
# snapshot has an entry of its own put on top of debian/changelog in the
# export; SOURCE_DATE_EPOCH dates the files only.
#
# Settings (environment):
#   VELMAR_MAINTAINER    the Maintainer field and the snapshot entry's
#                        signature (default: DEBFULLNAME <DEBEMAIL> when both
#                        are set, else debian/control's)
#   VELMAR_DEB_HOST_ARCH build for another architecture (dpkg-buildpackage
#                        -a; the tests are then left out)
#   SOURCE_DATE_EPOCH    the time in the packages (default: the commit's)
#   DEB_BUILD_OPTIONS    as for dpkg-buildpackage (nocheck leaves the tests
#                        out; parallel=JOBS is added)
#
# The Build-Depends are installed with mk-build-deps when running as root;
# otherwise dpkg-checkbuilddeps names what is missing.
set -eu
only_version=0
if [ $# = 1 ] && [ "$1" = --version ]; then
  only_version=1
elif [ $# != 3 ]; then
  echo "usage: $0 WORK OUTPUT JOBS | $0 --version" >&2
  exit 2
else
  work=$1
  out=$2
  jobs=$3
fi
fail() { echo "make package: $*" >&2; exit 1; }
for program in git dpkg-buildpackage dpkg-parsechangelog xz; do
  command -v "$program" >/dev/null 2>&1 || fail "$program is missing (cmake/deb/packages.list)"
done
git rev-parse --verify -q HEAD >/dev/null || fail "not a git checkout: the packages are made from a commit"
top=$(git rev-parse --show-toplevel)
cd "$top"
# Permissions of everything written from here on, whatever the caller's.
umask 022

# ---- The version.
release=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${release%-*}
revision=${release##*-}
[ "$upstream" != "$release" ] || fail "debian/changelog's version $release has no Debian revision"
# CHANGELOG.md's newest release is debian/changelog's, on the same day.
heading=$(sed -n 's/^## \([0-9][^ ]*\) (\([0-9-]*\))$/\1 \2/p' CHANGELOG.md)
newest=${heading%%
*}
day=$(date -u -d "$(dpkg-parsechangelog -l debian/changelog -S Date)" +%Y-%m-%d)
[ "$newest" = "$upstream $day" ] ||
  fail "CHANGELOG.md's newest release is \"${newest:-none}\", debian/changelog's $upstream of $day: they must agree"
project=$(sed -n 's/^project(VelmarIO VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
tag=$(git tag --points-at HEAD --list 'v[0-9]*' | sort -V | tail -n 1)
commit=$(git rev-parse HEAD)
: "${SOURCE_DATE_EPOCH:=$(git log -1 --format=%ct HEAD)}"
export SOURCE_DATE_EPOCH
if [ -n "$tag" ]; then
  [ "$tag" = "v$upstream" ] || fail "the commit is tagged $tag, but debian/changelog's newest entry is $release"
  [ "$project" = "$upstream" ] || fail "the commit is tagged $tag, but CMakeLists.txt says version $project"
  if grep -q '^## Unreleased' CHANGELOG.md; then
    fail "the commit is tagged $tag, but CHANGELOG.md still has an Unreleased section"
  fi
  version=$release
  snapshot=0
else
  [ "$(git rev-parse --is-shallow-repository)" = false ] ||
    fail "a shallow clone does not know how many commits come before $commit: git fetch --unshallow"
  # After the release once its tag is an ancestor, or once CHANGELOG.md has
  # an Unreleased section again (which the release commit has not).
  after='~'
  if grep -q '^## Unreleased' CHANGELOG.md ||
     { git rev-parse --verify -q "refs/tags/v$upstream^{commit}" >/dev/null &&
       git merge-base --is-ancestor "refs/tags/v$upstream" HEAD; }; then
    after=+
  fi
  upstream=$upstream${after}git$(git rev-list --count HEAD).$(git rev-parse --short=7 HEAD)
  version=$upstream-$revision
  snapshot=1
fi
if [ $only_version = 1 ]; then
  echo "$version"
  exit 0
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "make package: note: the working tree has changes that are not committed; the packages are made from $commit only" >&2
fi

# ---- The source: a clean export of the commit, and the upstream tarball
# (the same export without debian/), made the same way every time.
mkdir -p "$work" "$out"
work=$(cd "$work" && pwd)
out=$(cd "$out" && pwd)
src=$work/velmario-$upstream
rm -rf "$work"/velmario-* "$work"/velmario_* "$work"/libvelmario-*
git archive --format=tar --prefix="velmario-$upstream/" HEAD -- . ':(exclude)debian' |
  xz -6 -T1 >"$work/velmario_$upstream.orig.tar.xz"
git archive --format=tar --prefix="velmario-$upstream/" HEAD | tar -xf - -C "$work"

maintainer=${VELMAR_MAINTAINER:-}
if [ -z "$maintainer" ] && [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  maintainer="$DEBFULLNAME <$DEBEMAIL>"
fi
if [ -n "$maintainer" ]; then
  case $maintainer in *'<'*@*'>') ;; *) fail "VELMAR_MAINTAINER \"$maintainer\" is not \"Name <address>\"" ;; esac
  awk -v m="$maintainer" '/^Maintainer:/ { print "Maintainer: " m; next } { print }' \
    "$src/debian/control" >"$src/debian/control.new"
  mv "$src/debian/control.new" "$src/debian/control"
else
  maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
fi
if [ $snapshot = 1 ]; then
  # The entry is dated at SOURCE_DATE_EPOCH, but later than the release's
  # entry below it (a commit of the same second, an earlier
  # SOURCE_DATE_EPOCH).
  stamp=$SOURCE_DATE_EPOCH
  previous=$(date -u -d "$(dpkg-parsechangelog -l debian/changelog -S Date)" +%s)
  [ "$stamp" -gt "$previous" ] || stamp=$((previous + 1))
  {
    echo "velmario ($version) unstable; urgency=medium"
    echo
    if [ "$after" = + ]; then
      echo "  * Snapshot after $release, of commit"
      echo "    $commit;"
      echo "    CHANGELOG.md's Unreleased section says what it adds."
    else
      echo "  * Snapshot before $release, of commit"
      echo "    $commit;"
      echo "    CHANGELOG.md's ${release%-*} section says what it holds."
    fi
    echo
    echo " -- $maintainer  $(date -u -R -d "@$stamp")"
    echo
    cat "$src/debian/changelog"
  } >"$src/debian/changelog.new"
  mv "$src/debian/changelog.new" "$src/debian/changelog"
fi

# The newest entry's signer, when another than the Maintainer, is one of
# the Uploaders (the entry is then not taken for another's upload).
signer=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Maintainer)
if [ "$signer" != "$maintainer" ]; then
  awk -v u="$signer" '{ print } /^Maintainer:/ && !done { print "Uploaders: " u; done = 1 }' \
    "$src/debian/control" >"$src/debian/control.new"
  mv "$src/debian/control.new" "$src/debian/control"
fi

# ---- The Build-Depends.
host=${VELMAR_DEB_HOST_ARCH:-}
build_arch=$(dpkg-architecture -qDEB_BUILD_ARCH)
set --
options="${DEB_BUILD_OPTIONS:-}"
if [ -n "$host" ] && [ "$host" != "$build_arch" ]; then
  set -- -a"$host"
  # Programs of another architecture are not run here: no tests.
  export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck cross"
  options="$options nocheck"
fi
case " $options " in *" nocheck "*) export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" ;; esac
DEB_BUILD_OPTIONS=$(echo "$options parallel=$jobs" | xargs)
export DEB_BUILD_OPTIONS
profiles=$(echo "${DEB_BUILD_PROFILES:-}" | tr ' ' '\n' | sort -u | xargs)
if [ -n "$profiles" ]; then
  DEB_BUILD_PROFILES=$profiles
  export DEB_BUILD_PROFILES
fi
if [ $# -gt 0 ]; then
  # A cross build: the host architecture's package lists, the cross
  # compilers (crossbuild-essential, which dpkg-checkbuilddeps does not ask
  # for) and the host's C and C++ run-time libraries, where dpkg-shlibdeps
  # finds the packages the binaries depend on.
  gnu=$(dpkg-architecture -a"$host" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  if ! command -v "$gnu-g++" >/dev/null 2>&1; then
    [ "$(id -u)" = 0 ] || fail "$gnu-g++ is missing: as root, apt-get install crossbuild-essential-$host"
    case " $(dpkg --print-foreign-architectures | xargs) " in
      *" $host "*) ;;
      *) dpkg --add-architecture "$host" ;;
    esac
    echo "make package: installing crossbuild-essential-$host and the $host run-time libraries"
    if ! { DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update &&
           DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
             install "crossbuild-essential-$host" "libc6:$host" "libgcc-s1:$host" "libstdc++6:$host"
       } >"$work/build-deps.log" 2>&1; then
      cat "$work/build-deps.log"
      fail "crossbuild-essential-$host and the $host run-time libraries could not be installed"
    fi
  fi
fi
if ! (cd "$src" && dpkg-checkbuilddeps "$@" >/dev/null 2>&1); then
  if [ "$(id -u)" = 0 ]; then
    echo "make package: installing the Build-Depends of debian/control (mk-build-deps)"
    # mk-build-deps writes its dummy package into the current folder.
    (cd "$work" && mk-build-deps --install --remove ${host:+--host-arch "$host"} \
       ${profiles:+--build-profiles "$(echo "$profiles" | tr ' ' ,)"} \
       --tool 'apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=600' "$src/debian/control" \
       >"$work/build-deps.log" 2>&1) || { cat "$work/build-deps.log"; fail "the Build-Depends could not be installed"; }
  fi
  (cd "$src" && dpkg-checkbuilddeps "$@") ||
    fail "the Build-Depends above are missing; as root, make package installs them"
fi

# ---- The packages: source first (from the clean export), then binary.
if ! (cd "$src" && dpkg-buildpackage -us -uc "$@") >"$work/build.log" 2>&1; then
  # The first errors, then the end.
  errors=$(grep -n -A 5 -E 'error|Error' "$work/build.log" || true)
  printf '%s\n' "$errors" | sed -n 1,100p
  echo "..."
  tail -n 30 "$work/build.log"
  fail "dpkg-buildpackage failed (the whole log: $work/build.log)"
fi
# The test suite's summary, when it ran.
summary=$(sed -n 's/^\([0-9]*% tests passed, .*\)$/make package: \1/p' "$work/build.log")
[ -z "$summary" ] || echo "$summary"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out"/*.dsc "$out"/*.tar.*
changes=$(ls "$work"/velmario_"$version"_*.changes)
# The .changes file lists everything that belongs to it.
for f in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes") "$(basename "$changes")"; do
  cp "$work/$f" "$out/"
done
echo "make package: velmario $version in $out:"
ls "$out"
