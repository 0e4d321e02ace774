#!/usr/bin/env bash
# The Debian packages as Debian builds them, in a fresh Debian 12 root that
# holds only build-essential, devscripts and equivs (.ci/deb-root.list):
# `make package` installs its own list and debian/control's Build-Depends
# and builds with the test suite; .ci/deb-check.sh installs, uses and purges
# the packages; then the i386 packages, cross-built (dpkg-buildpackage -a
# i386), install beside the amd64 ones (.ci/deb-multiarch.sh); the file
# names of both leave room under lintian's limit (.ci/deb-names.sh).  The longest
# stage on 2 cores (the base root cached): the native build with its tests,
# the cross build, and the installs of the Build-Depends and the cross
# compilers.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)
commands=("make package" "bash .ci/deb-check.sh"
          "make package DEB_HOST_ARCH=i386 BUILD=build-i386" "bash .ci/deb-multiarch.sh i386"
          "bash .ci/deb-names.sh")
VELMAR_FRESH_LIST=$(pwd)/.ci/deb-root.list bash .ci/fresh-root.sh . "${commands[@]}"
echo "deb root: ${commands[*]}: $(( $(date +%s) - start )) s"
