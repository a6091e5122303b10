# Stopwick on a program of the Wine session, by its image name.
# Usage: stopwick.sh WINE PROBE STOPWICK
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
"$wine" winemine &
pid=$!
"$wine" "$probe" window WineMine || fail "winemine did not start"
for name in WINEMINE.EXE notepad.exe; do
    "$wine" "$program" "$name" || true
    kill -0 "$pid" 2>/dev/null || fail "winemine ended by Stopwick $name"
done
"$wine" "$program" winemine.exe || true
wait_end "$pid" || fail "winemine still running"
echo "Stopwick: winemine ended by its image name, kept for other names"
