#!/usr/bin/env bash
# The Debian packages are reproducible: two clones of this checkout at paths
# of different lengths build them (`make package`, without the tests) under
# different umasks, time zones, locales and job counts, at different times,
# and every file but the .buildinfo and .changes (which record the build's
# environment) must be the same byte for byte; no package, -dbgsym
# included, holds either build path.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
sh cmake/install-deps.sh cmake/deb/packages.list
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
a=$work/a/velmario
b=$work/b/a-longer-path-for-the-second-build/velmario
commit=$(git rev-parse HEAD)
clone() {  # clone CLONE UMASK: the commit, with files made under UMASK
  mkdir -p "$(dirname "$1")"
  (umask "$2" && git clone -q . "$1" && git -C "$1" checkout -q "$commit")
}
build() {  # build CLONE UMASK TZ LOCALE JOBS
  (umask "$2" && cd "$1" && TZ=$3 LC_ALL=$4 make package JOBS="$5" DEB_BUILD_OPTIONS=nocheck >"$1.log" 2>&1) ||
    { tail -n 40 "$1.log"; echo "reproducible: the build in $1 failed" >&2; exit 1; }
}
clone "$a" 022
clone "$b" 002
# The two at once, the second a few seconds behind (so no moment of one
# build is the same moment of the other).
build "$a" 022 UTC C.UTF-8 "${JOBS:-2}" &
first=$!
sleep 3
build "$b" 002 Asia/Seoul C 1 &
second=$!
built=0
wait "$first" || built=1
wait "$second" || built=1
[ $built -eq 0 ] || exit 1

status=0
files_a=$(cd "$a/build/packages" && ls)
files_b=$(cd "$b/build/packages" && ls)
if [ "$files_a" != "$files_b" ]; then
  diff <(echo "$files_a") <(echo "$files_b") || true
  echo "reproducible: the two builds made different files" >&2
  exit 1
fi
for f in $files_a; do
  case $f in *.buildinfo | *.changes) continue ;; esac
  cmp -s "$a/build/packages/$f" "$b/build/packages/$f" && continue
  status=1
  echo "reproducible: $f differs between the two builds" >&2
  case $f in
    *.deb)
      for side in a b; do
        dir=$work/unpacked-$side/$f
        mkdir -p "$dir"
        clone=$a
        [ $side = b ] && clone=$b
        dpkg-deb -R "$clone/build/packages/$f" "$dir"
      done
      differences=$(diff -r "$work/unpacked-a/$f" "$work/unpacked-b/$f" || true)
      sed -n 1,40p <<<"$differences"
      ;;
  esac
done
# No build path in any package (the path of either clone, where the
# sources were unpacked for the build).
for side in "$a" "$b"; do
  for deb in "$side"/build/packages/*.deb; do
    dir=$work/contents/$(basename "$deb")
    rm -rf "$dir"
    mkdir -p "$dir"
    dpkg-deb -R "$deb" "$dir"
    found=$(grep -rlF -e "$a" -e "$b" "$dir" || true)
    if [ -n "$found" ]; then
      status=1
      echo "reproducible: $(basename "$deb") holds a build path in: ${found//$dir\//}" >&2
    fi
  done
done
[ $status = 0 ] || exit 1
echo "reproducible: $(echo "$files_a" | grep -c '\.deb$') packages and the source package are the same from both builds, with no build path: $(( $(date +%s) - start )) s"
