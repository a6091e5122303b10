# Tallyscope without devices: the no-hardware box, the program ends on OK, and it leaves no
# window position in the registry (it never had a window).
# Usage: tallyscope.sh WINE PROBE TALLYSCOPE
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
key='HKCU\Software\Tallyscope'
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true
"$wine" reg query "$key" >/dev/null 2>&1 && fail "$key still there before the run"
"$wine" "$program" &
pid=$!
# The box's text control may carry an empty heading line before the message.
text=$("$wine" "$probe" box Tallyscope | tr -d '\r' | sed '/^$/d') || fail "no box"
[[ "$text" == "No compatible hardware detected." ]] || fail "box text: $text"
wait_end "$pid" || fail "Tallyscope did not end after OK (or its exit status was $?)"
if out=$("$wine" reg query "$key" 2>/dev/null); then
    fail "window position written without a window: $(tr -d '\r' <<<"$out")"
fi
echo "Tallyscope: box shown, program ended, no window position written"
