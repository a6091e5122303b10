#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: plainly, under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer; then compiles
# the platform layer for Windows with MinGW-w64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)
status=0

run_suite() {
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    scripts/build.sh "$dir" "$@"
    (cd "$dir" && ctest -j "$jobs" --timeout 300) || status=1
}

run_suite "tests" build/ci
run_suite "tests under AddressSanitizer and UndefinedBehaviorSanitizer" build/ci-asan \
    -DZUMO_SANITIZE=address,undefined -DZUMO_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp" \
    run_suite "tests under ThreadSanitizer" build/ci-tsan \
    -DZUMO_SANITIZE=thread -DZUMO_BUILD_BENCH=OFF

echo "== Windows deliverables (MinGW-w64), tests under Wine"
scripts/test-windows.sh || status=1

exit $status
