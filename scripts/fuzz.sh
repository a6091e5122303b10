#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz) and runs each for a while, growing its corpus;
# the corpus in tests/fuzz/corpus is then replaced by a minimised merge of old and new.
#   scripts/fuzz.sh [SECONDS per target, default 60] [TARGET...]   (targets: fuzz_* names
#   without the prefix; default all)
# Crashing inputs land in build/fuzz/artifacts. The normal build replays the corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(hwinfo_caps dat_image session_file event_log registry sim_wire device_replies
    sim_socket)

# libFuzzer comes with Debian's clang; only this script needs it.
if ! command -v clang++ >/dev/null ||
    [[ ! -e $(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a) ]]; then
    apt-get install -y --no-install-recommends clang
fi

build=$root/build/fuzz
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined" \
    -DZUMO_FUZZ=ON -DZUMO_SANITIZE=address,undefined,fuzzer-no-link -DZUMO_BUILD_BENCH=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(( ($(nproc) + 1) / 2 ))" --target fuzz_seeds \
    "${targets[@]/#/fuzz_}"

fuzz=$build/tests/fuzz
rm -rf "$fuzz/seeds"
"$fuzz/fuzz_seeds" "$fuzz/seeds"
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for t in "${targets[@]}"; do
    corpus=$root/tests/fuzz/corpus/$t
    work=$build/corpus/$t
    mkdir -p "$corpus" "$work"
    echo "== $t: $seconds s"
    # Forked, so that one crash does not end the run: every crash is kept as an artifact.
    rm -f "$build/artifacts/$t-"*
    "$fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 \
        -max_len=16384 \
        -artifact_prefix="$build/artifacts/$t-" "$work" "$corpus" "$fuzz/seeds/$t" \
        >"$build/$t.log" 2>&1 || status=1
    grep -E '#[0-9]+: cov: ' "$build/$t.log" | tail -1 || true
    if compgen -G "$build/artifacts/$t-*" >/dev/null; then
        status=1
        echo "   crashes: $(ls "$build/artifacts/$t-"* | tr '\n' ' ')"
        grep -m3 -E 'runtime error|ERROR: AddressSanitizer' "$build/$t.log" || true
    fi
    merged=$build/merged/$t
    rm -rf "$merged" && mkdir -p "$merged"
    "$fuzz/fuzz_$t" -merge=1 "$merged" "$corpus" "$work" >"$build/$t.merge.log" 2>&1 &&
        rm -rf "$corpus" && mv "$merged" "$corpus"
    echo "   corpus: $(ls "$corpus" | wc -l) inputs, $(cat "$corpus"/* | wc -c) bytes"
done
exit $status
