#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer; runs the streaming tests (simulated
# driver, ASIO driver) once more uninstrumented and builds the benchmarks; then builds the
# Windows deliverables with MinGW-w64 and runs their tests under Wine. Everything else has
# no uninstrumented run: it would repeat the same tests with fewer checks, and building it
# all cost a third of a cold run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)
# Many tests wait on their own X server, daemon or window manager rather than on a core.
test_jobs=$((jobs < 4 ? 8 : 2 * jobs))
status=0
# Line tables are all a sanitizer report needs; full debug information would double the
# compile and link times.
ci_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# run_suite NAME FOLDER [cmake arguments] [-- ctest arguments] [-- targets]
run_suite() {
    local name=$1 dir=$2
    shift 2
    local cmake_args=() ctest_args=() targets=()
    while (($# > 0)) && [[ $1 != -- ]]; do
        cmake_args+=("$1")
        shift
    done
    (($# > 0)) && shift
    while (($# > 0)) && [[ $1 != -- ]]; do
        ctest_args+=("$1")
        shift
    done
    (($# > 0)) && shift && targets=("$@")
    echo "== $name"
    scripts/build.sh "$dir" "${ci_flags[@]}" "${cmake_args[@]}" -- "${targets[@]}"
    (cd "$dir" && ctest -j "$test_jobs" --timeout 600 "${ctest_args[@]}") || status=1
}

run_suite "tests under AddressSanitizer and UndefinedBehaviorSanitizer" build/ci-asan \
    -DZUMO_SANITIZE=address,undefined -DZUMO_BUILD_BENCH=OFF
# JUCE is compiled as in the build above, so ccache hands its objects over.
run_suite "streaming tests, uninstrumented; the benchmarks (scripts/bench.sh runs them)" build/ci \
    -DZUMO_BUILD_BENCH=ON -- -L streaming -- \
    asio_tests asio_host_tests simdriver_tests conversion_bench dispose_bench device_bench \
    stream_soak simdriver_memory
# Its build leaves out the single-threaded suites: skin and look-and-feel rendering, and the
# replays of the fuzz targets that parse on one thread alone (those that exchange with the
# simulated driver's server threads are replayed).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp" \
    run_suite "tests under ThreadSanitizer" build/ci-tsan \
    -DZUMO_SANITIZE=thread -DZUMO_BUILD_BENCH=OFF

echo "== Windows deliverables (MinGW-w64), tests under Wine"
scripts/test-windows.sh || status=1

exit $status
