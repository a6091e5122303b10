#!/usr/bin/env bash
# Configures and builds one build folder:
#   scripts/build.sh FOLDER [extra cmake arguments] [-- targets]   (no targets: everything)
# ZUMO_BUILD_JOBS caps the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake_args=() targets=()
while (($# > 0)) && [[ $1 != -- ]]; do
    cmake_args+=("$1")
    shift
done
(($# > 0)) && shift && targets=("$@")
jobs=${ZUMO_BUILD_JOBS:-$(nproc)}
# Build folders differ only in name: let them share compiled objects through ccache.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# Precompiled headers are made moments before the sources that use them; JUCE's own
# sources use __DATE__ and __TIME__.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
if ((${#targets[@]} > 0)); then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
    cmake --build "$dir" -j "$jobs"
fi
