#!/usr/bin/env bash
# Receive throughput through a port process: a pseudo-terminal peer (socat
# pair) writes as fast as it can; every byte must reach the instance in order,
# with nothing lost and no link failure, at 4 MB/s or more. Prints the CPU
# time per MB of the port process and of the instance, and the same transfer
# read by `cat` from the pseudo-terminal as the limit.
#
# Usage: bench/bench_receive.sh [build-dir] [seconds]   (defaults: build/bench, 30)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
seconds=${2:-30}
min_mb_per_s=4

command -v socat >/dev/null || { echo "bench_receive: socat is needed" >&2; exit 2; }
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice ninja -C "$build" -j6 Norvane test_serial >/dev/null

run() {
  NV_BENCH_MODE=$1 NV_BENCH_SECONDS=$seconds "$build/tests/test_serial" \
    --gtest_also_run_disabled_tests --gtest_filter='ReceiveBench.DISABLED_Flood' |
    grep '^receive ' || { echo "bench_receive: the $1 run failed" >&2; exit 1; }
}

instance=$(run instance)
limit=$(run cat)
echo "$instance"
echo "$limit"

rate=$(sed -n 's/.*mb_per_s=\([0-9.]*\).*/\1/p' <<<"$instance")
if awk -v r="$rate" -v m="$min_mb_per_s" 'BEGIN { exit !(r < m) }'; then
  echo "bench_receive: $rate MB/s is below $min_mb_per_s MB/s" >&2
  exit 1
fi
echo "bench_receive: ok ($rate MB/s, at least $min_mb_per_s MB/s needed)"
