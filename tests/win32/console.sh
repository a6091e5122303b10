# The console without devices: it starts with no visible window (the tray icon only), and
# a second start with -exitall ends it.
# Usage: console.sh WINE PROBE CONSOLE
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
image=$(basename "$program")
"$wine" "$program" &
pid=$!
counts=$("$wine" "$probe" windows "$image" | tr -d '\r') || fail "console did not start"
[[ "$counts" == "visible 0 "* ]] || fail "windows: $counts"
"$wine" "$program" -exitall || fail "second start"
wait_end "$pid" || fail "console still running after -exitall"
echo "console: started hidden ($counts), ended by -exitall"
