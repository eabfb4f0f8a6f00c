#!/usr/bin/env bash
# A recording host killed with SIGKILL at random moments, 15 times, each run a fresh start on
# the same archive: after each kill the archive holds every event the host acknowledged, each
# run numbered without a hole, no torn record, every picture an event lists a whole JPEG; and
# the temporary files a kill left beside pictures are gone once the host has started again.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
trap 'exit 1' INT TERM HUP   # the cleanup at exit runs on these too
host="$build/tests/recording_host"
[ -x "$host" ] || fail "no $host: build the zvreport_recording_host target"
python=/usr/bin/python3   # the system's, which starts at once
[ -x "$python" ] || python=python3
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
cd "$work"
archive="$work/archive"
since=$(date +%s%3N)

# wait_acks FILE COUNT: until the host's output holds COUNT acknowledgements (20 s at most).
wait_acks() {
  local deadline=$((SECONDS + 20))
  until [ "$(grep -c '^ack ' "$1")" -ge "$2" ]; do
    [ $SECONDS -lt $deadline ] || fail "the host acknowledged fewer than $2 events: $(cat "${1%.out}.err")"
    sleep 0.02
  done
}

# start RUN: the host recording into the archive, its pid in $host_pid.
start() {
  "$host" "$archive" "$1" > "run$1.out" 2> "run$1.err" &
  host_pid=$!
  pids=("$host_pid")
}

# kill_host RUN: SIGKILL, then its acknowledgements (whole lines only) appended to acks.txt.
kill_host() {
  kill -9 "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  pids=()
  grep -E '^ack [0-9]+ [0-9]+$' "run$1.out" | awk -v run="$1" '{print run, $2, $3}' >> acks.txt
}

touch acks.txt stale.txt
for run in $(seq 1 15); do
  start "$run"
  wait_acks "run$run.out" 1
  sleep "0.$(printf %03d $((30 + RANDOM % 400)))"   # a random moment of the run
  kill_host "$run"
  "$python" "$src/tests/support/crash_check.py" "$zv" "$archive" acks.txt "$since" > "check$run.txt" ||
    { cat "check$run.txt"; fail "after kill $run"; }
  find "$archive" -name '*.tmp' >> stale.txt
done
echo "after 15 kills: $(head -1 check15.txt); $(sort -u stale.txt | wc -l) temporary files left by the kills"

# A kill inside a picture's write is rare at random moments: one more stale temporary file, as
# such a kill leaves it, in the first run's session.
first=$(find "$archive" -mindepth 2 -maxdepth 2 -name 'TIME_*' | sort | head -1)
mkdir -p "$first/image00000000"
head -c 3000 /dev/urandom > "$first/image00000000/image999.jpg.tmp"
echo "$first/image00000000/image999.jpg.tmp" >> stale.txt

# A fresh start removes them all.
start 16
wait_acks run16.out 1
deadline=$((SECONDS + 10))
while left=$(sort -u stale.txt | while read -r f; do [ ! -e "$f" ] || echo "$f"; done) && [ -n "$left" ]; do
  [ $SECONDS -lt $deadline ] || fail "temporary files stay after a fresh start: $(echo "$left" | head -3)"
  sleep 0.1
done
kill_host 16
"$python" "$src/tests/support/crash_check.py" "$zv" "$archive" acks.txt "$since" > check16.txt ||
  { cat check16.txt; fail "after the last run"; }
echo "crash kill: ok"
