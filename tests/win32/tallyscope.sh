# Tallyscope without devices: the no-hardware box, and the program ends on OK.
# Usage: tallyscope.sh WINE PROBE TALLYSCOPE
source "$(dirname "$0")/common.sh"
probe=$1 program=$2
"$wine" "$program" &
pid=$!
# The box's text control may carry an empty heading line before the message.
text=$("$wine" "$probe" box Tallyscope | tr -d '\r' | sed '/^$/d') || fail "no box"
[[ "$text" == "No compatible hardware detected." ]] || fail "box text: $text"
wait_end "$pid" || fail "Tallyscope did not end after OK"
echo "Tallyscope: box shown, program ended"
