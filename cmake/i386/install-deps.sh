#!/bin/sh
# Installs what the 32-bit Linux build needs on a Debian machine
# (cmake/packages/i386.list): its libraries come from the i386
# architecture, which is added first.
set -eu
here=$(dirname "$0")
sh "$here/../add-i386.sh"
exec sh "$here/../install-deps.sh" "$here/../packages/i386.list"
