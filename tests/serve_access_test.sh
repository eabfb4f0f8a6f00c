#!/usr/bin/env bash
# Who `zvreport serve` answers: --bind listens on one address only, --allow accepts peers from
# the ranges given and closes any other at accept (the serve log names the refusal),
# --max-per-address closes a peer beyond its address's share at accept, and a --port that is
# not a port is a usage error.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""
holder=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset STATE_DIRECTORY
log="$XDG_STATE_HOME/zvreport/zvreport.log"
mkdir -p "$work/station" "$work/reader"
cd "$work/station"
"$zv" demo --events 10 --sessions 1 --no-browser > /dev/null
rm report.dat

for port in 65536 -1 abc 3000x; do
  status=0
  "$zv" serve --archive demo-archive --port "$port" > /dev/null 2>&1 || status=$?
  test "$status" -eq 2 || { echo "exit $status for --port $port"; exit 1; }
done
for args in "--max-per-address -1" "--allow 10.0.0.0/33" "--allow 10.0.0/8" "--allow ::1/128" "--bind 127.0.0" "--bind nowhere"; do
  status=0
  # shellcheck disable=SC2086
  "$zv" serve --archive demo-archive --port 0 $args > /dev/null 2>&1 || status=$?
  test "$status" -eq 2 || { echo "exit $status for $args"; exit 1; }
done

# serve ARGS...: starts the server in the background and sets $port.
serve() {
  cd "$work/station"
  "$zv" serve --archive demo-archive --port 0 "$@" > serve.txt 2>&1 &
  server=$!
  for _ in $(seq 1 200); do grep -q "on port" serve.txt && break; sleep 0.05; done
  port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
  test -n "$port"
  test "$(wc -l < serve.txt)" -eq 1
  grep -q "report.dat has external access off, served as asked" serve.txt
}
stop() { kill -TERM "$server"; wait "$server" || true; server=""; }
# listening ADDRESS_HEX: the port is listened on at that address (/proc/net/tcp, state 0A).
listening() {
  local hex; hex=$(printf '%04X' "$port")
  grep -q "^ *[0-9]*: $1:$hex 00000000:0000 0A" /proc/net/tcp
}
read_remote() {
  cd "$work/reader"
  rm -rf archive
  python3 - "$port" <<'PY'
import struct, sys
site = b"North".ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(sys.argv[1]))
open("report.dat", "wb").write(b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, 1) + site)
PY
  "$zv" dates North/Local --timeout 1 > out.txt 2> err.txt
}

# Every interface by default, one address with --bind.
serve
listening 00000000
grep -q "on every interface, from any peer" "$work/station/serve.txt"
stop
serve --bind 127.0.0.1
listening 0100007F
! listening 00000000
grep -q "on 127.0.0.1, from any peer" "$work/station/serve.txt"
read_remote
stop

# A peer outside every range is closed at accept and the log says so; one inside is served.
serve --bind 127.0.0.1 --allow 10.0.0.0/8 --allow 192.168.0.0/16
grep -q "from peers in 10.0.0.0/8, 192.168.0.0/16" "$work/station/serve.txt"
if read_remote; then echo "a peer outside the allowed ranges was served"; exit 1; fi
grep -q "site .North. .*its cache holds nothing of it" "$work/reader/err.txt" || { cat "$work/reader/err.txt"; exit 1; }
grep -q "Connection from 127.0.0.1 refused: outside the allowed addresses" "$log"
stop
serve --allow 10.0.0.0/8 --allow 127.0.0.0/8
read_remote
test -n "$(cat "$work/reader/out.txt")"
stop

# One connection from 127.0.0.1 is its whole share: the reader from there is closed at accept
# while it stays, and served once it has gone.
serve --bind 127.0.0.1 --max-per-address 1
# The holder connects first, so the server accepts it first (the accept queue keeps order).
python3 -c 'import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
open(sys.argv[2], "w").close()
time.sleep(30)' "$port" "$work/held" &
holder=$!
for _ in $(seq 1 200); do [ -e "$work/held" ] && break; sleep 0.05; done
test -e "$work/held"
if read_remote; then echo "a peer beyond its address's share was served"; exit 1; fi
grep -q "Connection from 127.0.0.1 refused: 1 connections from that address are open" "$log"
kill "$holder"; wait "$holder" || true; holder=""
read_remote
test -n "$(cat "$work/reader/out.txt")"
stop
echo "serve answers whom it is told to"
