#!/bin/sh
# Runs a command inside a private Xvfb session with a window manager: JUCE windows on a
# bare X server can fail with BadAtom, because the window-manager atoms do not exist yet.
set -u
if [ "${ZUMO_IN_XVFB:-}" != 1 ]; then
    ZUMO_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
openbox >/dev/null 2>&1 &
wm=$!
# Wait until the window manager has announced itself on the root window.
i=0
while [ $i -lt 100 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    sleep 0.05
    i=$((i + 1))
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
