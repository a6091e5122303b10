#!/usr/bin/env bash
# The console at rest: four simulated devices, one window each (or, with --hidden, only the
# tray icon), on a private Xvfb with a window manager and a tray. Prints the console's CPU
# use in % of one core and its resident memory, beside a floor measured over the same spans:
# console_idle_floor, a bare JUCE program with windows of the console's sizes that does
# nothing, which is what the toolkit alone spends on them. Each round starts both afresh; the
# figures are the sum of the rounds, then each round's ratio. The console's figure is split
# into its message and toolkit threads, which the floor compares with, and the windows'
# hardware threads, which poll each device every 100 ms.
#   bench/console_idle.sh [--build DIR] [--seconds N] [--rounds N] [--hidden]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
seconds=20
rounds=3
hidden=""
while [[ $# -gt 0 ]]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --hidden) hidden=-hide; shift ;;
    *) echo "usage: $0 [--build DIR] [--seconds N] [--rounds N] [--hidden]" >&2; exit 2 ;;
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
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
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

# Run time of a process's threads in microseconds (schedstat counts it exactly; clock ticks
# only sample it) and their context switches, each one a wake-up: the message thread and the
# toolkit's threads, then the windows' hardware threads ("hwthread"), then the message
# thread's switches alone.
threads() {
    local t name run rest key value switches
    local gui=0 guiSwitches=0 hw=0 hwSwitches=0 mainSwitches=0
    # Builtins only: a snapshot must be quick beside the span it brackets.
    for t in /proc/$1/task/*; do
        { read -r name <"$t/comm" && read -r run rest <"$t/schedstat"; } 2>/dev/null || continue
        switches=0
        while read -r key value rest; do
            [[ $key == *ctxt_switches: ]] && switches=$((switches + value))
        done <"$t/status" 2>/dev/null
        if [[ $name == hwthread ]]; then
            hw=$((hw + run)) hwSwitches=$((hwSwitches + switches))
        else
            gui=$((gui + run)) guiSwitches=$((guiSwitches + switches))
        fi
        [[ ${t##*/} == "$1" ]] && mainSwitches=$switches
    done
    echo "$((gui / 1000)) $guiSwitches $((hw / 1000)) $hwSwitches $mainSwitches"
}

stopProcess() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# One round: a fresh console and a fresh floor beside it, measured over the same span. Each
# window's refresh timer starts at a moment of its own, and how many of them fall together
# changes what a process spends from one start to the next: the rounds average that out.
# Appends the round's figures to $work/rounds: span (s), console message and toolkit threads
# (us, switches), hardware threads (us, switches), message thread switches, floor (us,
# switches), floor message thread switches, resident memory (kB), windows.
round() {
    "$console" $hidden >/dev/null 2>&1 &
    local app=$!
    pids+=($app)
    # Settle: the windows open, read their devices and paint once.
    sleep 5
    kill -0 "$app" 2>/dev/null || { echo "the console ended" >&2; exit 1; }

    # The floor: as many windows as the console shows, of the same content sizes.
    sizes=()
    if [[ -z $hidden ]]; then
        for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
            sizes+=("$(xwininfo -id "$w" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')")
        done
    fi
    "$floor" "${sizes[@]}" >/dev/null 2>&1 &
    local floorPid=$!
    pids+=($floorPid)
    sleep 3
    kill -0 "$floorPid" 2>/dev/null || { echo "the floor program ended" >&2; exit 1; }

    local g0 gs0 h0 hs0 m0 f0 fs0 fm0 g1 gs1 h1 hs1 m1 f1 fs1 fm1 t0 t1 rss
    t0=$(date +%s.%N)
    read -r g0 gs0 h0 hs0 m0 < <(threads "$app")
    read -r f0 fs0 _ _ fm0 < <(threads "$floorPid")
    sleep "$seconds"
    read -r g1 gs1 h1 hs1 m1 < <(threads "$app")
    read -r f1 fs1 _ _ fm1 < <(threads "$floorPid")
    t1=$(date +%s.%N)
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}') $((g1 - g0)) $((gs1 - gs0))" \
        "$((h1 - h0)) $((hs1 - hs0)) $((m1 - m0)) $((f1 - f0)) $((fs1 - fs0)) $((fm1 - fm0))" \
        "$rss ${#sizes[@]}" >>"$work/rounds"
    stopProcess "$floorPid"
    stopProcess "$app"
}

load0=$(cut -d' ' -f1 /proc/loadavg)
for ((r = 0; r < rounds; r++)); do
    round
done
load1=$(cut -d' ' -f1 /proc/loadavg)
windows=4
[[ -n $hidden ]] && windows=0
awk -v w="$windows" -v s="$seconds" -v n="$rounds" -v l0="$load0" -v l1="$load1" \
    -v tray="$tray" '
    function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    {
        d = $1; gui = $2 / 1e4 / d; hw = $4 / 1e4 / d; floor = $7 / 1e4 / d
        rows[NR] = sprintf("  round %d: console %.2f %%, floor %.2f %%, console / floor %s, message and toolkit threads / floor %s",
            NR, gui + hw, floor, ratio(gui + hw, floor), ratio(gui, floor))
        D += d; G += $2; GS += $3; H += $4; HS += $5; M += $6; F += $7; FSW += $8; FM += $9
        rss = $10; fw = $11
    }
    END {
        gui = G / 1e4 / D; hw = H / 1e4 / D; cpu = gui + hw; floor = F / 1e4 / D
        printf "console idle, 4 devices, %d windows, %d rounds of %d s: CPU %.2f %% of a core, RSS %.1f MB\n",
            w, n, s, cpu, rss / 1024
        printf "  floor (bare JUCE, %d windows of the same sizes, same spans): CPU %.2f %%; console / floor %s\n",
            fw, floor, ratio(cpu, floor)
        printf "  message thread and toolkit threads: CPU %.2f %%; / floor %s\n", gui, ratio(gui, floor)
        printf "  window hardware threads (status polls and their driver requests): CPU %.2f %%, %.0f wake-ups/s", hw, HS / D
        if (HS > 0)
            printf ", %.0f us each\n", H / HS
        else
            printf "\n"
        printf "  context switches: %.0f/s in all threads, %.0f/s on the message thread (floor %.0f/s and %.0f/s)\n",
            (GS + HS) / D, M / D, FSW / D, FM / D
        for (i = 1; i <= NR; i++)
            print rows[i]
        printf "  tray running: %s; load average %s before, %s after\n", tray, l0, l1
    }' "$work/rounds"
