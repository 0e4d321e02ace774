#!/usr/bin/env bash
# Each fuzz target for FUZZ_SECONDS (30) from its seed corpus, two at a
# time, and the rate at which it ran inputs.  New inputs go to a work corpus
# under build-fuzz; a crash leaves its input in build-fuzz/artifacts/<target>/,
# which belongs in fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-2}
seconds=${FUZZ_SECONDS:-30}
# A fresh machine fuzzes too: clang and its fuzzer runtime are installed
# when missing, and their absence then fails the stage.
sh cmake/install-deps.sh fuzz/packages.list
command -v clang++ >/dev/null 2>&1 || { echo "clang++ could not be installed (fuzz/packages.list)"; exit 1; }

cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target velmario_fuzz

run_target() {
  local name=$1 out=build-fuzz/runs/$1
  mkdir -p "$out/corpus" "build-fuzz/artifacts/$name"
  if build-fuzz/fuzz/velmario_fuzz_"$name" -max_total_time="$seconds" -timeout=20 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name/" \
       "$out/corpus" "fuzz/corpus/$name" >"$out/log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
    echo "$name: $runs executions in ${seconds} s, $((runs * 60 / seconds)) a minute"
  else
    echo "$name: FAILED"; tail -40 "$out/log"; return 1
  fi
}

failed=0
running=0
for target in build-fuzz/fuzz/velmario_fuzz_*; do
  [ -x "$target" ] || continue
  run_target "${target##*/velmario_fuzz_}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || failed=1; running=$((running - 1)); fi
done
while [ "$running" -gt 0 ]; do wait -n || failed=1; running=$((running - 1)); done
exit $failed
