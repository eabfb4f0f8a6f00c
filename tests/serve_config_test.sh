#!/usr/bin/env bash
# The configuration file of `zvreport serve`: every key set from a file (checked by `config
# check` and seen in a running station), an unknown key and each kind of bad value stopping the
# start with FILE:LINE (exit 2), the command line overriding the file, and the commented file
# the package ships naming every key with a value the tool takes.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset STATE_DIRECTORY
mkdir -p "$work/station"
cd "$work/station"
"$zv" demo --events 10 --sessions 1 --no-browser > /dev/null
rm report.dat
mv demo-archive history
(umask 077 && echo "a-token-of-the-web-viewer" > web.token)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Every key, one of them (allow) given twice; comments, blank lines and case as operators
# write them.
port=$(free_port)
cat > every.conf <<CONF
# the station
[Serve]
archive = history
port = $port
name = Harbour
; listen on loopback only
bind = 127.0.0.1
allow = 127.0.0.0/8, 10.0.0.0/8
ALLOW = 192.168.1.0/24
max-connections = 20
max-per-address = 3
max-days = 400
max-size = 2G
min-free = 512M
http = 127.0.0.1:0
token-file = web.token
tls-cert = web.crt
tls-key = web.key
mqtt = 127.0.0.1:1883
mqtt-site = Harbour, North\\Gate
mqtt-prefix = home/zvreport
mqtt-user = station
mqtt-password-file = mqtt.password
mqtt-ca-file = mqtt-ca.crt
mqtt-queue = 500
CONF
"$zv" config check every.conf > check.txt
cat > expected.txt <<TXT
# every.conf: the settings of zvreport serve --config (its command line overrides them)
archive = history  (line 3)
port = $port  (line 4)
bind = 127.0.0.1  (line 7)
allow = 127.0.0.0/8, 10.0.0.0/8, 192.168.1.0/24  (lines 8, 9)
name = Harbour  (line 5)
max-connections = 20  (line 10)
max-per-address = 3  (line 11)
max-days = 400  (line 12)
max-size = 2G  (line 13)
min-free = 512M  (line 14)
http = 127.0.0.1:0  (line 15)
token-file = web.token  (line 16)
tls-cert = web.crt  (line 17)
tls-key = web.key  (line 18)
mqtt = 127.0.0.1:1883  (line 19)
mqtt-site = Harbour, North\\Gate  (line 20)
mqtt-prefix = home/zvreport  (line 21)
mqtt-user = station  (line 22)
mqtt-password-file = mqtt.password  (line 23)
mqtt-ca-file = mqtt-ca.crt  (line 24)
mqtt-queue = 500  (line 25)
TXT
diff expected.txt check.txt || fail "config check of every key"

# A file that sets nothing gives the defaults.
printf '[serve]\n' > empty.conf
"$zv" config check empty.conf > defaults.txt
grep -qx 'archive = archive  (default)' defaults.txt || fail "default archive"
grep -qx 'port = (default: the access port of report.dat, else 3000)' defaults.txt ||
  fail "default port"
grep -qx 'max-connections = 64  (default)' defaults.txt || fail "default max-connections"
grep -qx 'tls-cert = (not set)' defaults.txt || fail "default tls-cert"

# serve ARGS...: starts the station in the background and waits for its first line.
serve() {
  "$zv" serve "$@" > serve.txt 2>&1 &
  server=$!
  for _ in $(seq 1 200); do grep -q "Ctrl-C stops" serve.txt && break; sleep 0.05; done
  grep -q "Ctrl-C stops" serve.txt || { cat serve.txt; fail "serve $* did not start"; }
}
stop() { kill -TERM "$server"; wait "$server" || true; server=""; }

# The station runs with the file's settings (TLS and MQTT left out: no certificate, no broker
# here).
grep -Ev '^(tls-|mqtt)' every.conf > run.conf
serve --config run.conf
grep -q "^Serving history as site \"Harbour\" on port $port; on 127.0.0.1, from peers in 127.0.0.0/8, 10.0.0.0/8, 192.168.1.0/24;" serve.txt ||
  { cat serve.txt; fail "serve with the file's settings"; }
for _ in $(seq 1 100); do grep -q "Web viewer on" serve.txt && break; sleep 0.05; done
grep -q "^Web viewer on http://127.0.0.1:[0-9]*" serve.txt || { cat serve.txt; fail "web viewer"; }
stop

# The command line overrides the file, key by key; a list given there replaces the file's.
serve --config run.conf --name Quay --allow 127.0.0.1/32 --port 0
grep -q "^Serving history as site \"Quay\" on port [0-9]*; on 127.0.0.1, from peers in 127.0.0.1/32;" serve.txt ||
  { cat serve.txt; fail "command line over the file"; }
grep -q "on port $port;" serve.txt && fail "the file's port over the command line's"
stop

# refused LINE REASON-PREFIX TEXT: a file with TEXT stops serve and config check with exit 2
# and one line "bad.conf:LINE: REASON..." on stderr; serve never starts.
refused() {
  printf '%b' "$3" > bad.conf
  for command in "serve --config bad.conf" "config check bad.conf"; do
    status=0
    # shellcheck disable=SC2086
    "$zv" $command > out.txt 2> err.txt || status=$?
    test "$status" -eq 2 || fail "$command with '$3': exit $status"
    test "$(wc -l < err.txt)" -eq 1 || { cat err.txt; fail "$command with '$3': not one line"; }
    grep -qF "bad.conf:$1: $2" err.txt || { cat err.txt; fail "$command with '$3'"; }
    test ! -s out.txt || fail "$command with '$3' printed: $(cat out.txt)"
  done
}
refused 3 "unknown key 'prot' (the keys: archive, port, bind, allow, name, max-connections" \
  '[serve]\nport = 3001\nprot = 3002\n'
refused 2 "unknown key 'config'" '[serve]\nconfig = other.conf\n'
refused 2 "port: " '[serve]\nport = 70000\n'
refused 2 "port: " '[serve]\nport = abc\n'
refused 2 "port: no value" '[serve]\nport =\n'
refused 3 "'port' is set already on line 2" '[serve]\nport = 3001\nport = 3002\n'
refused 2 "bind: " '[serve]\nbind = nowhere\n'
refused 3 "allow: " '[serve]\nallow = 10.0.0.0/8\nallow = 10.0.0.0/8, 10.0.0.0/33\n'
refused 2 "max-connections: " '[serve]\nmax-connections = 0\n'
refused 2 "max-per-address: " '[serve]\nmax-per-address = -1\n'
refused 2 "max-days: " '[serve]\nmax-days = -1\n'
refused 2 "max-size: " '[serve]\nmax-size = 2X\n'
refused 2 "min-free: " '[serve]\nmin-free = lots\n'
refused 2 "mqtt: " '[serve]\nmqtt = broker:0\n'
refused 2 "mqtt: " '[serve]\nmqtt = [::1\n'
refused 2 "mqtt-queue: " '[serve]\nmqtt-queue = 0\n'
refused 1 "'port' is outside the [serve] section" 'port = 3001\n[serve]\n'
refused 3 "unknown section [web]" '[serve]\n[web]\nport = 3001\n'
refused 2 "not a KEY = VALUE line" '[serve]\nport 3001\n'
# A bad value is refused even for a key the command line overrides.
status=0
"$zv" serve --config bad.conf --port 0 > /dev/null 2> err.txt || status=$?
test "$status" -eq 2 || fail "bad file under a command-line override: exit $status"

# A file that is not there is an error too, the file named.
for command in "serve --config none.conf" "config check none.conf"; do
  status=0
  # shellcheck disable=SC2086
  "$zv" $command > /dev/null 2> err.txt || status=$?
  test "$status" -eq 2 || fail "$command: exit $status"
  grep -qx "none.conf: cannot read the configuration file: No such file or directory" err.txt ||
    { cat err.txt; fail "$command"; }
done
mkdir folder.conf
status=0
"$zv" config check folder.conf > /dev/null 2> err.txt || status=$?
test "$status" -eq 2 || fail "a folder as the file: exit $status"
grep -qx "folder.conf: cannot read the configuration file: Is a directory" err.txt ||
  { cat err.txt; fail "a folder as the file"; }
if [ ! -e /etc/zvreport/zvreport.conf ]; then
  status=0
  "$zv" config check > /dev/null 2> err.txt || status=$?
  test "$status" -eq 2 || fail "config check without a file: exit $status"
  grep -q "^/etc/zvreport/zvreport.conf: cannot read" err.txt || fail "the default file"
fi

# The shipped file: valid as it is (everything commented out), and with every key uncommented
# it names each key config check lists, each with a value the tool takes.
"$zv" config check "$src/dist/zvreport.conf" > shipped.txt
grep -q '(line' shipped.txt && fail "the shipped file sets a key"
sed 's/^;\([a-z-]* =\)/\1/' "$src/dist/zvreport.conf" > uncommented.conf
"$zv" config check uncommented.conf > uncommented.txt || fail "the shipped values"
if grep -v '^#' uncommented.txt | grep -v '(lines\? [0-9, ]*)$'; then
  fail "keys missing from the shipped file"
fi
echo "serve's configuration file works"
