#!/usr/bin/env bash
# Runs commands in a clone of a checkout inside a freshly made minimal Debian
# 12 root, as on a new machine: nothing installed on this machine by hand is
# seen inside, so a missing install step shows.
#
#   bash .ci/fresh-root.sh CHECKOUT COMMAND...
#
# The root is bookworm with the packages of .ci/fresh-root.list (or of the
# list VELMAR_FRESH_LIST names), made by
# mmdebstrap from Debian's packages once and kept as a tar in the cache
# folder (VELMAR_FRESH_CACHE, default /var/cache/velmario-fresh-root; a
# changed list makes a new one).  Each run unpacks it anew, clones
# CHECKOUT's HEAD to /srv/project, and enters it with chroot in a private
# mount namespace with /proc, /sys, /dev, /dev/shm and /tmp of its own.  The
# commands run in /srv/project one after the other, with a clean
# environment, and the first that fails ends the run with its status.
# VELMAR_FRESH_KEEP=1 keeps the unpacked root for a look afterwards.  Needs
# root; installs mmdebstrap when it is missing.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 CHECKOUT COMMAND..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$1" && pwd); shift
git -C "$src" rev-parse --verify -q HEAD >/dev/null || { echo "fresh-root: $src is not a git checkout" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "fresh-root: needs root (mmdebstrap, chroot, mounts)" >&2; exit 2; }
command -v mmdebstrap >/dev/null 2>&1 || sh "$here/../cmake/install-deps.sh" "$here/packages.list"

cache=${VELMAR_FRESH_CACHE:-/var/cache/velmario-fresh-root}
mkdir -p "$cache"
list=${VELMAR_FRESH_LIST:-$here/fresh-root.list}
packages=$(sed 's/#.*//' "$list" | xargs | tr ' ' ,)
base="$cache/bookworm-$(printf '%s' "$packages" | sha256sum | cut -c1-16).tar"
(
  flock 9
  if [ ! -s "$base" ]; then
    echo "fresh-root: making the base root (bookworm with $packages)"
    # mmdebstrap's output format follows the name: a tar.
    mmdebstrap --quiet --variant=apt --include="$packages" bookworm "${base%.tar}.tmp.tar"
    mv "${base%.tar}.tmp.tar" "$base"
  fi
) 9>"$cache/lock"

root=$(mktemp -d "$cache/root.XXXXXX")
cleanup() {
  if [ "${VELMAR_FRESH_KEEP:-0}" = 1 ]; then
    echo "fresh-root: root kept at $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
tar -xf "$base" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
git clone -q "$src" "$root/srv/project"
{
  echo 'set -e'
  echo 'cd /srv/project'
  for command in "$@"; do
    printf 'echo %q\n%s\n' "fresh-root\$ $command" "$command"
  done
} >"$root/srv/commands.sh"
# The mounts live in the namespace only: they go with its last process, and
# the root is then plain files.
# shellcheck disable=SC2016 # the script is for the inner bash
unshare --mount --propagation private bash -c '
  set -e
  r=$1
  mount -t proc proc "$r/proc"
  mount -t sysfs sys "$r/sys"
  mount --rbind /dev "$r/dev"
  mount -t tmpfs shm "$r/dev/shm"
  mount -t tmpfs tmp "$r/tmp"
  exec chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash /srv/commands.sh' _ "$root"
