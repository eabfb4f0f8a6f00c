#!/usr/bin/env bash
# Two stations on loopback through the tool: one serves a demo archive, the other names it
# "North" in its report.dat and reads North/Local exactly as the first reads Local; then, with
# the server gone, the reader answers from its cache and says so (exit 3), and a site never
# reached with nothing cached is an error that names it.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
source "$src/tests/support/site_list.sh"
source "$src/tests/support/tool_expect.sh"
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
site_list North "$port"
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

# The server stops cleanly on SIGTERM; the reader then answers from its cache, says on stderr
# that North could not be reached and that the answer may be incomplete, and exits 3.
kill -TERM "$server"
wait "$server"
server=""
grep -q "Stopping (SIGTERM)" "$work/first/serve.txt"
expect 3 events North/Local "$date" "$time" --archive archive --json --timeout 0.5
cmp "$work/local.json" out.txt
test "$(wc -l < err.txt)" -eq 1
grep -q "site 'North' could not be reached" err.txt
grep -q "may be incomplete" err.txt
expect 3 dates North/Local --archive archive --timeout 0.5
test "$(cat out.txt)" = "$date"
expect 1 picture North/Local "$date" "$time" 39 -o none.jpg --archive archive --timeout 0.5
grep -q "site 'North' could not be reached and its cache holds nothing" err.txt
test ! -e none.jpg

# A site never reached, with nothing cached: one error line naming it, exit 1, nothing printed.
free=$(python3 "$src/tests/support/free_ports.py" 1)
mkdir -p "$work/third"
cd "$work/third"
site_list South "$free"
for read in "sites South" "dates South/Local" "events South/Local $date $time --json" \
            "background South/Local $date $time -o none.jpg"; do
  # shellcheck disable=SC2086
  expect 1 $read --timeout 0.5
  test ! -s out.txt
  test "$(wc -l < err.txt)" -eq 1
  grep -q "site 'South' could not be reached and its cache holds nothing" err.txt ||
    { echo "no clear error for: $read"; cat err.txt; exit 1; }
done
echo "remote reading works"
