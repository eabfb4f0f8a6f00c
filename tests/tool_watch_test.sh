#!/usr/bin/env bash
# `zvreport watch` on an archive another process records (recording_host, paced), and on a
# remote site whose serving station is killed while the host records on and then started again:
# every event of each run is printed once, in store order, with the pictures it was stored
# with, across the new sessions; stderr says when the remote site was unreachable and when it
# is back. The watches run until SIGTERM.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/site_list.sh"
host="$build/tests/recording_host"

wait_for() {  # wait_for FILE PATTERN [COUNT]: until FILE has COUNT lines matching PATTERN
  for _ in $(seq 1 1200); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "${3:-1}" ] && return 0
    sleep 0.025
  done
  echo "FAIL: not ${3:-1} '$2' in $1"; cat "$1"; exit 1
}
# check OUT RUN COUNT...: OUT holds, for each RUN COUNT pair, "run RUN event 1..COUNT" in
# order, each once, with 1 + N % 3 pictures, and nothing else.
check() {
  python3 - "$@" <<'PY'
import json, sys
out, pairs = sys.argv[1], sys.argv[2:]
want = [(int(r), n) for r, c in zip(pairs[::2], pairs[1::2]) for n in range(1, int(c) + 1)]
got = [json.loads(line) for line in open(out)]
texts = [e["text"] for e in got]
assert texts == ["run %d event %d" % w for w in want], texts
for e, (r, n) in zip(got, want):
    assert len(e["pictures"]) == 1 + n % 3, e
    assert {"site", "date", "session", "index", "time"} <= e.keys(), e
PY
}

today=$(date +%Y-%m-%d)
mkdir -p "$work/local"
cd "$work/local"
mkdir archive
# 1. The station's own archive, recorded by another process: two runs, a session each.
"$zv" watch --archive archive --json --since "$today" 00:00 > watch.txt 2> watch.err &
watcher=$!; pids+=($watcher)
"$host" archive 1 --events 12 --pace 100 > /dev/null  # over a second: run 2 gets a session of its own
"$host" archive 2 --events 9 --pace 0 > /dev/null
wait_for watch.txt '"text"' 21
kill -TERM "$watcher"; wait "$watcher"
check watch.txt 1 12 2 9
test "$(python3 -c 'import json,sys; print(len({json.loads(l)["session"] for l in open(sys.argv[1])}))' watch.txt)" -eq 2
grep -q "Stopping (SIGTERM)" watch.err
# Without --since, only what is stored from then on; the text form, one line each.
"$zv" watch Local --archive archive > text.txt 2> /dev/null &
watcher=$!; pids+=($watcher)
sleep 0.5  # the watch begins where the archive stands (nothing to wait for that a test sees)
"$host" archive 3 --events 2 --pace 0 > /dev/null
wait_for text.txt "run 3 event 2"
kill -TERM "$watcher"; wait "$watcher"
test "$(grep -c "run 3 event" text.txt)" -eq 2
! grep -q "run [12] event" text.txt
grep -q "^Local " text.txt
# A SITE right after --since DATE is a site, not the TIME.
"$zv" watch --archive archive --json --since "$today" Local > site.txt 2> /dev/null &
watcher=$!; pids+=($watcher)
wait_for site.txt '"text"' 23
kill -TERM "$watcher"; wait "$watcher"
check site.txt 1 12 2 9 3 2

# 2. A remote site that drops while its host records on, and comes back.
mkdir -p "$work/north" "$work/reader"
cd "$work/north"
mkdir archive
serve() {  # serve PORT: starts the serving station, sets $server and $port once it listens
  : > serve.txt
  "$zv" serve --archive archive --port "$1" --bind 127.0.0.1 > serve.txt 2>&1 &
  server=$!; pids+=($server)
  wait_for serve.txt "on port"
  port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
}
serve 0
"$host" archive 1 --events 5 --pace 0 > /dev/null
cd "$work/reader"
site_list North "$port"
"$zv" watch North/Local --archive archive --json --since "$today" 00:00 > watch.txt 2> watch.err &
watcher=$!; pids+=($watcher)
wait_for watch.txt '"text"' 5
kill -9 "$server"; wait "$server" 2>/dev/null || true
wait_for watch.err "North.Local is unreachable"
(cd "$work/north" && "$host" archive 2 --events 8 --pace 20 > /dev/null)
cd "$work/north"; serve "$port"; cd "$work/reader"
wait_for watch.err "North.Local is back"
(cd "$work/north" && "$host" archive 3 --events 3 --pace 0 > /dev/null)
wait_for watch.txt '"text"' 16
kill -TERM "$watcher"; wait "$watcher"
check watch.txt 1 5 2 8 3 3
echo "watch follows a local archive and a remote site that drops, each event once"
