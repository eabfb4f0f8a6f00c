#!/usr/bin/env bash
# The service unit's system-call filter lets the station do its work: a station records, serves
# its archive on the report port and the web viewer, and a second station reads it remotely,
# all under strace; every call made must be one the unit's SystemCallFilter= lines allow and
# none they deny. (Running the unit itself needs systemd as the init, which the test machines
# lack; the other sandboxing settings take files and devices away that the station never uses.)
# Skips (77) without strace or systemd-analyze.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
unit="$src/dist/systemd/zvreport.service.in"
if ! command -v strace > /dev/null || ! command -v systemd-analyze > /dev/null; then
  echo "SKIP: strace or systemd-analyze is not installed"; exit 77
fi
work=$(mktemp -d)
server=""
# $server is strace; the station is its child. strace ended by a signal leaves its child
# running, so the station is stopped first.
stop_server() { pkill -TERM -P "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
cleanup() { [ -n "$server" ] && stop_server; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset STATE_DIRECTORY
source "$src/tests/support/site_list.sh"
trace() { local name=$1; shift; strace -f -qq -o "$work/$name.trace" "$@"; }

mkdir -p "$work/station" "$work/reader"
cd "$work/station"
trace demo "$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
rm report.dat
# Its settings from a configuration file, as the unit starts it.
printf '[serve]\narchive = demo-archive\nport = 0\nhttp = 127.0.0.1:0\n' > station.conf
strace -f -qq -o "$work/serve.trace" "$zv" serve --config station.conf > serve.txt 2>&1 &
server=$!
for _ in $(seq 1 400); do grep -q "http://" serve.txt && break; sleep 0.05; done
port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
http=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' serve.txt | head -1)
test -n "$port" && test -n "$http" || { cat serve.txt; exit 1; }

cd "$work/reader"
site_list North "$port"
date=$("$zv" dates North/Local)
time=$("$zv" sessions North/Local "$date")
trace read "$zv" events North/Local "$date" "$time" > events.txt
test "$(wc -l < events.txt)" -ge 40
"$zv" picture North/Local "$date" "$time" 0 -o picture.jpg 2> /dev/null
curl -sf "http://127.0.0.1:$http/api/events?site=Local&date=$date&time=$time" > web.json
curl -sf -o web.jpg "http://127.0.0.1:$http/api/background?site=Local&date=$date&time=$time"
stop_server
server=""

# The calls of a set, with the sets it names expanded.
expand() {
  local out
  out=$(systemd-analyze syscall-filter --no-pager "$@")
  printf '%s\n' "$out" | grep -vE '^\s*(#|$)' | grep -v '@' | tr -s ' ' '\n' | sed '/^$/d'
  for set in $(printf '%s\n' "$out" | grep -oE '^\s+@[a-z-]+' | sort -u); do expand "$set"; done
}
allowed=$(sed -n 's/^SystemCallFilter=\([^~].*\)/\1/p' "$unit")
denied=$(sed -n 's/^SystemCallFilter=~\(.*\)/\1/p' "$unit")
test -n "$allowed" && test -n "$denied"
# shellcheck disable=SC2086
expand $allowed | sort -u > allowed.txt
# shellcheck disable=SC2086
expand $denied | sort -u > denied.txt
cat "$work"/*.trace | sed -n 's/^[0-9][0-9]* *\([a-z_0-9]*\)(.*/\1/p' | sort -u > used.txt
test "$(wc -l < used.txt)" -gt 30
bad=$( { comm -23 used.txt allowed.txt; comm -12 used.txt denied.txt; } | sort -u)
if [ -n "$bad" ]; then
  echo "the station makes calls the unit's filter refuses: $bad"
  exit 1
fi
echo "every call of the station passes the unit's filter ($(wc -l < used.txt) calls)"
