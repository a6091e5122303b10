# Shared by the smoke scripts: runs a Windows program in the background, waits for it.
set -euo pipefail
wine=$1
shift

# A failed check leaves no program of the test running (ctest would wait for it).
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

# Waits (at most 60 s) for a background process to end; its exit status, or 124.
wait_end() {
    local pid=$1
    # The watchdog takes its sleep with it when it is stopped, and holds none of the test's
    # output: ctest waits for every holder of that to end, a left-over sleep included.
    (
        sleeper=""
        trap 'kill $sleeper 2>/dev/null; exit 0' TERM
        sleep 60 &
        sleeper=$!
        wait $sleeper && kill "$pid" 2>/dev/null
    ) >/dev/null 2>&1 &
    local watchdog=$!
    local status=0
    wait "$pid" || status=$?
    kill "$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    return $status
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
