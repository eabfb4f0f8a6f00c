#!/usr/bin/env bash
# Long sessions are answered as they are read, in bounded memory: `events --json`, `search
# --json`, /api/events and /api/search on a sparse event.dat of gigabytes keep the process's
# peak memory (VmHWM) under 64 MiB, the search's matches in their time order (the damaged
# holes, of year 0, first); the web server under an address-space cap answers a request that
# runs out of memory with a JSON 500 and serves the next one. Event records with impossible times are flagged
# damaged in JSON, text, stderr and the exit code (4), and in the web answer (200).
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
cd "$work"

"$zv" demo --events 3 --sessions 1 --no-browser > /dev/null
rm report.dat
arch=demo-archive
date=$("$zv" dates Local --archive $arch)
time=$("$zv" sessions Local "$date" --archive $arch)
events=$(find $arch -name event.dat)
test "$(echo "$events" | wc -l)" = 1 || fail "one session expected: $events"

# peak KIB COMMAND...: runs the command (its output to out.txt, stderr to err.txt) and sets
# $peak to its peak resident memory in KiB, $status to its exit code.
peak() {
  read -r status peak < <(python3 -c '
import resource, subprocess, sys
with open("out.txt", "wb") as out, open("err.txt", "wb") as err:
    code = subprocess.run(sys.argv[1:], stdout=out, stderr=err).returncode
print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@")
}
# peak_head BYTES COMMAND...: as peak, the command's output read up to BYTES (then the pipe is
# closed: a command still writing ends there) into out.txt.
peak_head() {
  read -r status peak < <(python3 -c '
import resource, subprocess, sys
with open("out.txt", "wb") as out, open("err.txt", "wb") as err:
    p = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=err)
    out.write(p.stdout.read(int(sys.argv[1])))
    p.stdout.close()
    code = p.wait()
print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@")
}
# vmhwm PID: the process's peak resident memory in KiB.
vmhwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
limit=$((64 * 1024))
# A sanitizer's shadow memory and quarantine say nothing of the answers' memory, and its
# reservations do not fit under an address-space cap: such a build checks the answers only.
sanitized=$(sed -n 's/^ZVREPORT_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$sanitized" ]; then limit=$((1 << 40)); fi
# serve [KIB]: starts the web server on the archive (its address space capped at KIB), sets
# $web and $port.
serve() {
  (if [ $# -gt 0 ]; then ulimit -v "$1"; fi
   exec "$zv" web --archive $arch --listen 127.0.0.1:0) > web.txt 2>&1 &
  web=$!
  pids+=($web)
  for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
  port=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' web.txt | head -1)
  test -n "$port" || fail "no web port: $(cat web.txt)"
}

# --- Damaged records: a table of impossible times, appended after the good events. ---
#            name        year month dow day hour minute second ms
damaged_cases=(
  "bad-month  2011 13 1 14 9 5 7 42"
  "april-31   2011 4 1 31 9 5 7 42"
  "hour-24    2011 3 1 14 24 0 0 0"
  "all-zero   0 0 0 0 0 0 0 0"
)
good=$("$zv" events Local "$date" "$time" --archive $arch --json | jq length)
for case in "${damaged_cases[@]}"; do
  read -r name fields <<< "$case"
  python3 - "$events" $fields <<'PY'
import struct, sys
path, *t = sys.argv[1:]
record = bytearray(169)
if any(int(v) for v in t):
    struct.pack_into("<8H", record, 53, *map(int, t))
    record[69:69 + 6] = b"broken"
with open(path, "ab") as f:
    f.write(record)
PY
done
set +e
"$zv" events Local "$date" "$time" --archive $arch --json > events.json 2> events.err
json_status=$?
"$zv" events Local "$date" "$time" --archive $arch > events.txt 2> text.err
text_status=$?
set -e
test $json_status = 4 || fail "events --json on damaged records: exit $json_status, not 4"
test $text_status = 4 || fail "events on damaged records: exit $text_status, not 4"
i=$good
for case in "${damaged_cases[@]}"; do
  read -r name _ <<< "$case"
  jq -e ".[$i].damaged == true and .[$i].index == $i" events.json > /dev/null ||
    fail "$name: event $i not flagged damaged in JSON"
  grep -q "^zvreport: event $i of Local $date $time is damaged" events.err ||
    fail "$name: no stderr line names event $i: $(cat events.err)"
  grep -Eq "^ +$i .*\[damaged\]$" events.txt || fail "$name: line $i not marked in the text"
  i=$((i + 1))
done
test "$(jq '[.[] | select(has("damaged"))] | length' events.json)" = ${#damaged_cases[@]} ||
  fail "good events carry the damaged field"
test "$(grep -c '\[damaged\]' events.txt)" = ${#damaged_cases[@]} || fail "good lines marked"
# The web answers the same bytes, 200.
serve
session="site=Local&date=$date&time=$time"
code=$(curl -s -o body.json -w '%{http_code}' "http://127.0.0.1:$port/api/events?$session")
test "$code" = 200 || fail "/api/events on damaged records: $code"
cmp -s events.json body.json || fail "/api/events differs from events --json"
kill $web; wait $web 2>/dev/null || true

# --- A 2 GiB sparse event.dat: every record past the good ones a hole, damaged. ---
truncate -s 2G "$events"
records=$(( (2 * 1024 * 1024 * 1024) / 169 ))
serve
code=$(curl -s -D head.out -o body.json -w '%{http_code}' \
  "http://127.0.0.1:$port/api/events?$session&limit=5")
test "$code" = 200 || fail "/api/events?limit=5 on 2 GiB: $code"
test "$(jq length body.json)" = 5 || fail "/api/events?limit=5: $(jq length body.json) events"
grep -qi "^X-Total-Count: $records" head.out || fail "X-Total-Count: $(grep -i total head.out)"
# Every record matches a search: the first of the time order are the holes, by index (the
# all-zero record appended above, then those of the sparse end).
zero=$((good + ${#damaged_cases[@]} - 1))
code=$(curl -s -D head.out -o body.json -w '%{http_code}' \
  "http://127.0.0.1:$port/api/search?site=Local&offset=1&limit=5")
test "$code" = 200 || fail "/api/search?limit=5 on 2 GiB: $code"
test "$(jq -c '[.[].index]' body.json)" = "[$((zero + 1)),$((zero + 2)),$((zero + 3)),$((zero + 4)),$((zero + 5))]" ||
  fail "/api/search page: $(jq -c '[.[].index]' body.json)"
jq -e 'all(.damaged and .site == "Local")' body.json > /dev/null || fail "/api/search: not damaged"
grep -qi "^X-Total-Count: $records" head.out ||
  fail "/api/search X-Total-Count: $(grep -i total head.out)"
# A page longer than the server holds in memory (256 KiB) is sent from a temporary file.
code=$(curl -s -o body.json -w '%{http_code}' "http://127.0.0.1:$port/api/search?site=Local&limit=1000")
test "$code" = 200 && test "$(stat -c %s body.json)" -gt 262144 ||
  fail "/api/search?limit=1000 on 2 GiB: $code, $(stat -c %s body.json) bytes"
test "$(jq -c '[.[0].index, .[999].index, length]' body.json)" = "[$zero,$((zero + 999)),1000]" ||
  fail "/api/search long page: $(jq -c '[.[0].index, .[999].index, length]' body.json)"
# The whole list, streamed: the first megabytes are enough to see it flow.
curl -s "http://127.0.0.1:$port/api/events?$session" 2>/dev/null | head -c 4000000 > part.json || true
test "$(head -c 1 part.json)" = "[" || fail "/api/events on 2 GiB sent nothing"
kb=$(vmhwm $web)
echo "web server on a 2 GiB event.dat (events, search): VmHWM $kb KiB"
test "$kb" -lt $limit || fail "web server peaked at $kb KiB"
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/sites")
test "$code" = 200 || fail "/api/sites after the long answer: $code"
kill $web; wait $web 2>/dev/null || true
# The tool's search over every record of it: the whole search is done before the first match
# is printed (the time order is known then), so its first megabytes show its peak.
peak_head 4000000 "$zv" search --archive $arch --json
echo "search --json on a 2 GiB event.dat: peak $peak KiB"
test "$(head -c 1 out.txt)" = "[" || fail "search --json on 2 GiB printed nothing: $(cat err.txt)"
test "$(grep -m 1 '"index"' out.txt | tr -dc 0-9)" = $zero ||
  fail "search --json: the first match is not the oldest: $(grep -m 1 '"index"' out.txt)"
test "$peak" -lt $limit || fail "search --json peaked at $peak KiB"

# --- The tool on a 64 MiB sparse event.dat (2 GiB takes minutes): the whole list, streamed.
truncate -s 64M "$events"
peak "$zv" events Local "$date" "$time" --archive $arch --json
echo "events --json on a 64 MiB event.dat: peak $peak KiB, exit $status"
test "$status" = 4 || fail "events --json on holes: exit $status, not 4"
test "$(jq length out.txt)" = $(( (64 * 1024 * 1024) / 169 )) || fail "not every event listed"
test "$peak" -lt $limit || fail "events --json peaked at $peak KiB"
test "$(grep -c 'is damaged' err.txt)" = 10 || fail "the damaged lines are not bounded"
grep -q "more damaged events in Local" err.txt || fail "no count of the damaged beyond"

if [ -n "$sanitized" ]; then echo "bounded answers: ok (memory not measured: $sanitized sanitizer)"; exit 0; fi

# --- Memory running out: under an address-space cap the whole list of the 2 GiB session is
# still sent, and a search's page; a search for more newest matches than memory holds runs
# out: the server answers 500, logs it and goes on serving. ---
truncate -s 2G "$events"
serve $((1536 * 1024))
curl -s --max-time 120 "http://127.0.0.1:$port/api/events?$session" 2>/dev/null | head -c 1000000 > part.json || true
test "$(head -c 1 part.json)" = "[" || fail "/api/events under the cap sent nothing"
kill -0 $web || fail "the server is gone after /api/events"
code=$(curl -s -o body.json -w '%{http_code}' "http://127.0.0.1:$port/api/search?site=Local&limit=5")
test "$code" = 200 || fail "a search's page under the cap: $code"
code=$(curl -s -o body.json -w '%{http_code}' \
  "http://127.0.0.1:$port/api/search?site=Local&newest=2147483647")
test "$code" = 500 || fail "search beyond the cap: $code, not 500"
jq -e '.error | strings | length > 0' body.json > /dev/null || fail "500 without a JSON error"
grep -q "out of memory" web.txt || fail "no line logged: $(cat web.txt)"
code=$(curl -s -o body.json -w '%{http_code}' "http://127.0.0.1:$port/api/events?$session&limit=5")
test "$code" = 200 || fail "the next request after running out: $code"
kill -0 $web || fail "the server is gone"
