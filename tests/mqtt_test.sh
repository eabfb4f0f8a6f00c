#!/usr/bin/env bash
# serve --mqtt against Debian's broker on loopback, the broker started and stopped by the test:
# events recorded by a host arrive as messages in order, each the JSON of the event as search
# gives it and byte for byte the line watch --json prints; the snapshot is the last event's first picture; the status goes
# "online", then "offline" when serve is killed (the broker's last will); the broker stopped
# while 200 events are recorded and started again on its port: every event arrives, none
# twice; a broker that never comes back: the queue's bound drops the oldest and says how many;
# TLS with a CA file and a user's password file to a broker that checks both, and a wrong
# password refused, said once and retried. And the options serve refuses before it starts: a
# password file others may read, a prefix with a wildcard.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/mqtt_broker.sh"
host="$build/tests/recording_host"
[ -x "$host" ] || fail "no $host: build the zvreport_recording_host target"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
cd "$work"

# A password file others may read is refused before anything starts, the password unsaid.
printf 'secret-of-the-broker\n' > open.password
chmod 644 open.password
mkdir archive
status=0
"$zv" serve --archive archive --port 0 --mqtt 127.0.0.1 --mqtt-user zv \
  --mqtt-password-file open.password > out.txt 2> err.txt || status=$?
test "$status" -eq 2 || fail "a readable password file: exit $status"
grep -q "the password file 'open.password' has mode 0644: group or others may read it" err.txt ||
  fail "a readable password file: $(cat err.txt)"
grep -q secret err.txt out.txt && fail "the password was shown"
test ! -s out.txt || fail "served before the password file was refused: $(cat out.txt)"
status=0
"$zv" serve --archive archive --port 0 --mqtt 127.0.0.1 --mqtt-prefix 'a/#' > out.txt 2> err.txt ||
  status=$?
test "$status" -eq 2 || fail "a prefix with a wildcard: exit $status"

bport=$(free_port)
start_broker "$work/broker" "$bport" persist

# subscribe LOG ID TOPIC...: mosquitto_sub with a session of its own (kept by the broker across
# a restart), each message a line "TOPIC PAYLOAD" in LOG, the sync topic among its topics;
# returns once it is subscribed.
subscribe() {
  local log=$1 id=$2; shift 2
  local topics=()
  for t in "$@" zvt-sync/"$id"; do topics+=(-t "$t"); done
  mosquitto_sub -h 127.0.0.1 -p "$bport" -q 1 -c -i "$id" -v "${topics[@]}" > "$log" &
  pids+=($!)
  sync_sub "$log" "$id"
}
# sync_sub LOG ID: a message through the broker to that subscriber: once it is in LOG, the
# broker holds the subscriber's acknowledgements of everything before it.
syncs=0
sync_sub() {
  syncs=$((syncs + 1))
  for _ in $(seq 1 100); do
    mosquitto_pub -h 127.0.0.1 -p "$bport" -q 1 -t "zvt-sync/$2" -m "sync $syncs"
    for _ in $(seq 1 10); do grep -q "^zvt-sync/$2 sync $syncs$" "$1" && return 0; sleep 0.01; done
  done
  fail "the subscriber $2 is not subscribed"
}
# payloads LOG TOPIC: the payloads that came on TOPIC, one a line.
payloads() { sed -n "s|^$2 ||p" "$1"; }
# wait_count LOG TOPIC N [SECONDS]: waits until N messages came on TOPIC.
wait_count() {
  local deadline=$((SECONDS + ${4:-60}))
  until [ "$(payloads "$1" "$2" | wc -l)" -ge "$3" ]; do
    [ $SECONDS -lt $deadline ] ||
      fail "$(payloads "$1" "$2" | wc -l) of $3 messages on $2: $(tail -3 serve.txt)"
    sleep 0.05
  done
}
# record RUN N [OPTION VALUE...]: the host records N events into the archive (run RUN).
record() {
  local run=$1 n=$2; shift 2
  "$host" archive "$run" --events "$n" "$@" > "run$run.out" 2> "run$run.err" ||
    fail "the host: $(cat "run$run.err")"
}
# same_events LOG: the event messages in LOG are the events search finds, in order, each once.
same_events() {
  "$zv" search --site Local --archive archive --json | jq -c '.[]' > want.jsonl
  payloads "$1" zvt/Local/event | jq -c . > got.jsonl
  [ "$(payloads "$1" zvt/Local/event | sort | uniq -d | wc -l)" -eq 0 ] ||
    fail "messages that came twice: $(payloads "$1" zvt/Local/event | sort | uniq -d | head -2)"
  diff want.jsonl got.jsonl > diff.txt || fail "the messages are not the events: $(head -5 diff.txt)"
}

subscribe status.txt zv-status zvt/status
subscribe events.txt zv-events zvt/Local/event
start serve.txt report "$zv" serve --archive archive --port 0 --mqtt "127.0.0.1:$bport" \
  --mqtt-prefix zvt
for _ in $(seq 1 200); do grep -q "Publishing" serve.txt && break; sleep 0.025; done
grep -q "^Publishing the new events of Local to the MQTT broker 127.0.0.1:$bport under zvt/" \
  serve.txt || fail "serve --mqtt: $(cat serve.txt)"
wait_count status.txt zvt/status 1
test "$(payloads status.txt zvt/status | tail -1)" = online || fail "status: $(cat status.txt)"

# 500 events, as many messages, in order, each the event's JSON, byte for byte the line that
# watch --json prints for it.
"$zv" watch Local --json --archive archive --since "$(date '+%Y-%m-%d %H:%M:%S')" \
  > watch.jsonl 2> watch.err &
pids+=($!)
record 1 500
wait_count events.txt zvt/Local/event 500
same_events events.txt
for _ in $(seq 1 400); do [ "$(wc -l < watch.jsonl)" -ge 500 ] && break; sleep 0.025; done
payloads events.txt zvt/Local/event > events.jsonl
cmp watch.jsonl events.jsonl || fail "the messages are not the lines of watch --json: $(cat watch.err)"
last=$(payloads events.txt zvt/Local/event | tail -1)
# The retained snapshot is the first picture of the last event.
mosquitto_sub -h 127.0.0.1 -p "$bport" -t zvt/Local/snapshot -C 1 -W 10 > snapshot.jpg ||
  fail "no snapshot retained"
truncate -s -1 snapshot.jpg  # mosquitto_sub ends each message with a newline
number=$(jq -r '.pictures[0]' <<< "$last")
[ "$number" != null ] || fail "the last event has no picture: $last"
"$zv" picture Local "$(jq -r .date <<< "$last")" "$(jq -r .session <<< "$last")" "$number" \
  --archive archive -o want.jpg
cmp want.jpg snapshot.jpg || fail "the snapshot is not the last event's first picture"

# The broker away for the 200 events of a host's run and back on its port: every event comes,
# none twice, in order.
sync_sub events.txt zv-events
stop_broker
record 2 200 --pace 25
start_broker "$work/broker" "$bport" persist
wait_count events.txt zvt/Local/event 700
sync_sub events.txt zv-events
same_events events.txt
grep -q "MQTT: lost the broker 127.0.0.1:$bport" serve.txt || fail "the loss unsaid: $(cat serve.txt)"
test "$(grep -c "MQTT: connected to the broker" serve.txt)" -eq 2 || fail "$(cat serve.txt)"

# serve killed: its status goes offline, by the broker's last will.
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
for _ in $(seq 1 400); do [ "$(payloads status.txt zvt/status | tail -1)" = offline ] && break; sleep 0.025; done
test "$(payloads status.txt zvt/status | tail -1)" = offline || fail "status after kill: $(cat status.txt)"

# A broker that never comes back: the queue keeps its 10 newest messages, the count of the
# dropped ones is said once the burst is over, and the host records on.
dead=$(free_port)
start serve2.txt report "$zv" serve --archive archive --port 0 --mqtt "127.0.0.1:$dead" \
  --mqtt-prefix zvt --mqtt-queue 10
for _ in $(seq 1 200); do grep -q "Publishing" serve2.txt && break; sleep 0.025; done
record 3 25
for _ in $(seq 1 400); do grep -q "was full" serve2.txt && break; sleep 0.025; done
line=$(grep "MQTT: the queue of 10 messages was full: dropped the [0-9]* oldest" serve2.txt) ||
  fail "no count of dropped messages: $(cat serve2.txt)"
dropped=$(sed 's/.*dropped the \([0-9]*\) oldest.*/\1/' <<< "$line")
[ "$dropped" -ge 15 ] || fail "dropped $dropped of 25 events beyond a bound of 10"
test "$(grep -c "cannot reach the broker" serve2.txt)" -eq 1 || fail "$(cat serve2.txt)"
kill -0 "$pid" || fail "serve stopped"
kill "$pid"; wait "$pid" 2>/dev/null || true

# TLS, the broker's certificate checked against a CA file, and a user whose password the broker
# checks: the events arrive. With a wrong password the broker refuses, which is said once.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zvreport-test-ca \
  -keyout ca.key -out ca.crt 2> /dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout broker.key -out broker.csr \
  2> /dev/null
printf 'subjectAltName=DNS:localhost\n' > san.ext
openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile san.ext -out broker.crt 2> /dev/null
mosquitto_passwd -b -c broker.passwd station 'the-password-of-the-station' 2> /dev/null
(umask 077 && echo 'the-password-of-the-station' > good.password && echo 'wrong' > bad.password)
tport=$(free_port)
broker_extra="cafile $work/ca.crt
certfile $work/broker.crt
keyfile $work/broker.key
password_file $work/broker.passwd"
start_broker "$work/tls-broker" "$tport"
mosquitto_sub -h localhost -p "$tport" --cafile ca.crt -q 1 -v -t zvt/Local/event > tls.txt &
pids+=($!)
start serve3.txt report "$zv" serve --archive archive --port 0 --mqtt "localhost:$tport" \
  --mqtt-prefix zvt --mqtt-ca-file ca.crt --mqtt-user station --mqtt-password-file good.password
for _ in $(seq 1 400); do grep -q "connected to the broker" serve3.txt && break; sleep 0.025; done
grep -q "MQTT: connected to the broker localhost:$tport" serve3.txt || fail "TLS: $(cat serve3.txt)"
record 4 5
wait_count tls.txt zvt/Local/event 5 30
payloads tls.txt zvt/Local/event | jq -r .text | tr '\n' ' ' | grep -qx 'run 4 event 1 run 4 event 2 run 4 event 3 run 4 event 4 run 4 event 5 ' ||
  fail "TLS: $(cat tls.txt)"
kill "$pid"; wait "$pid" 2>/dev/null || true
start serve4.txt report "$zv" serve --archive archive --port 0 --mqtt "localhost:$tport" \
  --mqtt-prefix zvt --mqtt-ca-file ca.crt --mqtt-user station --mqtt-password-file bad.password
for _ in $(seq 1 400); do grep -q "did not take the connection" serve4.txt && break; sleep 0.025; done
grep -q "MQTT: the broker localhost:$tport did not take the connection: Connection Refused: not authori[sz]ed; retrying" serve4.txt ||
  fail "a wrong password: $(cat serve4.txt)"
# Retried at the paced rate, and said once however often.
refusals() { grep -c "not authorised" "$work/tls-broker/mosquitto.log" || true; }
for _ in $(seq 1 400); do [ "$(refusals)" -ge 3 ] && break; sleep 0.025; done
[ "$(refusals)" -ge 3 ] || fail "a refused connection not retried: $(tail -3 "$work/tls-broker/mosquitto.log")"
test "$(grep -c "did not take the connection" serve4.txt)" -eq 1 || fail "$(cat serve4.txt)"
grep -q "the-password\|wrong" serve3.txt serve4.txt && fail "a password was shown"
echo "serve --mqtt publishes every event"
