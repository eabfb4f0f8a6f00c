#!/usr/bin/env bash
# A relay asked for a site it cannot reach answers from its cache and says it is not the whole
# answer; the reader reading through it turns that into its exit codes. The reader reads
# "Relay", which reads "Far". While Far has never been up the reader is told that Relay/Far
# could not be reached (exit 1, one line, nothing printed), never an empty list as if complete;
# once Far is up the lists are complete (exit 0); after Far stops, the reader prints what the
# caches hold and says it may be incomplete (exit 3).
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/site_list.sh"
source "$src/tests/support/tool_expect.sh"

mkdir -p "$work/seed" "$work/far" "$work/relay" "$work/reader"
(cd "$work/seed" && "$zv" demo --events 3 --sessions 1 --no-browser > /dev/null)
cp -r "$work/seed/demo-archive" "$work/far/archive"
cp -r "$work/seed/demo-archive" "$work/relay/archive"
date=$("$zv" dates Local --archive "$work/seed/demo-archive")
farPort=$(python3 "$src/tests/support/free_ports.py" 1)
(cd "$work/relay" && site_list Far "$farPort")

# serve NAME [PORT]: starts the station in its folder; its process in pid, its port in port.
serve() {
  (cd "$work/$1" && exec "$zv" serve --archive archive --port "${2:-0}" > serve.txt 2>&1) &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 200); do grep -q "on port" "$work/$1/serve.txt" && break; sleep 0.05; done
  port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' "$work/$1/serve.txt")
  test -n "$port"
}
serve relay
relayPort=$port
cd "$work/reader"
site_list Relay "$relayPort"


# Far never reached: after its connect wait the relay answers "failed" with nothing.
for read in "sites Relay/Far" "dates Relay/Far/Local"; do
  # shellcheck disable=SC2086
  expect 1 $read --timeout 30
  test ! -s out.txt
  test "$(wc -l < err.txt)" -eq 1
  grep -q "site 'Relay/Far' could not be reached by the station serving it and its cache holds nothing" err.txt ||
    { echo "no clear error for: $read"; cat err.txt; exit 1; }
done

# Far comes up: once the relay has reached it, the lists are complete.
serve far "$farPort"
far=$pid
deadline=$((SECONDS + 60))
until "$zv" sites Relay/Far --timeout 30 > out.txt 2> err.txt; do
  test "$SECONDS" -lt "$deadline" || { echo "Relay/Far was never listed"; cat err.txt; exit 1; }
  sleep 0.5
done
test "$(cat out.txt)" = 'Relay\Far\Local'
expect 0 dates Relay/Far/Local --timeout 30
test "$(cat out.txt)" = "$date"

# Far stops: the relay answers from its cache, and the reader says the answer may be incomplete.
kill -TERM "$far"
wait "$far" || true
expect 3 dates Relay/Far/Local --timeout 30
test "$(cat out.txt)" = "$date"
test "$(wc -l < err.txt)" -eq 1
grep -q "site 'Relay/Far' could not be reached by the station serving it" err.txt
grep -q "may be incomplete" err.txt
echo "a relay says when it cannot reach a site"
