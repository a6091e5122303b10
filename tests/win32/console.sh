# The console without devices: it starts with no visible window and one icon in the
# notification area, whose menu holds nothing to choose but "Exit" ("No devices found" cannot
# be chosen); a second start with -exitall ends a running first one, and so does "Exit"; the
# icon goes with the program.
# Usage: console.sh WINE PROBE CONSOLE
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
image=$(basename "$program")

tray_icons() { "$wine" "$probe" tray-icons | tr -d '\r'; }

start_console() {
    [[ $(tray_icons) == 0 ]] || fail "an icon in the notification area before the start"
    "$wine" "$program" &
    pid=$!
    local counts
    counts=$("$wine" "$probe" windows "$image" | tr -d '\r') || fail "console did not start"
    [[ "$counts" == "visible 0 "* ]] || fail "windows: $counts"
}

start_console
# The icon's menu comes up and goes again on Escape, the console still running.
"$wine" "$probe" tray right || fail "no icon in the notification area"
"$wine" "$probe" popup "$image" escape || fail "no menu from the tray icon, or it stayed open"
"$wine" "$probe" running "$image" || fail "console ended before -exitall was sent"
"$wine" "$program" -exitall || fail "second start with -exitall: exit status $?"
wait_end "$pid" || fail "console still running after -exitall (or its exit status was $?)"
[[ $(tray_icons) == 0 ]] || fail "the icon stayed after -exitall"

start_console
# Without devices the first item that the keyboard reaches is "Exit", which ends the console
# (no window is open).
"$wine" "$probe" tray right || fail "no icon in the notification area"
"$wine" "$probe" popup "$image" down return || fail "no menu from the tray icon, or it stayed open"
wait_end "$pid" || fail "console still running after the menu's Exit (or its exit status was $?)"
[[ $(tray_icons) == 0 ]] || fail "the icon stayed after Exit"
echo "console: started hidden with its tray icon; ended by -exitall, and by the menu's Exit"
