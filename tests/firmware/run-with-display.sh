#!/bin/sh
# Runs a command inside a private Xvfb session with a window manager: JUCE windows on a
# bare X server can fail with BadAtom, because the window-manager atoms do not exist yet.
# The server takes a high display number of its own; tests running in parallel each start
# their own, and a number that another server holds is skipped.
set -u
if [ "${ZUMO_IN_XVFB:-}" != 1 ]; then
    tmp=$(mktemp -d)
    n=$((200 + $$ % 3000))
    tries=0
    while :; do
        rm -f "$tmp/ready"
        # -displayfd: the server writes its number once it accepts connections. -noreset:
        # the server would reset when its last client goes, and a client connecting
        # meanwhile (the window manager, beside the first probe) would be turned away.
        Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/ready" \
            2>"$tmp/log" &
        server=$!
        while kill -0 "$server" 2>/dev/null && [ ! -s "$tmp/ready" ]; do
            sleep 0.05
        done
        [ -s "$tmp/ready" ] && break
        wait "$server" 2>/dev/null
        tries=$((tries + 1))
        if [ $tries -ge 50 ]; then
            echo "run-with-display: no X server could start" >&2
            cat "$tmp/log" >&2
            rm -rf "$tmp"
            exit 1
        fi
        n=$((n + 1 + $$ % 97))
    done
    ZUMO_IN_XVFB=1 DISPLAY=":$n" "$0" "$@"
    rc=$?
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$tmp"
    exit $rc
fi
wmlog=$(mktemp)
openbox >/dev/null 2>"$wmlog" &
wm=$!
# Wait until the window manager has announced itself on the root window; a loaded machine
# may take a while, but a window manager that died will never announce. It may still be
# starting up: the tests wait until it frames a window (tests/support/NeedsDisplay.cpp).
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm" 2>/dev/null || [ $i -ge 1200 ]; then
        echo "run-with-display: the window manager did not start on $DISPLAY" >&2
        cat "$wmlog" >&2
        rm -f "$wmlog"
        exit 1
    fi
    sleep 0.05
    i=$((i + 1))
done
rm -f "$wmlog"
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
