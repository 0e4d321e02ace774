#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with warnings as errors on the default
# C runtime (the Universal CRT), its tables checked, the test suite and the
# examples run under Wine in a network namespace with only loopback; the
# release zip made and checked from an empty folder; then every other
# runtime the build offers: the DLL and its zip built, its imports checked,
# a caller on that runtime that hands it its own descriptors, the load
# cycles and the load beside the shared libgcc run under Wine, and callers
# on another runtime refused when they compile and link.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
build="build-windows-ci"
stage_start=$(date +%s)
rm -rf "$build"
make windows WINDOWS_BUILD="$build" JOBS="$jobs" WINDOWS_CMAKE_FLAGS="-DVELMAR_WERROR=ON"
# The build's facts: its version, its runtime and every other one, its objdump.
# shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
. "$build/velmar-facts.sh"
# The DLL's hardening: stack guard, DYNAMIC_BASE and NX_COMPAT, system imports.
objdump=$VELMAR_OBJDUMP
sh cmake/windows/check-hardening.sh "$objdump" "$build/bin/VelmarIO_v20.dll" "$build/test-bin/VelmarIO_v20.linked.dll"
# Every unit of the library's own compiled with the stack protector (the
# runtime's start-up code linked in is the toolchain's).
bash .ci/unit-options.sh --under . "$objdump" "$build/test-bin/VelmarIO_v20.linked.dll" stack-protector
start=$(date +%s)
make test-windows WINDOWS_BUILD="$build" JOBS="$jobs"
echo "Windows suite under Wine: $(( $(date +%s) - start )) s"
sh cmake/windows/isolated.sh "$build" sh examples/run-examples.sh "$build/test-bin" 1000 windows

make windows-package WINDOWS_BUILD="$build" JOBS="$jobs"
sh cmake/windows/check-package.sh "$build"

# The other runtimes, each in a build directory of its own.
start=$(date +%s)
variants=$PWD/$build/runtimes
mkdir -p "$variants"
default_runtime=$VELMAR_WINDOWS_RUNTIME
runtimes=""
for runtime in $VELMAR_WINDOWS_RUNTIMES; do
  [ "$runtime" = "$default_runtime" ] || runtimes="${runtimes:+$runtimes }$runtime"
done
version_text=$VELMAR_VERSION_TEXT
# clang and lld-link link Microsoft-style callers where they are installed.
msvc_tools=""
if command -v clang >/dev/null && command -v lld-link >/dev/null && command -v llvm-dlltool >/dev/null; then
  msvc_tools="clang lld-link llvm-dlltool"
fi
for runtime in $runtimes; do
  dir=$variants/$runtime
  { cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain-i686-mingw-w64.cmake \
          -DVELMAR_WINDOWS_RUNTIME="$runtime" -DVELMAR_WERROR=ON &&
    cmake --build "$dir" -j "$jobs" --target VelmarIO_v20 velmario_runtime_caller velmario_load_cycles \
      windows_package; } \
    >"$dir.log" 2>&1 || { tail -40 "$dir.log"; echo "the $runtime build fails"; exit 1; }
  # shellcheck source=/dev/null # written by the build (cmake/facts.cmake)
  . "$dir/velmar-facts.sh"
  [ "$VELMAR_WINDOWS_RUNTIME" = "$runtime" ] || { echo "the $runtime build is on $VELMAR_WINDOWS_RUNTIME"; exit 1; }
  case $(basename "$VELMAR_PACKAGE_ZIP") in
  "VelmarIO-$version_text-win32-$runtime.zip") ;;
  *) echo "the $runtime zip is $VELMAR_PACKAGE_ZIP, not VelmarIO-$version_text-win32-$runtime.zip"; exit 1 ;;
  esac
  sh cmake/windows/check-package.sh "$dir" >"$dir/package.log" 2>&1 ||
    { cat "$dir/package.log"; echo "the $runtime zip fails its check"; exit 1; }
  tail -n 1 "$dir/package.log"
  sh tests/windows/check_dll_tables.sh imports "$VELMAR_OBJDUMP" "$dir/bin/VelmarIO_v20.dll" "$runtime"
  sh tests/windows/check_dll_tables.sh version "$VELMAR_OBJDUMP" \
     "$dir/bin/VelmarIO_v20.dll" "C runtime $runtime.dll" "$version_text" >"$dir/version.log" ||
    { cat "$dir/version.log"; echo "the $runtime DLL's version data"; exit 1; }
  # Its header refuses a caller on another runtime (compiled only).
  sh tests/windows/check_runtime_refusal.sh i686-w64-mingw32-gcc-posix \
     "$dir/velmar-$runtime.options" "$runtime" "$(command -v clang || true)" "$PWD/primitive/io/include" \
     "$dir/include" "$dir/runtime-refusal" >"$dir/refusal.log" 2>&1 ||
    { cat "$dir/refusal.log"; echo "the $runtime header does not refuse a mismatched caller"; exit 1; }
  # Its import libraries' mark refuses a caller linked on another runtime.
  # shellcheck disable=SC2086 # the tools are words
  sh tests/windows/check_runtime_link.sh i686-w64-mingw32-gcc-posix "@$dir/velmar-$runtime.options" "$runtime" \
     "$PWD/primitive/io/include:$dir/include" "$dir/bin" "$dir/runtime-link" \
     ${msvc_tools:+$msvc_tools} >"$dir/link.log" 2>&1 ||
    { cat "$dir/link.log"; echo "the $runtime import libraries do not refuse a caller on another runtime"; exit 1; }
  # The caller finds its runtime's DLL beside it.
  cp "$dir/bin/VelmarIO_v20.dll" "$dir/test-bin/"
done
# One Wine session for all the runtime callers.
sh cmake/windows/isolated.sh "$variants" sh -c '
  for runtime in '"$runtimes"'; do
    dir='"$variants"'/$runtime
    wine "$dir/test-bin/velmario_runtime_caller.exe" "$dir" >"$dir/caller.out" 2>&1 ||
      { tr -d "\r" <"$dir/caller.out"; echo "the $runtime caller failed"; exit 1; }
    echo "$runtime: $(tr -d "\r" <"$dir/caller.out")"
    mkdir -p "$dir/load-cycles"
    wine "$dir/test-bin/velmario_load_cycles.exe" cycles "$dir/load-cycles" 300 >"$dir/cycles.out" 2>&1 ||
      { tr -d "\r" <"$dir/cycles.out"; echo "the $runtime DLL leaves something behind when freed"; exit 1; }
    echo "$runtime: $(tr -d "\r" <"$dir/cycles.out")"
    for kind in lock trace; do
      wine "$dir/test-bin/velmario_load_cycles.exe" unload $kind 300 >"$dir/unload-$kind.out" 2>&1 ||
        { tr -d "\r" <"$dir/unload-$kind.out"; echo "the $runtime DLL keeps heap memory when freed"; exit 1; }
      echo "$runtime: $(tr -d "\r" <"$dir/unload-$kind.out")"
    done
    wine "$dir/test-bin/velmario_load_cycles.exe" neighbour "$dir/tests/neighbour/libgcc_s_dw2-1.dll" \
      >"$dir/neighbour.out" 2>&1 ||
      { tr -d "\r" <"$dir/neighbour.out"; echo "the $runtime DLL registers with the shared libgcc"; exit 1; }
    echo "$runtime: $(tr -d "\r" <"$dir/neighbour.out")"
  done'
echo "Windows runtimes ($runtimes): $(( $(date +%s) - start )) s"
echo "Windows stage: $(( $(date +%s) - stage_start )) s"
