#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with warnings as errors, its tables
# checked, the test suite and the examples run under Wine in a network
# namespace with only loopback.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
build=build-windows-ci
rm -rf "$build"
make windows WINDOWS_BUILD="$build" JOBS="$jobs" WINDOWS_CMAKE_FLAGS="-DVELMAR_WERROR=ON"
# The DLL's hardening: stack guard, DYNAMIC_BASE and NX_COMPAT, system imports.
sh cmake/windows/check-hardening.sh "$(sed -n 's/^VELMAR_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")" \
  "$build/bin/VelmarIO_v20.dll"
start=$(date +%s)
make test-windows WINDOWS_BUILD="$build" JOBS="$jobs"
echo "Windows suite under Wine: $(( $(date +%s) - start )) s"
sh cmake/windows/isolated.sh "$build" sh examples/run-examples.sh "$build/bin" 1000 windows
