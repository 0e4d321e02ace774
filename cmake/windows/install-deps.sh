#!/bin/sh
# Installs what the Windows build needs on a Debian machine
# (cmake/packages/windows.list): Wine's 32-bit loader comes from the i386
# architecture, which is added first.
set -eu
here=$(dirname "$0")
sh "$here/../add-i386.sh"
exec sh "$here/../install-deps.sh" "$here/../packages/windows.list"
