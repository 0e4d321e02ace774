#!/usr/bin/env bash
# The 64-bit Windows DLL (x86-64), from the same sources as the 32-bit one:
# cross-built with warnings as errors on the default C runtime (the
# Universal CRT), its hardening and each unit's stack protector checked,
# the test suite (exports and pinned ordinals, imports, version, PDB,
# layout, load cycles, runtime checks among it) and the examples run under
# 64-bit Wine in a network namespace with only loopback; the release zip
# (VelmarIO-<version>-win64-ucrt.zip) made and checked from an empty folder;
# then the DLL on msvcrt, its imports and its zip.  The msvcrNN runtimes are
# built for the 32-bit DLL only (70-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
build="build-windows64-ci"
stage_start=$(date +%s)
rm -rf "$build"
make windows WINDOWS_ARCH=x86_64 WINDOWS_BUILD="$build" JOBS="$jobs" WINDOWS_CMAKE_FLAGS="-DVELMAR_WERROR=ON"
# shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
. "$build/velmar-facts.sh"
objdump=$VELMAR_OBJDUMP
dll=$build/bin/VelmarIO_v20.dll
[ "$VELMAR_WINDOWS_ARCH" = win64 ] || { echo "the 64-bit build is a $VELMAR_WINDOWS_ARCH one"; exit 1; }
format=$("$objdump" -f "$dll")
case $format in
*"file format pei-x86-64"*) ;;
*) echo "$dll is not an x86-64 image:"; printf '%s\n' "$format"; exit 1 ;;
esac
# The DLL's hardening: stack guard, HIGH_ENTROPY_VA, DYNAMIC_BASE and
# NX_COMPAT, no TLS directory, system imports.
sh cmake/windows/check-hardening.sh "$objdump" "$dll" "$build/test-bin/VelmarIO_v20.linked.dll"
bash .ci/unit-options.sh --under . "$objdump" "$build/test-bin/VelmarIO_v20.linked.dll" stack-protector
start=$(date +%s)
make test-windows WINDOWS_ARCH=x86_64 WINDOWS_BUILD="$build" JOBS="$jobs"
echo "Windows 64-bit suite under Wine: $(( $(date +%s) - start )) s"
sh cmake/windows/isolated.sh "$build" sh examples/run-examples.sh "$build/test-bin" 1000 windows64

make windows-package WINDOWS_ARCH=x86_64 WINDOWS_BUILD="$build" JOBS="$jobs"
case $(basename "$VELMAR_PACKAGE_ZIP") in
"VelmarIO-$VELMAR_VERSION_TEXT-win64-$VELMAR_WINDOWS_RUNTIME.zip") ;;
*) echo "the 64-bit zip is $VELMAR_PACKAGE_ZIP, not VelmarIO-$VELMAR_VERSION_TEXT-win64-$VELMAR_WINDOWS_RUNTIME.zip"; exit 1 ;;
esac
sh cmake/windows/check-package.sh "$build"

# The DLL on msvcrt, in a build directory of its own: its imports, its zip.
start=$(date +%s)
dir=$build/msvcrt
{ cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-x86_64-mingw-w64.cmake \
        -DVELMAR_WINDOWS_RUNTIME=msvcrt -DVELMAR_WERROR=ON &&
  cmake --build "$dir" -j "$jobs" --target VelmarIO_v20 windows_package; } \
  >"$dir.log" 2>&1 || { tail -40 "$dir.log"; echo "the 64-bit msvcrt build fails"; exit 1; }
sh tests/windows/check_dll_tables.sh imports "$objdump" "$dir/bin/VelmarIO_v20.dll" msvcrt
sh cmake/windows/check-package.sh "$dir" >"$dir/package.log" 2>&1 ||
  { cat "$dir/package.log"; echo "the 64-bit msvcrt zip fails its check"; exit 1; }
tail -n 1 "$dir/package.log"
echo "Windows 64-bit msvcrt: $(( $(date +%s) - start )) s"
echo "Windows 64-bit stage: $(( $(date +%s) - stage_start )) s"
