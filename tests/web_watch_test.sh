#!/usr/bin/env bash
# The web viewer's event stream, GET /api/watch, on loopback: its parameters are checked (400,
# 404), `since` replays a session's events as `zvreport search --json` gives them and then the
# new ones a host records (a process of its own) follow, each a `data:` line of the JSON
# `watch --json` prints; at most 8 streams are open at once (the ninth is 503), a client that
# leaves frees its place, and the other endpoints answer meanwhile; with a token the stream
# needs it as every other /api request does.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
host="$build/tests/recording_host"

# stream NAME QUERY [curl options]: an open stream's body to NAME.sse, its curl in $streamer.
stream() {
  local name=$1 query=$2; shift 2
  curl -s -N -g "$@" -o "$name.sse" -D "$name.head" "http://127.0.0.1:$port/api/watch$query" &
  streamer=$!
  pids+=($streamer)
}
wait_for() {  # wait_for FILE PATTERN [COUNT]
  for _ in $(seq 1 800); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null || echo 0)" -ge "${3:-1}" ] && return 0
    sleep 0.025
  done
  fail "not ${3:-1} '$2' in $1: $(cat "$1" 2>/dev/null)"
}
status() { curl -s -g -o body.out -w '%{http_code}' "$@"; }

cd "$work"
mkdir archive
"$host" archive 1 --events 6 --pace 0 > /dev/null
# Room for more than 8 connections from this one address, so that the bound met is the
# streams'.
start web.txt web "$zv" web --archive archive --listen 127.0.0.1:0 --max-per-address 20
base="http://127.0.0.1:$port"

for bad in "since=yesterday" "since=2027-13-01" "site=..%2Fetc" "site=Local&site=a%01b"; do
  code=$(status "$base/api/watch?$bad")
  test "$code" = 400 || fail "$bad: status $code, not 400"
  jq -e '.error | length > 0' body.out > /dev/null || fail "$bad: not a JSON error"
done
code=$(status "$base/api/watch?site=Nowhere")
test "$code" = 404 || fail "an unknown site: status $code, not 404"

# since: the stored events first, as search gives them, then those recorded from now on.
today=$(date +%Y-%m-%d)
stream replay "?site=Local&since=$today"
replay=$streamer
wait_for replay.sse '^data: ' 6
grep -qi '^Content-Type: text/event-stream' replay.head || fail "not an event stream"
"$zv" search --archive archive --site Local --json | jq -c '.[]' > want.txt
"$host" archive 2 --events 4 --pace 0 > /dev/null
wait_for replay.sse '^data: ' 10
"$zv" search --archive archive --site Local --json | jq -c '.[]' > want.txt
sed -n 's/^data: //p' replay.sse | jq -c . > got.txt
cmp want.txt got.txt || fail "the stream's events differ from search --json"

# The bound: 8 streams (the replay and 7 more); the ninth is refused, the rest still answer.
others=()
for n in 1 2 3 4 5 6 7; do stream "s$n" "?site=Local"; others+=($streamer); done
for n in 1 2 3 4 5 6 7; do wait_for "s$n.sse" "^: watching"; done
code=$(status "$base/api/watch?site=Local")
test "$code" = 503 || fail "a ninth stream: status $code, not 503"
code=$(status "$base/api/sites")
test "$code" = 200 || fail "/api/sites beside 8 streams: status $code"
# A client that leaves frees its place.
kill "$replay"
for _ in $(seq 1 100); do  # about 5 s: well within the 15 s of a keep-alive
  code=$(status --max-time 1 "$base/api/watch?site=Local" || true)
  [ "$code" = 200 ] && break   # cut by --max-time once it streams
  sleep 0.05
done
test "$code" = 200 || fail "no place freed by a client that left: status $code"
for p in "${others[@]}"; do kill "$p"; done
kill "$pid"

# With a token, the stream needs it.
printf 'a-token-of-twenty-chars' > token.txt
chmod 600 token.txt
start web2.txt web "$zv" web --archive archive --listen 127.0.0.1:0 --token-file token.txt
code=$(status "http://127.0.0.1:$port/api/watch")
test "$code" = 401 || fail "a stream without the token: status $code, not 401"
stream tokened "?since=$today" -H "Authorization: Bearer a-token-of-twenty-chars"
wait_for tokened.sse '^data: ' 10
echo "/api/watch: checked, replayed, followed and bounded"
