#!/bin/sh
# Checks the Windows release zip as a developer receives it: unpacked into
# an empty folder, then the install check of an unpacked zip
# (cmake/check-install.sh --layout zip: exactly the files it should hold,
# the DLL stripped with its debug link, the package config, and callers
# built from the zip alone run under Wine).  The zip is the one of the
# build's version (its VelmarIOConfigVersion.cmake) and runtime.
#   check-package.sh BUILD_DIR       (after make windows-package)
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }
runtime=$(sed -n 's/^VELMAR_WINDOWS_RUNTIME:[A-Z]*=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/primitive/io/VelmarIOConfigVersion.cmake")
[ -n "$runtime" ] && [ -n "$version" ] || fail "$build is not a configured Windows build"
# The zip's name carries the four-part version of the DLL's version resource.
zip="$build/VelmarIO-$version.0-win32-$runtime.zip"
[ -f "$zip" ] || fail "no $zip (make windows-package)"

unpacked="$build/package-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
bash "$root/cmake/check-install.sh" --layout zip --build "$build" --version "$version" "$unpacked"
echo "package check: $(basename "$zip") passed"
