#!/usr/bin/env bash
# Builds every deliverable for Windows with MinGW-w64 and runs what can run here under Wine:
#   build/ci-win64  x86_64: ASIOZumoFireWire.dll, the three programs, the Wine tests (run)
#   build/ci-win32  i686: the three programs (and the driver file), linked, not run
# The static zlib/libpng/libjpeg builds are cached under ~/.cache/zumo-mingw.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 dpkg-dev
    xvfb xauth perl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Wine tests are the point of this script: without Wine it fails rather than skip them.
for tool in wine wineserver wineboot; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool not found (Wine is needed)"; exit 1; }
done

# ZUMO_BUILD_JOBS caps the parallel jobs (default: every core).
jobs=${ZUMO_BUILD_JOBS:-$(nproc)}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
# juce_core expands __TIME__, which would make its object miss the cache on every run.
export CCACHE_SLOPPINESS=time_macros
status=0

echo "== static dependencies for MinGW-w64"
# Both at once: most of their time is configure checks, one process at a time.
depslog=$(mktemp -d)
JOBS=$jobs scripts/build-mingw-deps.sh x86_64-w64-mingw32 >"$depslog/64" &
pid64=$!
JOBS=$jobs scripts/build-mingw-deps.sh i686-w64-mingw32 >"$depslog/32" &
pid32=$!
wait $pid64
wait $pid32
deps64=$(cat "$depslog/64")
deps32=$(cat "$depslog/32")
rm -rf "$depslog"

configure() {
    local dir=$1 toolchain=$2 deps=$3
    shift 3
    mkdir -p "$dir"
    # Unity batches: every file of ours includes JUCE's or Windows' large headers, and
    # parsing them once per batch rather than per file is most of the build's time.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DZUMO_MINGW_DEPS="$deps" \
        -DZUMO_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
        "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; return 1; }
}

echo "== Windows x86_64 build"
configure build/ci-win64 toolchain-mingw-w64.cmake "$deps64"
# The toolchain leaves out the Wine tests when it finds no Wine.
grep -q '^ZUMO_WINE:FILEPATH=/' build/ci-win64/CMakeCache.txt ||
    { echo "FAILED: the x86_64 build found no Wine to run its tests"; exit 1; }
cmake --build build/ci-win64 -j "$jobs"

echo "== Windows i686 build (linked, not run)"
configure build/ci-win32 toolchain-mingw-w64-i686.cmake "$deps32" -DZUMO_BUILD_TESTS=OFF
cmake --build build/ci-win32 -j "$jobs" --target zumo_console Tallyscope Stopwick ASIOZumoFireWire

echo "== the built files: architecture, subsystem, version resource, imports, stripped"
program_version=$(sed -n 's/^ZUMO_PROGRAM_VERSION:STRING=//p' build/ci-win64/CMakeCache.txt)
asio_version=$(sed -n 's/^ZUMO_ASIO_VERSION:STRING=//p' build/ci-win64/CMakeCache.txt)
check_pe() { bash tests/win32/check-pe.sh "$@" || status=1; }
programs=("console/app/Zumo FireWire Console.exe" diagnostics/Tallyscope.exe quit-tool/Stopwick.exe)
for arch in 32:i686:pei-i386 64:x86_64:pei-x86-64; do
    IFS=: read -r bits triple format <<<"$arch"
    dir=build/ci-win$bits
    check_pe "$triple-w64-mingw32-objdump" "$format" "$program_version" "${programs[@]/#/$dir/}"
    check_pe "$triple-w64-mingw32-objdump" "$format" "$asio_version" "$dir/asio/ASIOZumoFireWire.dll"
done
# The check itself must see a fault: the probe is a console program without a version.
if bash tests/win32/check-pe.sh x86_64-w64-mingw32-objdump pei-x86-64 "$program_version" \
    build/ci-win64/tests/win32/win_probe.exe >/dev/null 2>&1; then
    echo "FAILED: check-pe.sh passes a console program without a version resource"
    status=1
fi

echo "== Windows tests under Wine"
# One Wine prefix and one X server for the whole run: a prefix's first start is slow.
work=$(mktemp -d)
display=""
xvfb=""
cleanup() {
    [[ -n "${WINEPREFIX:-}" ]] && wineserver -k 2>/dev/null || true
    [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for n in $(seq 90 150); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        display=":$n"
        break
    fi
done
[[ -n "$display" ]] || { echo "no free display"; exit 1; }
export DISPLAY=$display WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server, kept up between the tests' processes.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# No tests found is a failure, not an empty pass.
(cd build/ci-win64 && ctest --timeout 300 --no-tests=error) || status=1

exit $status
