#!/bin/sh
# Installs what the 32-bit Linux build needs on a Debian machine
# (cmake/packages/i386.list): its libraries come from the i386
# architecture, which is added first.
set -eu
here=$(dirname "$0")
list="$here/../packages/i386.list"
foreign=""
command -v dpkg >/dev/null 2>&1 && foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
if [ "$(id -u)" = 0 ] && [ -n "$foreign" ] && [ "${foreign#* i386 }" = "$foreign" ]; then
  echo "i386 deps: adding the i386 architecture"
  dpkg --add-architecture i386
  # The new architecture's package lists are read before installing.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
exec sh "$here/../install-deps.sh" "$list"
