#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures:
#   scripts/bench.sh                   everything, with a short streaming soak (20 s a setup)
#   scripts/bench.sh --soak-seconds N  the streaming soak's length per setup (600: ten minutes)
# Benchmark-library options (e.g. --benchmark_filter=...) go to the device benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
soak=20
args=()
while [ $# -gt 0 ]; do
    case $1 in
    --soak-seconds) soak=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
scripts/install-deps.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DZUMO_BUILD_TESTS=OFF
build/bench/bench/device_bench "${args[@]}"
echo
build/bench/bench/conversion_bench
echo
build/bench/bench/dispose_bench
echo
build/bench/bench/stream_soak --seconds "$soak" --floor
echo
build/bench/bench/simdriver_memory
echo
bench/console_idle.sh --build build/bench
