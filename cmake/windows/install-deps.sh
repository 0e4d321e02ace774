#!/bin/sh
# Installs what the Windows build needs on a Debian machine
# (cmake/packages/windows.list): Wine's 32-bit loader comes from the i386
# architecture, which is added first.
set -eu
here=$(dirname "$0")
list="$here/../packages/windows.list"
foreign=""
command -v dpkg >/dev/null 2>&1 && foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
if [ "$(id -u)" = 0 ] && [ -n "$foreign" ] && [ "${foreign#* i386 }" = "$foreign" ]; then
  echo "windows deps: adding the i386 architecture (for wine32)"
  dpkg --add-architecture i386
  # The new architecture's package lists are read before installing.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
exec sh "$here/../install-deps.sh" "$list"
