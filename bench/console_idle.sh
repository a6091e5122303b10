#!/usr/bin/env bash
# The console at rest: four simulated devices, one window each (or, with --hidden, only the
# tray icon), on a private Xvfb with a window manager and a tray. Prints the console's CPU
# use in % of one core over the measured span and its resident memory, beside a floor
# measured over the same span: console_idle_floor, a bare JUCE program with windows of the
# console's sizes that does nothing, which is what the toolkit alone spends on them. The
# console's figure is split into its message and toolkit threads, which the floor compares
# with, and the windows' hardware threads, which poll each device every 100 ms.
#   bench/console_idle.sh [--build DIR] [--seconds N] [--hidden]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
seconds=60
hidden=""
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --hidden) hidden=-hide; shift ;;
    *) echo "usage: $0 [--build DIR] [--seconds N] [--hidden]" >&2; exit 2 ;;
    esac
done
console="$build/console/app/Zumo FireWire Console"
simdriver=$build/simdriver/zumo-simdriver
floor=$build/bench/console_idle_floor
[[ -x $console && -x $simdriver && -x $floor ]] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/zumo-idle.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A display number of our own, well away from anyone's desktop.
display=""
for ((n = 170; n < 260; n++)); do
    if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
        display=$n
        break
    fi
done
[[ -n $display ]] || { echo "no free display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$display
for ((i = 0; i < 100; i++)); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
done
openbox >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
tray=no
if command -v stalonetray >/dev/null; then
    tray=yes
    stalonetray --geometry 4x1+0+0 >/dev/null 2>&1 &
    pids+=($!)
fi

export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
export ZUMO_SIMDRIVER_DIR=$work/sim
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
coproc DRIVER { exec "$simdriver" --dir "$ZUMO_SIMDRIVER_DIR" \
    --plug kestrane12 --plug kestrane8 --plug marrowick2 --plug tessiv; }
pids+=($DRIVER_PID)
read -r ready <&"${DRIVER[0]}"
[[ $ready == ready ]] || { echo "simulated driver did not start" >&2; exit 1; }

"$console" $hidden >/dev/null 2>&1 &
app=$!
pids+=($app)
# Settle: the windows open, read their devices and paint once.
sleep 5
kill -0 "$app" 2>/dev/null || { echo "the console ended" >&2; exit 1; }

# The floor: as many windows as the console shows, of the same content sizes.
sizes=()
if [[ -z $hidden ]]; then
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        size=$(xwininfo -id "$w" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
        sizes+=("$size")
    done
fi
"$floor" "${sizes[@]}" >/dev/null 2>&1 &
floorPid=$!
pids+=($floorPid)
sleep 3
kill -0 "$floorPid" 2>/dev/null || { echo "the floor program ended" >&2; exit 1; }

# Run time of a process's threads in microseconds (schedstat counts it exactly; clock ticks
# only sample it) and their context switches, each one a wake-up: the message thread and the
# toolkit's threads, then the windows' hardware threads ("hwthread"), then the message
# thread's switches alone.
threads() {
    local t name
    for t in /proc/$1/task/*; do
        name=$(tr ' ' _ <"$t/comm" 2>/dev/null) || continue
        printf '%s %s %s %s\n' "${t##*/}" "$name" "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" \
            "$(awk '/ctxt_switches/ {n += $2} END {print n}' "$t/status" 2>/dev/null)"
    done | awk -v main="$1" '
        NF == 4 {
            if ($2 == "hwthread") { hw += $3; hws += $4 } else { gui += $3; guis += $4 }
            if ($1 == main) ms = $4
        }
        END { printf "%d %d %d %d %d\n", gui / 1000, guis, hw / 1000, hws, ms }'
}
load0=$(cut -d' ' -f1 /proc/loadavg)
t0=$(date +%s.%N)
read -r g0 gs0 h0 hs0 m0 < <(threads "$app")
read -r f0 fs0 _ _ fm0 < <(threads "$floorPid")
sleep "$seconds"
read -r g1 gs1 h1 hs1 m1 < <(threads "$app")
read -r f1 fs1 _ _ fm1 < <(threads "$floorPid")
t1=$(date +%s.%N)
load1=$(cut -d' ' -f1 /proc/loadavg)
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")
windows=4
[[ -n $hidden ]] && windows=0
awk -v t0="$t0" -v t1="$t1" -v rss="$rss" -v w="$windows" -v s="$seconds" \
    -v g0="$g0" -v g1="$g1" -v gs0="$gs0" -v gs1="$gs1" -v h0="$h0" -v h1="$h1" \
    -v hs0="$hs0" -v hs1="$hs1" -v m0="$m0" -v m1="$m1" \
    -v f0="$f0" -v f1="$f1" -v fs0="$fs0" -v fs1="$fs1" -v fm0="$fm0" -v fm1="$fm1" \
    -v fw="${#sizes[@]}" -v l0="$load0" -v l1="$load1" -v tray="$tray" 'BEGIN {
        d = t1 - t0
        gui = (g1 - g0) / 1e4 / d
        hw = (h1 - h0) / 1e4 / d
        cpu = gui + hw
        floor = (f1 - f0) / 1e4 / d
        hwWakes = (hs1 - hs0) / d
        printf "console idle, 4 devices, %d windows, %d s: CPU %.2f %% of a core, RSS %.1f MB\n",
            w, s, cpu, rss / 1024
        printf "  floor (bare JUCE, %d windows of the same sizes, same span): CPU %.2f %%", fw, floor
        if (floor > 0)
            printf "; console / floor %.2f\n", cpu / floor
        else
            printf "\n"
        printf "  message thread and toolkit threads: CPU %.2f %%", gui
        if (floor > 0)
            printf "; / floor %.2f\n", gui / floor
        else
            printf "\n"
        printf "  window hardware threads (status polls and their driver requests): CPU %.2f %%, %.0f wake-ups/s", hw, hwWakes
        if (hwWakes > 0)
            printf ", %.0f us each\n", (h1 - h0) / (hs1 - hs0)
        else
            printf "\n"
        printf "  context switches: %.0f/s in all threads, %.0f/s on the message thread (floor %.0f/s and %.0f/s)\n",
            (gs1 - gs0 + hs1 - hs0) / d, (m1 - m0) / d, (fs1 - fs0) / d, (fm1 - fm0) / d
        printf "  tray running: %s; load average %s before, %s after\n", tray, l0, l1
    }'
