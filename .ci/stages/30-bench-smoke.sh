#!/usr/bin/env bash
# Every benchmark once, for a very short time: they build and run, and the
# report comes out.  No timing passes or fails here.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build}
sh cmake/install-deps.sh bench/packages.list --optional bench/peers.list
cmake -S . -B "$build" >/dev/null
targets=$(cmake --build "$build" --target help)
if ! grep -q velmario_bench <<<"$targets"; then
  echo "bench smoke: skipped, Google Benchmark missing (Debian package libbenchmark-dev)"
  exit 0
fi
cmake --build "$build" -j "${JOBS:-2}" --target velmario_bench
report="$build/bench/smoke-report.md"
"$build/bench/velmario_bench" --benchmark_min_time=0.01 --benchmark_repetitions=1 \
  --report="$report"
grep -q '^| hex_encode/16B ' "$report"
if grep -q 'failed:' "$report"; then
  echo "bench smoke: a benchmark failed" >&2
  exit 1
fi
