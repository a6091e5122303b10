# regsvr32 and regsvr32 /u on the driver file: the keys they write and remove.
# Usage: regsvr32.sh WINE DRIVER.dll CLASSID
source "$(dirname "$0")/common.sh"
dll=$(winepath -w "$1")
clsid="{${2^^}}"

query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }

"$wine" regsvr32 "$dll" || fail "regsvr32"
out=$(query "HKLM\\SOFTWARE\\ASIO\\ASIO Zumo FireWire")
grep -q "CLSID.*REG_SZ.*$clsid" <<<"$out" || fail "driver key CLSID: $out"
grep -q "Description.*REG_SZ.*ASIO Zumo FireWire" <<<"$out" || fail "driver key description: $out"
out=$(query "HKCR\\CLSID\\$clsid")
grep -q "REG_SZ.*ASIO Zumo FireWire" <<<"$out" || fail "class key: $out"
out=$(query "HKCR\\CLSID\\$clsid\\InprocServer32")
grep -qF "REG_SZ    ${dll,,}" <<<"$out" || fail "server path (lower case $dll): $out"
grep -q "ThreadingModel.*REG_SZ.*Apartment" <<<"$out" || fail "threading model: $out"

"$wine" regsvr32 /u "$dll" || fail "regsvr32 /u"
query "HKCR\\CLSID\\$clsid" >/dev/null && fail "class key left behind"
query "HKLM\\SOFTWARE\\ASIO\\ASIO Zumo FireWire" >/dev/null && fail "driver key left behind"
echo "regsvr32: keys written and removed"
