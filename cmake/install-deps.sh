#!/bin/sh
# Installs the Debian packages of the given lists (one name a line, '#'
# starts a comment) that are missing, each list through apt-get on its own,
# so that a list that cannot be installed names its own packages while the
# others still install.
#
#   install-deps.sh LIST... [--optional LIST...]
#
# A list after --optional holds parts that are left out when missing (the
# build says so with a line of its own); a required list that cannot be
# installed (no root, no apt-get, apt-get fails) ends the script with one
# line naming the packages and the command that installs them, exit 1,
# after apt-get's own output.  Before the first install, package lists that
# are missing (a fresh machine or container has none) or older than a day
# are read again (apt-get update), quietly; when an install fails with lists
# that were not read, they are read once and the install tried again.
# Another apt-get holding the package lock is waited for, up to 10 minutes.
set -u
have() {
  case $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) in *"ok installed") return 0 ;; esac
  return 1
}
can_install=1
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  can_install=0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q "$@" >>"$log" 2>&1
}
updated=0
# Whether apt-get's package lists are missing or older than a day.
lists_stale() {
  set -- /var/lib/apt/lists/*_Packages*
  [ -e "$1" ] || return 0
  [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mtime -1)" ]
}
missing=""      # required packages that could not be installed
optional=0
for list in "$@"; do
  if [ "$list" = --optional ]; then
    optional=1
    continue
  fi
  [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
  need=""
  # shellcheck disable=SC2013 # a list is package names, words
  for pkg in $(sed 's/#.*//' "$list"); do
    have "$pkg" || need="$need $pkg"
  done
  [ -n "$need" ] || continue
  if [ $can_install = 1 ]; then
    echo "installing Debian packages ($list):$need"
    : >"$log"
    if [ $updated = 0 ] && lists_stale; then
      updated=1
      apt update || true  # an install that then fails says why
    fi
    # shellcheck disable=SC2086 # one word a package
    if apt install -y $need; then
      set_up=$(sed -n 's/^Setting up \([^ ]*\) .*/\1/p' "$log" | tr '\n' ' ')
      echo "installed:$need${set_up:+ (set up: $set_up)}"
      continue
    fi
    if [ $updated = 0 ]; then
      echo "apt-get install failed; reading the package lists again (apt-get update)"
      updated=1
      : >"$log"
      # shellcheck disable=SC2086 # one word a package
      if apt update && apt install -y $need; then
        echo "installed:$need"
        continue
      fi
    fi
    echo "could not install ($list):$need; apt-get said:"
    sed 's/^/  /' "$log"
  fi
  if [ $optional = 1 ]; then
    echo "left out: Debian packages missing ($list):$need"
  else
    missing="$missing$need"
  fi
done
[ -z "$missing" ] && exit 0
if [ $can_install = 1 ]; then
  how="install them with: apt-get install$missing"
else
  how="install them as root with: apt-get install$missing"
fi
echo "missing Debian packages:$missing; $how" >&2
exit 1
