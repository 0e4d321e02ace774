#!/bin/sh
# Adds the i386 architecture to dpkg when it is missing, as root on Debian,
# and reads its package lists: Wine's 32-bit loader (the Windows build) and
# the 32-bit Linux build take their packages from it.  Without root or dpkg
# it does nothing; the install that follows then names what is missing.
set -eu
foreign=""
command -v dpkg >/dev/null 2>&1 && foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
if [ "$(id -u)" = 0 ] && [ -n "$foreign" ] && [ "${foreign#* i386 }" = "$foreign" ]; then
  echo "adding the i386 architecture"
  dpkg --add-architecture i386
  # The new architecture's package lists are read before installing.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
