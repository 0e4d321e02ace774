#!/usr/bin/env bash
# 32-bit Linux: the library, the tool and the whole suite built for i386
# with warnings as errors and run; the library and the tool checked for
# 64-bit file offsets (no call of a 32-bit-offset file function).  About
# 3 minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
build="build-i386-ci"
start=$(date +%s)
rm -rf "$build"
make test-i386 I386_BUILD="$build" JOBS="$jobs" I386_CMAKE_FLAGS="-DVELMAR_WERROR=ON"
# A 32-bit object built without 64-bit offsets calls open, fstat, lseek ...;
# built with them, open64, fstat64 (or statx), lseek64.
for binary in "$build/primitive/io/libVelmarIO_v20.so" "$build/tools/velmario/velmario"; do
  symbols=$(nm -D --undefined-only "$binary" | awk '{print $NF}' | sed 's/@.*//')
  narrow=$(printf '%s\n' "$symbols" | grep -xE '(open|openat|creat|lseek|pread|pwrite|ftruncate|truncate|fstat|stat|lstat|fstatat|__fxstat|__xstat|__lxstat|mmap|fopen|fseeko|ftello|readdir|statfs|fstatfs|getrlimit|setrlimit)' || true)
  if [ -n "$narrow" ]; then
    echo "$binary calls file functions with 32-bit offsets: $narrow"
    exit 1
  fi
done
echo "i386 stage: $(( $(date +%s) - start )) s"
