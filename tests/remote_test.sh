#!/usr/bin/env bash
# Two stations on loopback through the tool: one serves a demo archive, the other names it
# "North" in its report.dat and reads North/Local exactly as the first reads Local; then, with
# the server gone, the reader answers from its cache.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/first" "$work/second"
cd "$work/first"
"$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
rm report.dat   # written by the demo host; the server must not make one
if "$zv" serve --archive demo-archive --port 0 --max-connections 0 > /dev/null 2>&1; then
  echo "a connection limit of 0 was accepted"; exit 1
fi
"$zv" serve --archive demo-archive --port 0 --max-connections 8 > serve.txt 2>&1 &
server=$!
for _ in $(seq 1 200); do grep -q "on port" serve.txt && break; sleep 0.05; done
port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
test -n "$port"
test ! -e report.dat   # overrides are not written back

date=$("$zv" dates Local --archive demo-archive)
time=$("$zv" sessions Local "$date" --archive demo-archive)
"$zv" events Local "$date" "$time" --archive demo-archive --json > "$work/local.json"

cd "$work/second"
python3 - "$port" <<'PY'
import struct, sys
site = b"North".ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(sys.argv[1]))
open("report.dat", "wb").write(b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, 1) + site)
PY
# A folder with nothing but report.dat: the default archive folder holds just the cache.
"$zv" events North/Local "$date" "$time" --json > remote.json
cmp "$work/local.json" remote.json
test -d archive/North
"$zv" sites --archive archive | tr '\n' ' ' | grep -q "Local North"
"$zv" sites North --archive archive | grep -qx 'North\\Local'
test "$("$zv" dates North/Local --archive archive)" = "$date"
"$zv" picture North/Local "$date" "$time" 0 -o remote.jpg --archive archive 2>/dev/null
(cd "$work/first" && "$zv" picture Local "$date" "$time" 0 -o "$work/local.jpg" --archive demo-archive 2>/dev/null)
cmp "$work/local.jpg" remote.jpg

# The server stops cleanly on SIGTERM; the reader then answers from its cache.
kill -TERM "$server"
wait "$server"
server=""
grep -q "Stopping (SIGTERM)" "$work/first/serve.txt"
"$zv" events North/Local "$date" "$time" --archive archive --json --timeout 2 > offline.json
cmp "$work/local.json" offline.json
if "$zv" picture North/Local "$date" "$time" 39 -o none.jpg --archive archive --timeout 2 2>/dev/null; then
  echo "a picture never fetched was answered offline"; exit 1
fi
echo "remote reading works"
