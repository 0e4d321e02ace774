#!/bin/sh
# Installs the Debian packages named in the given lists (one name a line,
# '#' starts a comment) when they are missing: by default every list in
# cmake/packages/.  Installing needs root; otherwise the script names what is
# missing and goes on, and the build says which part it skips.
set -u
here=$(dirname "$0")
[ $# -gt 0 ] || set -- "$here"/packages/*.list
need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
for list in "$@"; do
  [ -f "$list" ] || continue
  for pkg in $(sed 's/#.*//' "$list"); do
    have "$pkg" || need="$need $pkg"
  done
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing Debian packages:$need"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null 2>&1 || {
    apt-get update -qq >/dev/null 2>&1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null 2>&1 || echo "could not install:$need"
  }
else
  echo "missing Debian packages (install them as root):$need"
fi
exit 0
