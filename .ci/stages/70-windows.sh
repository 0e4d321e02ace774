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
start=$(date +%s)
make test-windows WINDOWS_BUILD="$build" JOBS="$jobs"
echo "Windows suite under Wine: $(( $(date +%s) - start )) s"
sh cmake/windows/isolated.sh "$build" sh examples/run-examples.sh "$build/test-bin" 1000 windows
