#!/usr/bin/env bash
# The zvreport tool end to end: a demo history, then every read subcommand on it, checking
# that reads leave no trace and that errors give one line and a non-zero exit.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir station reader
(cd station && "$zv" demo --events 60 --sessions 2 --no-browser > demo.txt)
grep -q "events      60" station/demo.txt
archive="$work/station/demo-archive"

cd reader
snapshot() { (cd "$archive" && find . -printf '%p %s %T@\n' | sort); }
before=$(snapshot)
date=$("$zv" dates Local --archive "$archive")
test "$(echo "$date" | wc -l)" -eq 1
sessions=$("$zv" sessions Local "$date" --archive "$archive")
test "$(echo "$sessions" | wc -l)" -eq 2
time=$(echo "$sessions" | head -1)
test "$(echo "$sessions" | sort)" = "$sessions"   # time order
"$zv" sites --archive "$archive" | grep -qx Local
"$zv" events Local "$date" "$time" --archive "$archive" --json > events.json
python3 - "$date" "$time" <<'PY'
import json, sys
from datetime import datetime, timedelta
events = json.load(open("events.json"))
assert len(events) == 30, len(events)
# The demo spreads a session's events over the hour after it starts (past midnight, too).
start = datetime.strptime(sys.argv[1] + " " + sys.argv[2], "%Y-%m-%d %H:%M:%S")
for i, e in enumerate(events):
    assert e["offset"] == 169 * i
    at = datetime.strptime(e["time"][:19], "%Y-%m-%d %H:%M:%S")
    assert start - timedelta(seconds=2) <= at < start + timedelta(hours=1, seconds=2), (e, start)
    assert 1 <= len(e["pictures"]) <= 3
    assert e["filter"]["name"] in ("Motion", "Intrusion", "Loitering", "Door open")
    assert e["source"] == "System" or "sensor" in e
PY
"$zv" events North/../Local "$date" "$time" --archive "$archive" > /dev/null 2>err.txt && exit 1
"$zv" sensors Local "$date" "$time" --archive "$archive" | grep -q "Gate camera"
"$zv" filters Local "$date" "$time" --archive "$archive" --json | grep -q '"Motion"'
"$zv" picture Local "$date" "$time" 0 -o pic.jpg --archive "$archive" 2>/dev/null
"$zv" background Local "$date" "$time" -o bg.jpg --archive "$archive" 2>/dev/null
test "$(head -c 2 pic.jpg | od -An -tx1 | tr -d ' ')" = "ffd8"
test "$(head -c 2 bg.jpg | od -An -tx1 | tr -d ' ')" = "ffd8"

# The browser renders off screen (a build with the UI).
if "$zv" --help | grep "^  browse " > /dev/null; then
  shot="${ZV_TEST_OUTPUT:-$work}/browser-demo.png"   # kept in the test output folder
  mkdir -p "$(dirname "$shot")"
  "$zv" browse --archive "$archive" --screenshot "$shot" --select "Local/$date/$time" --event 0 2>/dev/null
  test "$(head -c 4 "$shot" | od -An -tx1 | tr -d ' ')" = "89504e47"
  if "$zv" browse --archive "$archive" --screenshot x.png --select "Local/$date/23:59:59" 2>/dev/null; then
    echo "browse accepted a session that does not exist"; exit 1
  fi
  rm -f x.png
fi

# Reads leave no trace.
test "$before" = "$(snapshot)"
test ! -e report.dat

# Failed reads exit 1, malformed command lines 2, each with one error line.
expect_error() {
  local want=$1 status=0; shift
  "$zv" "$@" > out.txt 2> err.txt || status=$?
  test "$status" -eq "$want" || { echo "exit $status, not $want: $*"; cat err.txt; exit 1; }
  test "$(wc -l < err.txt)" -eq 1 || { echo "not one line for: $*"; cat err.txt; exit 1; }
}
expect_error 1 dates Nowhere --archive "$archive"
expect_error 1 sessions Local 2001-01-01 --archive "$archive"
expect_error 1 events Local 2001-01-01 10:00:00 --archive "$archive"
expect_error 2 events Local not-a-date 10:00:00 --archive "$archive"
expect_error 2 events Local "$date" 25:00:00 --archive "$archive"
expect_error 1 picture Local "$date" "$time" 99999 -o x.jpg --archive "$archive"
expect_error 1 dates Local --archive "$work/missing"
test ! -e "$work/missing"
test ! -e report.dat
for args in "events Local $date" "dates Local --no-such-option"; do   # the parser's errors
  status=0
  # shellcheck disable=SC2086
  "$zv" $args --archive "$archive" > /dev/null 2>&1 || status=$?
  test "$status" -eq 2 || { echo "exit $status, not 2: $args"; exit 1; }
done
"$zv" events --help | grep -q -- "--json"
echo "tool works"
