#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated driver with a few devices and runs
# the console on them: one mixer window per device (needs an X display).
#   scripts/demo.sh             the console
#   scripts/demo.sh --firmware  the console on a device with out-of-date firmware: its update
#   scripts/demo.sh --devshow   what the device layer sees, as text (no display needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=console
case "${1:-}" in
"") ;;
--devshow) mode=devshow ;;
--firmware) mode=firmware ;;
*)
    echo "usage: $0 [--firmware | --devshow]" >&2
    exit 2
    ;;
esac
if [[ $mode != devshow && -z "${DISPLAY:-}" ]]; then
    echo "No X display (DISPLAY is not set): showing the device layer instead."
    mode=devshow
fi

scripts/install-deps.sh
scripts/build.sh build/demo -DZUMO_BUILD_TESTS=OFF -DZUMO_BUILD_BENCH=OFF

bin=build/demo
export ZUMO_SIMDRIVER_DIR=${ZUMO_SIMDRIVER_DIR:-$(mktemp -d /tmp/zumo-demo.XXXXXX)}

if [[ $mode == firmware ]]; then
    # ARM firmware 5.6.0 is below the firmware table's 5.7.3 for this model.
    plugs=(--plug "kestrane12,arm=5.6.0" --plug marrowick2)
else
    plugs=(--plug kestrane12 --plug marrowick2 --plug tessiv)
fi
coproc DRIVER { exec "$bin/simdriver/zumo-simdriver" --dir "$ZUMO_SIMDRIVER_DIR" --strict \
    "${plugs[@]}"; }
meters_pid=""
cleanup() {
    [[ -n $meters_pid ]] && kill "$meters_pid" 2>/dev/null
    kill "$DRIVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
read -r ready <&"${DRIVER[0]}"
[[ $ready == ready ]] || { echo "simulated driver did not start"; exit 1; }

ctl() { "$bin/simdriver/zumo-simctl" --dir "$ZUMO_SIMDRIVER_DIR" "$@" >/dev/null; }
# Some signal on the meters and a detected clock, so the polls show something.
ctl meter 1 out 0 0x40000000
ctl meter 1 out 1 0x20000000
ctl meter 1 in 0 0x10000000
ctl status 1 0x3

if [[ $mode == devshow ]]; then
    "$bin/tools/devshow/devshow"
    exit 0
fi

# Moving meters on the first device while the console runs.
(
    levels=(0x08000000 0x20000000 0x40000000 0x60000000 0x40000000 0x20000000)
    i=0
    while sleep 0.2; do
        level=${levels[i % ${#levels[@]}]}
        ctl meter 1 out 0 "$level" && ctl meter 1 out 1 "$level" && ctl meter 1 in 0 "$level" ||
            exit 0
        i=$((i + 1))
    done
) &
meters_pid=$!

if [[ $mode == firmware ]]; then
    echo "Zumo FireWire Console on a Kestrane 12 with out-of-date firmware and a Marrowick 2."
    echo "Answer Yes to update the Kestrane 12 from the demo images beside the console"
    echo "($bin/console/app/*.dat); the Marrowick 2's About box (SETTINGS, About) offers a"
    echo "forced update. Firmware versions of the simulated devices, meanwhile:"
    echo "  ZUMO_SIMDRIVER_DIR=$ZUMO_SIMDRIVER_DIR $bin/simdriver/zumo-simctl plug tessiv arm=5.5.0"
    echo "  ZUMO_SIMDRIVER_DIR=$ZUMO_SIMDRIVER_DIR $bin/simdriver/zumo-simctl firmware 2 arm=2.9.0"
    echo "Close every window to end the demo."
    "$bin/console/app/Zumo FireWire Console"
    exit 0
fi
echo "Zumo FireWire Console on three simulated devices. Close every window to end the demo;"
echo "plug and unplug devices meanwhile with:"
echo "  ZUMO_SIMDRIVER_DIR=$ZUMO_SIMDRIVER_DIR $bin/simdriver/zumo-simctl plug kestrane8"
echo "and see the requests it received, with the process that sent each: zumo-simctl log 20"
"$bin/console/app/Zumo FireWire Console"
