#!/usr/bin/env bash
# Builds and runs every benchmark, printing their figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DZUMO_BUILD_TESTS=OFF
build/bench/bench/device_bench "$@"
bench/console_idle.sh --build build/bench
