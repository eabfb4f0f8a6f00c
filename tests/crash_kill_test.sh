#!/usr/bin/env bash
# A recording host killed with SIGKILL at random moments, 15 times, each run a fresh start on
# the same archive: after each kill the archive holds every event the host acknowledged, each
# run numbered without a hole, no torn record, every picture an event lists a whole JPEG; and
# the temporary files a kill left beside pictures are gone once the host has started again.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
trap 'exit 1' INT TERM HUP   # the cleanup at exit runs on these too
source "$src/tests/support/crash_start.sh"
archive="$work/archive"
since=$(date +%s%3N)

touch stale.txt
for run in $(seq 1 15); do
  start_host "$archive" "$run"
  sleep "0.$(printf %03d $((30 + RANDOM % 400)))"   # a random moment of the run
  kill_host "$run"
  "$python" "$check" "$zv" "$archive" acks.txt "$since" > "check$run.txt" ||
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
start_host "$archive" 16
deadline=$((SECONDS + 10))
while left=$(sort -u stale.txt | while read -r f; do [ ! -e "$f" ] || echo "$f"; done) && [ -n "$left" ]; do
  [ $SECONDS -lt $deadline ] || fail "temporary files stay after a fresh start: $(echo "$left" | head -3)"
  sleep 0.1
done
kill_host 16
"$python" "$check" "$zv" "$archive" acks.txt "$since" > check16.txt ||
  { cat check16.txt; fail "after the last run"; }
echo "crash kill: ok"
