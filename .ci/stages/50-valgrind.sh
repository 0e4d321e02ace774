#!/usr/bin/env bash
# Valgrind memcheck over the suite (without the stress tests) and, with
# leaks as errors, over the allocation-failure sweeps of the test build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
if ! command -v valgrind >/dev/null 2>&1; then
  list=$(mktemp); echo valgrind >"$list"; sh cmake/install-deps.sh "$list"; rm -f "$list"
fi
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed; stage skipped"; exit 0; }

[ -d build ] || cmake -S . -B build -DVELMAR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
# The dynamic loader reads a word past a short string it copied itself
# while it maps the name-service modules of getaddrinfo; not ours.
suppressions=$(mktemp)
trap 'rm -f "$suppressions"' EXIT
cat >"$suppressions" <<'SUPP'
{
   loader-rpath-word-read
   Memcheck:Addr8
   fun:strncmp
   fun:is_dst
}
SUPP
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --suppressions="$suppressions"
          --child-silent-after-fork=yes --quiet)
# Memory errors over the suite without the stress tests, the ten-second
# lock wait and the trace texts of several GiB (a byte-by-byte strlen here).  Leaks are LeakSanitizer's job in the ASan pass: forked test
# children end with _exit and would count the parent's blocks as lost.
# The fork test is left out too: it gives each child of a parent with busy
# threads 5 s, which memcheck (one thread at a time, the busy ones
# first) does not keep.
"${memcheck[@]}" --leak-check=no build/tests/velmario_tests \
  --gtest_filter='-Stress*:*TenSeconds*:TraceSizes.*:TraceFork.*' --gtest_brief=1
# The allocation-failure sweeps fork nothing: there every leak is an error.
if [ -x build/tests/velmario_fault_tests ]; then
  "${memcheck[@]}" --leak-check=full --errors-for-leak-kinds=definite,indirect \
    build/tests/velmario_fault_tests --gtest_filter='*SweepAlloc*:BinAlloc*' --gtest_brief=1
fi
