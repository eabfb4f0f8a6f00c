#!/usr/bin/env bash
# The read commands take what every front end shows: dates YYYY-MM-DD and YYYY/MM/DD, times
# HH:MM, HH:MM:SS and HH:MM:SS.mmm (sessions are named to the second: the milliseconds of a
# session's TIME do not count; a search's moment keeps them), site paths with '/' or '\';
# anything else is a usage error that names the forms.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
cd "$work"
"$zv" demo --events 6 --sessions 1 --no-browser > /dev/null
A=(--archive demo-archive)
date=$("$zv" dates Local "${A[@]}")
time=$("$zv" sessions Local "$date" "${A[@]}")
slashed=${date//-//}
minute=${time:0:5}

# same WANT-ARGS -- ARGS: the second form answers exactly as the first.
same() {
  local want=() got
  while [ "$1" != "--" ]; do want+=("$1"); shift; done
  shift
  "$zv" "${want[@]}" "${A[@]}" > want.txt
  got=0; "$zv" "$@" "${A[@]}" > got.txt 2> err.txt || got=$?
  test "$got" -eq 0 || { echo "exit $got: $*"; cat err.txt; exit 1; }
  cmp -s want.txt got.txt || { echo "another answer: $*"; diff want.txt got.txt; exit 1; }
  test -s got.txt || { echo "no answer: $*"; exit 1; }
}
same sessions Local "$date" -- sessions Local "$slashed"
same events Local "$date" "$time" -- events Local "$slashed" "$time"
same events Local "$date" "$time" -- events Local "$date" "$time.488"
same sensors Local "$date" "$time" -- sensors 'Local\' "$slashed" "$time.000"
same dates Local -- dates Local/
same search --from "$date $minute:00" -- search --from "$slashed $minute"
same search --from "$date $time" -- search --from "$date $time.000"
same search --to "$date $time" --json -- search --to "$slashed $time.000" --json

# HH:MM names the session that starts on the minute.
mkdir -p hand/DATE_20_01_01/TIME_08_00_00
"$zv" keep Local 2020/01/01 08:00 --archive hand | grep -qx "kept DATE_20_01_01/TIME_08_00_00"
"$zv" keep --remove Local 2020-01-01 08:00:00.999 --archive hand |
  grep -qx "no longer kept DATE_20_01_01/TIME_08_00_00"

# Forms no front end shows are usage errors naming the forms taken.
for bad in "1:11" "01:11:48.48" "01:11:48,488" "01:11:" "24:00" "01:60" "01-11-48"; do
  status=0; "$zv" events Local "$date" "$bad" "${A[@]}" > /dev/null 2> err.txt || status=$?
  test "$status" -eq 2 || { echo "exit $status for TIME $bad"; exit 1; }
  grep -qF "TIME must be HH:MM, HH:MM:SS or HH:MM:SS.mmm, not '$bad'" err.txt
done
for bad in "2026/12-17" "2026.12.17" "17/12/2026"; do
  status=0; "$zv" sessions Local "$bad" "${A[@]}" > /dev/null 2> err.txt || status=$?
  test "$status" -eq 2 || { echo "exit $status for DATE $bad"; exit 1; }
done
echo "every form the front ends show is taken"
