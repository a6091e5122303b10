#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated driver with a few devices and
# shows what the device layer sees of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh build/demo -DZUMO_BUILD_TESTS=OFF -DZUMO_BUILD_BENCH=OFF

bin=build/demo
export ZUMO_SIMDRIVER_DIR=${ZUMO_SIMDRIVER_DIR:-$(mktemp -d /tmp/zumo-demo.XXXXXX)}

coproc DRIVER { exec "$bin/simdriver/zumo-simdriver" --dir "$ZUMO_SIMDRIVER_DIR" --strict \
    --plug kestrane12 --plug marrowick2 --plug tessiv; }
trap 'kill "$DRIVER_PID" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
read -r ready <&"${DRIVER[0]}"
[[ $ready == ready ]] || { echo "simulated driver did not start"; exit 1; }

ctl() { "$bin/simdriver/zumo-simctl" --dir "$ZUMO_SIMDRIVER_DIR" "$@" >/dev/null; }
# Some signal on the meters and a detected clock, so the polls show something.
ctl meter 1 out 0 0x40000000
ctl meter 1 out 1 0x20000000
ctl meter 1 in 0 0x10000000
ctl status 1 0x3

"$bin/tools/devshow/devshow"
