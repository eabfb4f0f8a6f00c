#!/usr/bin/env bash
# The tool answers truly: a path that names no site, a date the calendar does not have, a
# missing date, session or picture, a file that cannot be written and a damaged report.dat
# are each one error line with a non-zero exit that says what is wrong; `-o -` writes the
# picture to standard output; the demo's events lie apart in time, its summary counts the run
# it made and what was stored, and its closing hint runs as printed.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
cd "$work"
"$zv" demo --events 30 --sessions 2 --no-browser > first.txt
"$zv" demo --events 10 --sessions 1 --no-browser > second.txt
grep -q "events      10" second.txt
# Bytes of this run only: the second run wrote about a third of the first one's.
first=$(sed -n 's/^  bytes *\([0-9]*\)$/\1/p' first.txt)
second=$(sed -n 's/^  bytes *\([0-9]*\)$/\1/p' second.txt)
test "$second" -lt "$first" || { echo "the summary counts the archive, not the run"; exit 1; }
A=(--archive demo-archive)
date=$("$zv" dates Local "${A[@]}")
time=$("$zv" sessions Local "$date" "${A[@]}" | head -1)
"$zv" events Local "$date" "$time" "${A[@]}" --json > events.json
python3 - <<'PY'
import json
times = [e["time"] for e in json.load(open("events.json"))]
assert len(times) == 15, times
assert len(set(t[:19] for t in times)) == len(times), "events share a second: %s" % times
assert times == sorted(times)
PY

# expect STATUS MESSAGE ARGS...: one error line holding MESSAGE, the exit STATUS, no answer.
expect() {
  local want=$1 message=$2 status=0; shift 2
  "$zv" "$@" > out.txt 2> err.txt || status=$?
  test "$status" -eq "$want" || { echo "exit $status, not $want: $*"; cat err.txt; exit 1; }
  test "$(wc -l < err.txt)" -eq 1 || { echo "not one line for: $*"; cat err.txt; exit 1; }
  grep -qF -- "$message" err.txt || { echo "no '$message' for: $*"; cat err.txt; exit 1; }
  test ! -s out.txt || { echo "an answer for: $*"; cat out.txt; exit 1; }
}
expect 1 "no site 'Nowhere'; the sites are Local" sites Nowhere "${A[@]}"
expect 1 "no site 'Nowhere'; the sites are Local" dates Nowhere "${A[@]}"
expect 1 "no site 'Local/Nowhere'; 'Local' has no sites below it" dates Local/Nowhere "${A[@]}"
expect 1 "no site 'Local/../Local'" dates Local/../Local "${A[@]}"
expect 1 "no site 'Local/Sub'" dates 'Local\Sub' "${A[@]}"
expect 1 "no site 'Local/Nowhere'" events Local/Nowhere "$date" "$time" "${A[@]}"
for bad in 2026-02-30 2025-02-29 2100-01-01 1999-12-31 2026-13-01; do
  expect 2 "DATE must be a date YYYY-MM-DD from 2000-01-01 to 2099-12-31, not '$bad'" \
    sessions Local "$bad" "${A[@]}"
done
"$zv" sessions Local 2024-02-29 "${A[@]}" > /dev/null 2>&1 && exit 1   # a leap day is a date
expect 1 "no date 2024-02-29 at Local; the dates are $date" sessions Local 2024-02-29 "${A[@]}"
expect 1 "no date 2001-01-01 at Local" events Local 2001-01-01 "$time" "${A[@]}"
expect 1 "no session 00:00:01 at Local on $date; the sessions are $time" \
  events Local "$date" 00:00:01 "${A[@]}"
expect 1 "no session 00:00:01" picture Local "$date" 00:00:01 0 -o x.jpg "${A[@]}"
expect 1 "no picture 9999 in the session" picture Local "$date" "$time" 9999 -o x.jpg "${A[@]}"
test ! -e x.jpg
# It names the pictures there are: the last of them is one, the next is none.
last=$(sed -n "s/.*no picture 9999 in the session Local $date $time (pictures 0-\([0-9]*\))$/\1/p" err.txt)
test -n "$last" || { echo "no range named:"; cat err.txt; exit 1; }
"$zv" picture Local "$date" "$time" "$last" -o x.jpg "${A[@]}" 2> /dev/null
expect 1 "no picture $((last + 1)) in the session Local $date $time (pictures 0-$last)" \
  picture Local "$date" "$time" "$((last + 1))" -o y.jpg "${A[@]}"
rm x.jpg
expect 1 "cannot write background to 'none/x.jpg': No such file or directory" \
  background Local "$date" "$time" -o none/x.jpg "${A[@]}"

# A write the system refuses (RLIMIT_FSIZE) names the system's reason and leaves no file.
# (Its messages pass through a pipe, which the limit does not cover.)
status=0
(trap '' XFSZ; ulimit -f 0; exec "$zv" picture Local "$date" "$time" 0 -o big.jpg "${A[@]}" 2>&1 \
  > /dev/null) | cat > err.txt || status=$?
test "$status" -eq 1 && grep -q "cannot write picture 0 to 'big.jpg': File too large" err.txt ||
  { echo "exit $status"; cat err.txt; exit 1; }
test ! -e big.jpg
# -o -: the JPEG on standard output, nothing else there.
"$zv" picture Local "$date" "$time" 0 -o - "${A[@]}" > out.jpg 2> /dev/null
test "$(head -c 2 out.jpg | od -An -tx1 | tr -d ' ')" = "ffd8"
test ! -e ./-

# Its own site asked for as Local while report.dat calls it Yard.
python3 - <<'PY'
import struct
open("report.dat", "wb").write(b"Yard".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, 0))
PY
expect 1 "this station's own site is called 'Yard'" dates Local "${A[@]}"
"$zv" dates Yard "${A[@]}" | grep -qx "$date"

# A damaged report.dat is named as such, and nothing is made.
python3 - <<'PY'
import os, struct
head = b"Local".ljust(260, b"\0") + struct.pack("<ii", 0, 3000)
cases = {"random": os.urandom(1000), "short": head[:100],
         "beyond": head + struct.pack("<i", 0) + b"\0" * 30,
         "count": head + struct.pack("<i", 5), "negative": head + struct.pack("<i", -1)}
for name, data in cases.items():
    open("bad-" + name, "wb").write(data)
PY
for damage in random short beyond count negative; do
  cp "bad-$damage" report.dat
  expect 1 "report.dat here is not a site configuration" dates Local --archive made
  test ! -e made
done
# The demo's hint names the station's own site and the archive it wrote, ready to paste.
mkdir renamed
(cd renamed && "$zv" config set --name "Yard East" &&
  "$zv" demo --events 4 --sessions 1 --no-browser --archive "my archive" > demo.txt)
hint=$(sed -n 's/^  Try: zvreport //p' renamed/demo.txt)
test "$hint" = "dates 'Yard East' --archive 'my archive'" || { echo "hint: $hint"; exit 1; }
(cd renamed && eval "\"\$zv\" $hint") | grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}$'

# Into an archive it may not write, nothing is counted as stored and the exit is 1.
# Permissions do not bind root, so root runs the demo as nobody.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
chmod 755 "$work"
mkdir -p locked/demo-archive && chmod 555 locked/demo-archive
status=0
(cd locked && "${as_user[@]}" "$zv" demo --events 3 --sessions 1 --no-browser > demo.txt \
  2> err.txt) || status=$?
test "$status" -eq 1 || { echo "demo into a read-only archive: exit $status"; exit 1; }
grep -q "^  events      0$" locked/demo.txt
grep -q "^  pictures    0 (plus 0 backgrounds)$" locked/demo.txt
grep -q "nothing could be stored in the archive at 'demo-archive'" locked/err.txt
if grep -q "Try:" locked/demo.txt; then echo "a hint for an empty archive"; exit 1; fi
echo "the tool answers truly"
