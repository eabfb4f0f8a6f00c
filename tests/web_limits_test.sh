#!/usr/bin/env bash
# The web viewer against hostile clients, on loopback: oversized request lines, headers and
# bodies leave the server's peak memory where it was (and get 414/431/405/413); slow and idle
# clients neither lock others out (of `web`, nor of `serve --http` and its report port under a
# low descriptor limit) nor stay beyond their deadlines; only Hosts naming this machine are
# answered without a token; the token file must be private and its token long; --allow and TLS.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
hostile="$src/tests/support/hostile_http.py"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
source "$src/tests/support/site_list.sh"

# get URL [curl options]: the status to $code, headers to head.out, body to body.out.
get() {
  local url=$1; shift
  code=$(curl -s -g -m 5 -o body.out -D head.out -w '%{http_code}' "$@" "$url") || true
}
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }

mkdir -p "$work/station" "$work/reader"
cd "$work/station"
"$zv" demo --events 10 --sessions 1 --no-browser > /dev/null
rm report.dat
arch=demo-archive

# Input bounds: while one client sends an oversized request, the server's peak memory stays
# within 16 MiB of where it started, and the client reads the refusal's status.
start web.txt web "$zv" web --archive $arch --listen 127.0.0.1:0
web_pid=$pid web_port=$port
get "http://127.0.0.1:$web_port/api/sites" && test "$code" = 200 || fail "warm-up: $code"
before=$(hwm $web_pid)
while read -r kind statuses; do
  out=$(python3 "$hostile" flood $web_port $kind)
  grown=$(( $(hwm $web_pid) - before ))
  test $grown -le 16384 || fail "$kind: peak memory grew by $grown KiB ($out)"
  status=${out#status=}; status=${status%% *}
  [[ " $statuses " == *" $status "* ]] || fail "$kind: status $status, not one of $statuses"
done <<'EOF'
url 414
line 431
headers 431
chunked 405 413
getbody 413
EOF
# The bound is 16 KiB of line and headers: a 12 KiB header passes, a 20 KiB one does not.
for size in 12000:200 20000:431; do
  get "http://127.0.0.1:$web_port/api/sites" -H "X-Filler: $(head -c "${size%:*}" /dev/zero | tr '\0' a)"
  test "$code" = "${size#*:}" || fail "a header of ${size%:*} bytes: $code"
done
# A refusal before the body closes the connection; the allowed methods are named.
get "http://127.0.0.1:$web_port/api/sites" -X POST -d x=1
test "$code" = 405 || fail "POST: $code"
grep -qi '^Allow: GET, HEAD' head.out || fail "405 without Allow"
grep -qi '^Connection: close' head.out || fail "405 keeps the connection"

# siege_probe PORT SUMMARY [--idle-wait S]: the slow and idle clients on the server while five
# probes from 127.0.0.1, a second apart, must each be answered within 3 s.
siege_probe() {
  local p=$1 summary=$2; shift 2
  rm -f ready
  python3 "$hostile" siege "$p" ready "$@" > "$summary" &
  local siege=$!
  for _ in $(seq 1 400); do [ -e ready ] && break; sleep 0.05; done
  [ -e ready ] || fail "the clients did not connect"
  for i in 1 2 3 4 5; do
    curl -s -m 3 -o probe.out "http://127.0.0.1:$p/api/sites" || fail "probe $i unanswered within 3 s"
    jq -e 'index("Local") != null' probe.out > /dev/null || fail "probe $i: $(cat probe.out)"
    [ "$i" = 5 ] || sleep 1
  done
  wait $siege
}
# Slow clients: beyond 8 from one address closed at once, the rest by the 10 s whole-request
# deadline although they keep sending; idle keep-alive ones likewise, the rest after 30 s idle.
siege_probe $web_port siege.json --idle-wait 45
jq -e '.slow.open == 0 and .slow.closed_at_once >= 8 and (.slow.closed_after | length) >= 1
  and all(.slow.closed_after[]; . >= 9 and . <= 20)' siege.json > /dev/null ||
  fail "slow clients: $(cat siege.json)"
jq -e '.idle.open == 0 and .idle.closed_at_once >= 292 and (.idle.closed_after | length) >= 1
  and all(.idle.closed_after[]; . >= 25 and . <= 36)' siege.json > /dev/null ||
  fail "idle clients: $(cat siege.json)"

# Beyond --max-connections in all, a client is closed at once rather than left waiting.
start crowd.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --max-connections 12 --max-per-address 100
python3 "$hostile" crowd $port 20 > crowd.json
jq -e '.answered == 12 and .closed_at_once == 8' crowd.json > /dev/null ||
  fail "20 clients on 12 connections: $(cat crowd.json)"

# The Host rule: without a token only this machine's names are answered (a page of another site
# whose name points at 127.0.0.1 gets 421); every answer carries the resource policy.
while read -r host want; do
  get "http://127.0.0.1:$web_port/api/sites" -H "Host: ${host//PORT/$web_port}"
  test "$code" = "$want" || fail "Host $host: $code, not $want"
done <<'EOF'
evil.example:PORT 421
localhost.evil.example:PORT 421
127.0.0.1.evil.example 421
localhost:PORT 200
LocalHost 200
127.0.0.1:PORT 200
127.0.0.2 200
[::1]:PORT 200
EOF
for path in /app.js /api/sites /api/nothing; do
  for host in "127.0.0.1:$web_port" "evil.example"; do
    get "http://127.0.0.1:$web_port$path" -H "Host: $host"
    grep -qi '^Cross-Origin-Resource-Policy: same-origin' head.out || fail "$path ($host, $code): no CORP"
    grep -qi "^Content-Security-Policy: .*frame-ancestors 'none'" head.out || fail "$path: no CSP"
  done
done
jq -e '.error | strings' body.out > /dev/null || fail "421 is not a JSON error"

# The token file: private (mode 600) and at least 16 characters; the scheme in any case.
refused() {  # refused PATTERN ARGS...: the command exits 2 at once and says PATTERN
  local pattern=$1; shift
  local status=0
  timeout 20 "$zv" web --archive $arch "$@" > refused.txt 2>&1 || status=$?
  test $status -eq 2 || fail "$*: exit $status"
  grep -q -- "$pattern" refused.txt || fail "$*: $(cat refused.txt)"
}
echo "a-token-long-enough-for-it" > open.txt && chmod 644 open.txt
refused "chmod 600" --listen 127.0.0.1:0 --token-file open.txt
(umask 077 && echo "short-token" > short.txt)
refused "at least 16" --listen 127.0.0.1:0 --token-file short.txt
(umask 077 && echo "a-token-long-enough-for-it" > token.txt)
start tokened.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --token-file token.txt
get "http://127.0.0.1:$port/api/sites" -H "Host: evil.example"
test "$code" = 401 || fail "any Host without the token: $code"
for scheme in Bearer bearer BEARER; do
  get "http://127.0.0.1:$port/api/sites" -H "Host: evil.example" -H "Authorization: $scheme a-token-long-enough-for-it"
  test "$code" = 200 || fail "$scheme with the token: $code"
done

# --allow: a client outside every range is closed at accept; one inside is answered.
start allow10.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --allow 10.0.0.0/8
get "http://127.0.0.1:$port/api/sites"
test "$code" = 000 || fail "a client outside --allow got $code"
start allow127.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --allow 10.0.0.0/8 --allow 127.0.0.0/8
get "http://127.0.0.1:$port/api/sites"
test "$code" = 200 || fail "a client inside --allow got $code"

# TLS: a self-signed certificate; plain HTTP to its port fails; the warning about a token in
# clear beyond loopback comes without TLS only.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout key.pem -out cert.pem 2> /dev/null
refused "both" --listen 127.0.0.1:0 --tls-cert cert.pem
refused "cannot read" --listen 127.0.0.1:0 --tls-cert cert.pem --tls-key missing.pem
refused "cannot be used" --listen 127.0.0.1:0 --tls-cert key.pem --tls-key cert.pem
start tls.txt web "$zv" web --archive $arch --listen 127.0.0.1:0 --tls-cert cert.pem --tls-key key.pem
grep -q "on https://127.0.0.1:$port/" tls.txt || fail "no https URL: $(cat tls.txt)"
get "https://127.0.0.1:$port/api/sites" --cacert cert.pem
test "$code" = 200 && jq -e 'index("Local") != null' body.out > /dev/null || fail "https: $code"
get "http://127.0.0.1:$port/api/sites"
test "$code" = 000 || fail "plain HTTP to the TLS port got $code"
start clear.txt web "$zv" web --archive $arch --listen 0.0.0.0:0 --token-file token.txt
test "$(grep -c "travels in clear" clear.txt)" = 1 || fail "no clear-text warning: $(cat clear.txt)"
start secure.txt web "$zv" web --archive $arch --listen 0.0.0.0:0 --token-file token.txt \
  --tls-cert cert.pem --tls-key key.pem
! grep -q "travels in clear" secure.txt || fail "a clear-text warning with TLS"
get "https://localhost:$port/api/sites" --cacert cert.pem -H "Authorization: Bearer a-token-long-enough-for-it"
test "$code" = 200 || fail "https on 0.0.0.0: $code"

# `serve --http` with 424 descriptors (128 of them kept for the read handles' record files, two
# for each web connection and its answer's file):
# the same clients leave the viewer answering and the report port serving a second station.
# The web connections give way to the report port's: fewer fit beside 52 report connections,
# none beside 54.
(ulimit -n 424 && exec "$zv" serve --archive $arch --port 0 --max-connections 32 \
  --http 127.0.0.1:0) > serve.txt 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do grep -q "http://" serve.txt && break; sleep 0.025; done
port=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' serve.txt)
report_port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
test -n "$port" && test -n "$report_port" || fail "serve: $(cat serve.txt)"
(cd "$work/reader" && site_list North "$report_port")
rm -f ready
siege_probe $port serve_siege.json &
siege=$!
for _ in $(seq 1 400); do [ -e ready ] && break; sleep 0.05; done
(cd "$work/reader" && "$zv" dates North/Local --timeout 2 > dates.txt) || fail "the report port did not answer"
test -s "$work/reader/dates.txt" || fail "no dates from the report port"
wait $siege || fail "serve --http under siege"
(ulimit -n 424 && exec "$zv" serve --archive $arch --port 0 --max-connections 52 \
  --http 127.0.0.1:0) > budget.txt 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do grep -q "http://" budget.txt && break; sleep 0.025; done
grep -q "serves at most 8 connections" budget.txt || fail "web connections not limited: $(cat budget.txt)"
status=0
(ulimit -n 424 && exec timeout 20 "$zv" serve --archive $arch --port 0 --max-connections 54 \
  --http 127.0.0.1:0) > nobudget.txt 2>&1 || status=$?
test $status -eq 2 && grep -q "no room" nobudget.txt || fail "no room: exit $status: $(cat nobudget.txt)"
echo "web limits: all checks passed"
