#!/usr/bin/env bash
# The station's /metrics and /healthz on the web listener, end to end on loopback. On `serve
# --http`: the metrics pass `promtool check metrics` and their counters move as the archive
# takes more events, as a reader is served over the report port and as a connection is refused;
# /healthz answers 200 with its JSON. On `web`: the remote sites are listed reached or not, the
# token guards both endpoints, and an archive made read-only answers 503 naming it (as root,
# where chmod does not bind, the viewer runs as nobody through setpriv; without setpriv that
# case is skipped and said so).
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/site_list.sh"
command -v promtool > /dev/null ||
  fail "no promtool (Debian package prometheus; scripts/lib.sh installs it)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset STATE_DIRECTORY

# get PORT PATH [curl options]: the body to body.out, the status to $code.
get() {
  local p=$1 path=$2; shift 2
  code=$(curl -s -g -o body.out -w '%{http_code}' "$@" "http://127.0.0.1:$p$path")
}
# scrape PORT FILE [curl options]: the metrics into FILE, checked by promtool.
scrape() {
  local p=$1 file=$2; shift 2
  get "$p" /metrics "$@"
  test "$code" = 200 || fail "/metrics: status $code: $(cat body.out)"
  mv body.out "$file"
  promtool check metrics < "$file" > promtool.out 2>&1 ||
    fail "promtool check metrics: $(cat promtool.out)"
}
# value FILE SAMPLE: the value of one sample (name with its labels), or fails.
value() {
  local v
  v=$(awk -v k="$2" '$1 == k { print $2 }' "$1")
  test -n "$v" || { echo "FAIL: no sample $2 in $1" >&2; exit 1; }
  echo "$v"
}
# grew SAMPLE: the sample is larger in m2.txt than in m1.txt.
grew() {
  local a b
  a=$(value m1.txt "$1"); b=$(value m2.txt "$1")
  [ "$b" -gt "$a" ] || fail "$1 did not grow: $a, then $b"
}

mkdir -p "$work/station" "$work/reader"
cd "$work/station"
"$zv" demo --events 10 --sessions 1 --no-browser > /dev/null
rm report.dat
arch=demo-archive
date=$("$zv" dates Local --archive $arch)
time=$("$zv" sessions Local "$date" --archive $arch | head -1)

start serve.txt web "$zv" serve --archive $arch --port 0 --http 127.0.0.1:0 --max-per-address 1
http=$port
report=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
test -n "$report" || fail "no report port: $(cat serve.txt)"
scrape $http m1.txt
grep -q '^# TYPE zvreport_requests_total counter$' m1.txt || fail "no request counter"
test "$(value m1.txt zvreport_connections_open)" -eq 0 || fail "connections open at start"

# A health check of a station in order: 200, the archive writable, free space, no remote site,
# the last event stored a moment ago.
get $http /healthz
test "$code" = 200 || fail "/healthz: status $code: $(cat body.out)"
jq -e '.status == "ok" and .archive_writable == true and .free_bytes > 0 and
       .remote_sites == [] and .problems == [] and .last_event_age_seconds < 600' body.out \
  > /dev/null || fail "/healthz: $(cat body.out)"

# More events, a reader served, a connection refused (one from this address is its share).
"$zv" demo --events 10 --sessions 1 --no-browser > /dev/null
cd "$work/reader"
site_list North "$report"
"$zv" dates North/Local --timeout 10 > dates.txt
test -s dates.txt || fail "the reader got no dates"
rm report.dat
# open_connections N: waits until the station counts N report connections open.
open_connections() {
  for _ in $(seq 1 200); do
    get $http /metrics
    [ "$(value body.out zvreport_connections_open)" -eq "$1" ] && return 0
    sleep 0.05
  done
  fail "not $1 connection(s) open: $(grep '^zvreport_connections_open' body.out)"
}
open_connections 0
python3 -c 'import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
time.sleep(60)' "$report" &
pids+=($!)
holder=$!
open_connections 1
python3 - "$report" <<'PY' || fail "a connection beyond the address's share was not closed"
import socket, sys
refused = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
refused.settimeout(10)
assert refused.recv(1) == b""
PY
kill $holder
cd "$work/station"
scrape $http m2.txt
grew zvreport_archive_bytes
grew 'zvreport_requests_total{type="create"}'
grew 'zvreport_requests_total{type="read_site_date"}'
grew zvreport_sent_bytes_total
grew zvreport_received_bytes_total
grew 'zvreport_connections_refused_total{reason="address_limit"}'
grew 'zvreport_web_requests_total{class="2xx",code="200"}'
kill "$pid"; wait "$pid" 2>/dev/null || true

# `web` over a station reading two remote sites, one of them away: each is listed as reached
# or not. With a token file both endpoints ask for it.
start north.txt report "$zv" serve --archive $arch --port 0
north=$port
# A port nothing listens on: bound for a moment, then let go.
away=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
site_list North "$north" Away "$away"
printf 'metrics-token-0123456789\n' > token.txt
chmod 600 token.txt
start web.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --token-file token.txt
auth=(-H "Authorization: Bearer metrics-token-0123456789")
for path in /healthz /metrics; do
  get $port $path
  test "$code" = 401 || fail "$path without the token: status $code"
done
sites='[{"name": "North", "reached": true}, {"name": "Away", "reached": false}]'
for _ in $(seq 1 200); do
  get $port /healthz "${auth[@]}"
  jq -e --argjson want "$sites" '.remote_sites == $want' body.out > /dev/null && break
  sleep 0.05
done
test "$code" = 200 || fail "/healthz with the token: status $code: $(cat body.out)"
jq -e --argjson want "$sites" '.remote_sites == $want' body.out > /dev/null ||
  fail "remote sites: $(cat body.out)"
# A session read through North fills its cache.
get $port "/api/events?site=North/Local&date=$date&time=$time" "${auth[@]}"
test "$code" = 200 || fail "events of North: status $code: $(cat body.out)"
scrape $port m3.txt "${auth[@]}"
test "$(value m3.txt zvreport_remote_sites)" -eq 2 || fail "remote sites configured"
test "$(value m3.txt zvreport_remote_sites_connected)" -eq 1 || fail "remote sites connected"
[ "$(value m3.txt zvreport_cache_bytes)" -gt 0 ] || fail "no cache bytes"
[ "$(value m3.txt 'zvreport_web_requests_total{class="4xx",code="401"}')" -ge 2 ] ||
  fail "the refused requests are not counted"
rm report.dat

# An archive this process may not write to: 503, naming it.
unwritable() {
  get "$1" /healthz
  test "$code" = 503 || fail "/healthz on a read-only archive: status $code: $(cat body.out)"
  jq -e '.status == "failing" and .archive_writable == false and
         (.problems[0] | test("demo-archive.* is not writable: Permission denied"))' body.out \
    > /dev/null || fail "/healthz on a read-only archive: $(cat body.out)"
}
if [ "$(id -u)" -ne 0 ]; then
  chmod 555 $arch
  start ro.txt web "$zv" web --archive $arch --listen 127.0.0.1:0
  unwritable $port
  chmod 755 $arch
elif command -v setpriv > /dev/null; then
  chmod 755 "$work" "$work/station"
  chmod -R a+rX $arch
  chmod 555 $arch
  mkdir -m 777 "$work/nobody"
  start ro.txt web env HOME="$work/nobody" XDG_CONFIG_HOME="$work/nobody" \
    XDG_STATE_HOME="$work/nobody" setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$zv" web --archive "$work/station/$arch" --listen 127.0.0.1:0
  unwritable $port
else
  echo "SKIP (one case): root without setpriv: chmod does not bind, the read-only case is not run"
fi
echo "metrics and health answer"
