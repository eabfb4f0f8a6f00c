#!/usr/bin/env bash
# A remote read through the tool while the serving station goes away: the serving
# `zvreport serve` is killed in the middle of a 200,000-event session (long enough that the
# kill, once the reader's cache holds 1,000 events, comes before the transfer ends: a reader
# woken by each response takes a session at full speed). Restarted within the timeout, the
# read goes on where it stopped and prints every record (exit 0); left away, the tool prints
# what the cache got, names the site on stderr and exits 3.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""; reader=""
cleanup() {
  for pid in $server $reader; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
records=200000

# The serving station: a one-session demo whose event file is then grown to $records records,
# each with its own text (recording that many events with their pictures would take far
# longer).
mkdir -p "$work/first"
cd "$work/first"
"$zv" demo --events 2 --sessions 1 --no-browser > /dev/null
rm report.dat
python3 - demo-archive/DATE_*/TIME_*/event.dat "$records" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
first = open(path, "rb").read()[:169]
text = 69  # the text field, 100 bytes
open(path, "wb").write(b"".join(first[:text] + (b"event %06d" % i).ljust(100, b"\0") for i in range(n)))
PY
date=$("$zv" dates Local --archive demo-archive)
time=$("$zv" sessions Local "$date" --archive demo-archive)
"$zv" events Local "$date" "$time" --archive demo-archive > "$work/local.txt"
test "$(wc -l < "$work/local.txt")" -eq $((records + 1))   # a header line, then the events
tail -1 "$work/local.txt" | grep -q "event $((records - 1))$"

serve() {  # serve PORT: starts the server, sets $server and $port once it listens
  : > "$work/serve.txt"
  "$zv" serve --archive "$work/first/demo-archive" --port "$1" > "$work/serve.txt" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do grep -q "on port" "$work/serve.txt" && break; sleep 0.05; done
  port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' "$work/serve.txt")
  test -n "$port"
}
reading_station() {  # reading_station DIR: a folder whose report.dat names the server North
  mkdir -p "$1"
  python3 - "$port" "$1/report.dat" <<'PY'
import struct, sys
site = b"North".ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(sys.argv[1]))
open(sys.argv[2], "wb").write(b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, 1) + site)
PY
}
kill_server_mid_read() {  # kills the server once the reader's cache holds some of the events
  local cache="$1/archive/North/Local/DATE_${date:2:2}_${date:5:2}_${date:8:2}/TIME_${time:0:2}_${time:3:2}_${time:6:2}/event.dat"
  for _ in $(seq 1 1000); do
    [ "$(stat -c %s "$cache" 2>/dev/null || echo 0)" -ge $((169 * 1000)) ] && break
    sleep 0.01
  done
  kill -9 "$server"
  wait "$server" 2>/dev/null || true
  server=""
  cached=$(( $(stat -c %s "$cache") / 169 ))
  test "$cached" -ge 1000
  test "$cached" -lt "$records"   # the kill came before the end of the read
}

# 1. The server comes back within the timeout: every record, exit 0.
serve 0
reading_station "$work/resume"
cd "$work/resume"
"$zv" events North/Local "$date" "$time" --timeout 20 > out.txt 2> err.txt &
reader=$!
kill_server_mid_read "$work/resume"
serve "$port"
status=0; wait "$reader" || status=$?
reader=""
test "$status" -eq 0 || { echo "exit $status after the restart"; cat err.txt; exit 1; }
cmp "$work/local.txt" out.txt
test ! -s err.txt

# 2. The server stays away: what the cache got, exit 3 and a line naming the site.
reading_station "$work/away"
cd "$work/away"
"$zv" events North/Local "$date" "$time" --timeout 2 > out.txt 2> err.txt &
reader=$!
kill_server_mid_read "$work/away"
status=0; wait "$reader" || status=$?
reader=""
test "$status" -eq 3 || { echo "exit $status with the station away"; cat err.txt; exit 1; }
grep -q "site 'North'" err.txt
grep -q "may be incomplete" err.txt
lines=$(wc -l < out.txt)
test "$lines" -gt 1000
test "$lines" -le "$records"
cmp <(head -n "$lines" "$work/local.txt") out.txt   # the events before the drop, in order
echo "remote reads survive a dropped station"
