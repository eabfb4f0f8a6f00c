#!/usr/bin/env bash
# The web viewer's API end to end on loopback: every endpoint answers exactly what the tool
# prints with --json (or the same JPEG bytes), on the station's own archive (`web`, and `serve
# --http`) and on a remote site read through a second station; errors are JSON with their
# status (400, 401, 404, 503, 504); hostile parameters are refused; an address beyond loopback
# needs a token file and then every /api request the token.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"

# get PORT PATH [curl options]: the body to body.out, the status to $code, headers to head.out.
get() {
  local p=$1 path=$2; shift 2
  code=$(curl -s -g -o body.out -D head.out -w '%{http_code}' "$@" "http://127.0.0.1:$p$path")
}
# expect STATUS PORT PATH [curl options]: also checks that an error is JSON with its message.
expect() {
  local want=$1; shift
  get "$@"
  test "$code" = "$want" || fail "$2: status $code, not $want: $(cat body.out)"
  grep -qi '^X-Content-Type-Options: nosniff' head.out || fail "$2: no nosniff"
  if [ "$want" -ge 400 ]; then
    jq -e '.error | strings | length > 0' body.out > /dev/null || fail "$2: not a JSON error"
  fi
}
source "$src/tests/support/site_list.sh"

mkdir -p "$work/first" "$work/second"
cd "$work/first"
demo_station
session="site=Local&date=$date&time=$time"
snapshot() { (cd "$work/first/$arch" && find . -printf '%p %s %T@\n' | sort); }
before=$(snapshot)

# The local archive through `zvreport web`.
start web.txt web "$zv" web --archive $arch --listen 127.0.0.1:0
local_port=$port
check_same() {  # check_same PORT SITE: every JSON endpoint equals the tool's --json
  local p=$1 site=$2 q="site=$2&date=$date&time=$time"
  "$zv" sites --archive $arch --json > want.json
  expect 200 "$p" "/api/sites" && cmp -s want.json body.out || fail "sites"
  "$zv" dates Local --archive $arch --json > want.json
  expect 200 "$p" "/api/dates?site=$site" && cmp -s want.json body.out || fail "dates of $site"
  "$zv" sessions Local "$date" --archive $arch --json > want.json
  expect 200 "$p" "/api/sessions?site=$site&date=$date" && cmp -s want.json body.out || fail "sessions"
  for kind in events sensors filters; do
    "$zv" $kind Local "$date" "$time" --archive $arch --json > want.json
    expect 200 "$p" "/api/$kind?$q"
    cmp -s want.json body.out || fail "$kind of $site differ from the tool's"
    grep -qi '^Content-Type: application/json' head.out || fail "$kind: content type"
  done
  "$zv" picture Local "$date" "$time" 3 -o want.jpg --archive $arch 2> /dev/null
  expect 200 "$p" "/api/picture?$q&number=3" && cmp -s want.jpg body.out || fail "picture"
  grep -qi '^Content-Type: image/jpeg' head.out || fail "picture content type"
  "$zv" background Local "$date" "$time" -o want.jpg --archive $arch 2> /dev/null
  expect 200 "$p" "/api/background?$q" && cmp -s want.jpg body.out || fail "background"
}
check_same $local_port Local
"$zv" events Local "$date" "$time" --archive $arch --json > all.json
test "$(jq length all.json)" -eq 40

# Paging: a slice of the whole list, with the whole length beside it.
for page in "0 10" "35 10" "40 5" "100 1" "7 0" "100 0" "0 40" "39 1"; do
  set -- $page
  expect 200 $local_port "/api/events?$session&offset=$1&limit=$2"
  jq -e --argjson o "$1" --argjson l "$2" --slurpfile all all.json \
    '. == $all[0][$o:$o+$l]' body.out > /dev/null || fail "page $page"
  grep -qi '^X-Total-Count: 40' head.out || fail "page $page: total"
done
expect 200 $local_port "/api/events?$session&offset=30"
test "$(jq '.[0].index' body.out)" = 30 || fail "offset alone"

# The page and its files: no inline script, a policy, and the files by their own paths.
expect 200 $local_port "/"
grep -qi "^Content-Security-Policy: .*script-src 'self'" head.out || fail "page policy"
grep -q '<script src="/app.js"' body.out || fail "page script"
! grep -q '<script>' body.out || fail "inline script"
expect 200 $local_port "/app.js" && grep -qi '^Content-Type: text/javascript' head.out
expect 200 $local_port "/app.css" && grep -qi '^Content-Type: text/css' head.out

# Bad parameters (400) and unknown things (404); none reaches the file system.
huge=99999999999999999999999
for bad in "/api/dates" "/api/dates?site=" "/api/dates?site=.." "/api/dates?site=Local/.." \
  "/api/dates?site=/etc" "/api/dates?site=Local//x" "/api/dates?site=%2Fetc%2Fpasswd" \
  "/api/sites?path=../.." "/api/dates?site=%FF%FE" "/api/dates?site=%C0%AF" \
  "/api/dates?site=Lo%0Acal" "/api/dates?site=$(printf 'a%.0s' $(seq 300))" \
  "/api/dates?site=Local&site=North" "/api/sessions?site=Local&date=2026-13-01" \
  "/api/sessions?site=Local&date=../../x" "/api/events?site=Local&date=$date&time=25:00:00" \
  "/api/events?site=Local&date=$date" "/api/events?$session&offset=-1" \
  "/api/events?$session&limit=-5" "/api/events?$session&offset=$huge" \
  "/api/events?$session&offset=1e3" "/api/events?$session&limit=0x10" \
  "/api/picture?$session" "/api/picture?$session&number=-1" "/api/picture?$session&number=$huge"; do
  expect 400 $local_port "$bad"
done
for missing in "/api/dates?site=Nowhere" \
  "/api/sessions?site=Local&date=2001-01-01" "/api/events?site=Local&date=2001-01-01&time=10:00:00" \
  "/api/sensors?site=Local&date=$date&time=00:00:01" "/api/picture?$session&number=4000" \
  "/api/nothing" "/nothing" "/api/../etc/passwd"; do
  expect 404 $local_port "$missing"
done
test "$(snapshot)" = "$before" || fail "the web viewer changed the archive"

# The token rule: beyond loopback without a token file the command refuses (exit 2); with
# one, /api wants the token, compared whole.
status=0
"$zv" web --archive $arch --listen 0.0.0.0:0 > refused.txt 2>&1 || status=$?
test $status -eq 2 || fail "0.0.0.0 without a token file: exit $status"
grep -q "token-file" refused.txt
status=0
"$zv" web --archive $arch --listen 127.0.0.1:99999 > /dev/null 2>&1 || status=$?
test $status -eq 2 || fail "a port beyond 65535: exit $status"
(umask 077 && echo "s3cret-token-of-the-viewer" > token.txt)
start tokened.txt web "$zv" web --archive $arch --listen 0.0.0.0:0 --token-file token.txt
expect 401 $port "/api/sites"
grep -qi '^WWW-Authenticate: Bearer' head.out || fail "401 without WWW-Authenticate"
for wrong in "Bearer wrong" "Bearer s3cret-token-of-the-viewe" "Bearer s3cret-token-of-the-viewer2" \
  "Basic s3cret-token-of-the-viewer" "s3cret-token-of-the-viewer"; do
  expect 401 $port "/api/sites" -H "Authorization: $wrong"
done
expect 200 $port "/api/sites" -H "Authorization: Bearer s3cret-token-of-the-viewer"
expect 200 $port "/api/events?$session" -H "Authorization: Bearer s3cret-token-of-the-viewer"
cmp -s all.json body.out || fail "events with the token"
expect 200 $port "/"   # the page holds no data; it asks for the token

# `serve --http`: the web viewer beside the report protocol; the remote station reads it.
start serve.txt web "$zv" serve --archive $arch --port 0 --http 127.0.0.1:0
serve_pid=${pids[-1]}
grep -q "on port" serve.txt
report_port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
check_same $port Local

# A remote site: the second station names the first "North" and reads it alike.
cd "$work/second"
site_list North "$report_port"
cp "$work/first/all.json" .
start web.txt web "$zv" web --listen 127.0.0.1:0 --timeout 1
remote_port=$port
expect 200 $remote_port "/api/events?site=North/Local&date=$date&time=$time"
cmp -s all.json body.out || fail "remote events differ"
! grep -qi '^X-Zvreport-Incomplete' head.out || fail "a reached site's answer marked incomplete"
expect 200 $remote_port "/api/sites?path=North"
test "$(jq -r '.[0]' body.out)" = 'North\Local' || fail "sites of North"
expect 200 $remote_port "/api/picture?site=North/Local&date=$date&time=$time&number=3"
cmp -s "$work/first/want.jpg" body.out && fail "picture 3 is not the background"
(cd "$work/first" && "$zv" picture Local "$date" "$time" 3 -o "$work/second/p3.jpg" --archive $arch 2> /dev/null)
cmp -s p3.jpg body.out || fail "remote picture differs"

# A stalled station: connected, never answering: the read times out (504).
kill -STOP "$serve_pid"
expect 504 $remote_port "/api/picture?site=North/Local&date=$date&time=$time&number=5"
kill -CONT "$serve_pid"
# The station gone: the cache answers, marked incomplete; what it lacks is 503.
kill -TERM "$serve_pid"
wait "$serve_pid" 2> /dev/null || true
expect 200 $remote_port "/api/events?site=North/Local&date=$date&time=$time"
cmp -s all.json body.out || fail "cached events differ"
grep -qi '^X-Zvreport-Incomplete: .*North' head.out || fail "a cached answer not marked incomplete"
expect 503 $remote_port "/api/picture?site=North/Local&date=$date&time=$time&number=7"
echo "web API: all checks passed"
