# Stopwick on a program of the Wine session, by its image name; it ends with exit code 0
# whatever it found.
# Usage: stopwick.sh WINE PROBE STOPWICK
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
"$wine" winemine &
pid=$!
"$wine" "$probe" window WineMine || fail "winemine did not start"
# Another spelling, a path, and no argument at all: nothing ends.
for name in WINEMINE.EXE 'C:\windows\system32\winemine.exe' ''; do
    args=()
    [[ -n "$name" ]] && args=("$name")
    "$wine" "$program" "${args[@]}" || fail "Stopwick '$name': exit status $?"
done
"$wine" "$probe" running winemine.exe || fail "winemine ended by a name that is not its image's"
"$wine" "$program" winemine.exe || fail "Stopwick winemine.exe: exit status $?"
# Stopwick returns once the process has ended.
"$wine" "$probe" running winemine.exe && fail "winemine still running after Stopwick returned"
wait_end "$pid" || fail "winemine's exit status $?, expected 0"
echo "Stopwick: winemine ended by its image name (exit code 0), kept for other names and none"
