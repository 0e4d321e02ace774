#!/bin/sh
# Installs the Debian packages the build needs when they are missing (only
# possible as root; otherwise names what is missing and goes on).
set -u
need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
for pkg in cmake g++ libgtest-dev libgmock-dev ${VELMAR_EXTRA_PACKAGES:-}; do
  have "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$need"
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null || echo "could not install:$need"
else
  echo "missing Debian packages (install them as root):$need"
fi
exit 0
