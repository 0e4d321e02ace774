#!/usr/bin/env bash
# Valgrind memcheck over a representative part of the suite: buffers and
# lists, the trace, files and locks, hexadecimal and huge numbers, the
# counter file, records on sockets, and the fuzz seeds, with the
# allocation-failure sweep of the test build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
if ! command -v valgrind >/dev/null 2>&1; then
  list=$(mktemp); echo valgrind >"$list"; sh cmake/install-deps.sh "$list"; rm -f "$list"
fi
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed; stage skipped"; exit 0; }

[ -d build ] || cmake -S . -B build -DVELMAR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --child-silent-after-fork=yes --quiet)
subset='Bin*:Trace*:File*:Lock*:Hex*:Huge*:Serial*:Record*:FuzzRegressions*:-Stress*'
"${memcheck[@]}" build/tests/velmario_tests --gtest_filter="$subset" --gtest_brief=1
if [ -x build/tests/velmario_fault_tests ]; then
  "${memcheck[@]}" build/tests/velmario_fault_tests --gtest_filter='Sweep*:BinAlloc*' --gtest_brief=1
fi
