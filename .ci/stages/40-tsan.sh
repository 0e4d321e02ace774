#!/usr/bin/env bash
# The thread tests (trace slots, mutex object, counter file, file locks,
# sockets, stress) under ThreadSanitizer in a build of their own, then the
# stress tests at full size in the plain build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
threads='Trace|Mutex|Serial|Lock|Socket|Record|Stress|Hostile|FdHygiene'

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_SANITIZE=thread \
      -DVELMAR_WERROR=ON >/dev/null
# Only the test programs that hold those tests (and what they need).
cmake --build build-tsan -j "$jobs" --target velmario_tests velmario_fault_tests velmario_tool_tests \
      velmario_record_service_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/.ci/tsan.supp"
# The trace texts of several GiB would need as much shadow memory again.
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 600 -R "$threads" -E 'Mutex|TraceSizes')
# The mutex object is recursive and robust: an unlock by a thread that does
# not own it, and the unlocks until refusal with which a destroy releases the
# caller's levels, are answered by the system (EPERM), which ThreadSanitizer
# reports as a mutex misuse.  Races are still reported.
(cd build-tsan && TSAN_OPTIONS="$TSAN_OPTIONS report_mutex_bugs=0" \
   ctest --output-on-failure -j "$jobs" --timeout 600 -R 'Mutex')

echo "-- stress at full size"
[ -d build ] || cmake -S . -B build -DVELMAR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
export VELMAR_STRESS_FULL=1
(cd build && ctest --output-on-failure -j "$jobs" --timeout 900 -R 'Stress')
(cd build-tsan && ctest --output-on-failure --timeout 900 -R 'StressTrace')
