#!/bin/sh
# Checks the Windows release zip as a developer receives it: unpacked into
# an empty folder, then the install check of an unpacked zip
# (cmake/check-install.sh --layout zip: exactly the files it should hold,
# the DLL stripped with its debug link, the package config, and callers
# built from the zip alone run under Wine).  The zip is the one the build
# names in its facts (velmar-facts.sh: its version and runtime).
#   check-package.sh BUILD_DIR       (after make windows-package)
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }
[ -f "$build/velmar-facts.sh" ] || fail "$build is not a configured build"
# shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
. "$build/velmar-facts.sh"
[ -n "${VELMAR_PACKAGE_ZIP:-}" ] || fail "$build is not a Windows build"
zip=$VELMAR_PACKAGE_ZIP
version=$VELMAR_VERSION
[ -f "$zip" ] || fail "no $zip (make windows-package)"

unpacked="$build/package-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
bash "$root/cmake/check-install.sh" --layout zip --build "$build" --version "$version" "$unpacked"
echo "package check: $(basename "$zip") passed"
