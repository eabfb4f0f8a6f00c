#!/usr/bin/env bash
# `zvreport search` and `GET /api/search`, `/api/timeline` end to end on loopback: a demo
# archive of the reader's own, a station serving another one (site North) and a site that
# cannot be reached (South). Each criterion keeps what the session's own listing says it
# should; the remote site's matches are the station's own; the unreachable site flags the
# answer (exit 3, the incomplete header), and once North is gone its cache answers the same;
# the endpoint answers the bytes the tool prints; bad command lines exit 2, bad parameters 400.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"

# run STATUS ARGS...: the tool, stdout to out.txt, stderr to err.txt; the exit code must match.
run() {
  local want=$1 status=0; shift
  "$zv" "$@" > out.txt 2> err.txt || status=$?
  test "$status" -eq "$want" || { cat err.txt; fail "exit $status, not $want: $*"; }
}
# get PATH [curl options]: the body to body.out, headers to head.out, the status to $code.
get() {
  local path=$1; shift
  code=$(curl -s -g -o body.out -D head.out -w '%{http_code}' "$@" "http://127.0.0.1:$web_port$path")
}
# same_json A B: the same JSON values.
same_json() { test "$(jq -S . "$1")" = "$(jq -S . "$2")"; }

source "$src/tests/support/site_list.sh"

# The station serving North.
mkdir -p "$work/north" "$work/seed" "$work/tool" "$work/web"
cd "$work/north"
"$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
rm report.dat
"$zv" search --archive demo-archive --json > "$work/north.json"
"$zv" serve --archive demo-archive --port 0 > serve.txt 2>&1 &
pids+=($!)
server=$!
for _ in $(seq 1 200); do grep -q "on port" serve.txt && break; sleep 0.05; done
north_port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
test -n "$north_port" || fail "the station did not start"
south_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The reader's own archive, in two folders with the same report.dat: the tool reads one, the
# web viewer the other (each keeps its own cache of North).
cd "$work/seed"
"$zv" demo --events 30 --sessions 1 --no-browser > /dev/null
date=$("$zv" dates Local --archive demo-archive)
time=$("$zv" sessions Local "$date" --archive demo-archive)
"$zv" events Local "$date" "$time" --archive demo-archive --json > "$work/events.json"
for folder in tool web; do
  cp -r demo-archive "$work/$folder/archive"
  (cd "$work/$folder" && site_list North "$north_port" South "$south_port")
done
cd "$work/web"
"$zv" web --listen 127.0.0.1:0 --timeout 2 > web.txt 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
web_port=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' web.txt | head -1)
test -n "$web_port" || { cat web.txt; fail "no web port"; }

cd "$work/tool"
# One site: its events as `events --json` lists them, each with its site, date and session.
run 0 search --site Local --json
cp out.txt local.json
jq -e --arg d "$date" --arg t "$time" 'all(.site == "Local" and .date == $d and .session == $t)' \
  local.json > /dev/null || fail "site, date or session of the matches"
test "$(jq -S 'map(del(.site, .date, .session))' local.json)" = "$(jq -S . "$work/events.json")" ||
  fail "the matches are not the session's events"

# Each criterion against the session's listing: check NAME JQ-SELECTION SEARCH-ARGS...
check() {
  local name=$1 selection=$2; shift 2
  run 0 search --site Local --json "$@"
  jq "$selection" local.json > want.json
  same_json want.json out.txt || fail "$name: $(jq length out.txt) matches, not $(jq length want.json)"
  test "$(jq length want.json)" -gt 0 || test "$name" = "nothing" || fail "$name: a vacuous case"
}
from=$(jq -r '.[10].time[0:19]' local.json)
to=$(jq -r '.[20].time[0:19]' local.json)
check "text in any case" 'map(select(.text | ascii_downcase | contains("gate")))' --text GATE
check "sensors" 'map(select(.source == "Gate camera" or .source == "Door contact"))' \
  --sensor "Gate camera" --sensor "Door contact"
check "filter" 'map(select(.filter.name == "Motion"))' --filter Motion
check "with pictures" 'map(select(.pictures | length > 0))' --with-pictures
check "from inclusive, to exclusive" '.[10:20]' --from "$from" --to "$to"
check "a T for the space" '.[10:]' --from "${from/ /T}"
check "newest, newest first" 'reverse | .[:5]' --newest 5
check "every criterion" \
  'map(select(.filter.name == "Intrusion" and (.text | contains("gate")) and (.pictures | length > 0))) | reverse | .[:2]' \
  --filter Intrusion --text gate --from "$date" --with-pictures --newest 2
check "nothing" '[]' --text "nothing like this"

# Plain output: one line per event, nothing at all without a match.
run 0 search --site Local
test "$(wc -l < out.txt)" -eq 30 || fail "plain lines"
head -1 out.txt | grep -q "^Local  *$date  $time  *0  $date" || fail "plain line: $(head -1 out.txt)"
run 0 search --site Local --text "nothing like this"
test ! -s out.txt || fail "output without a match"

# Bad command lines (2) and a site that is not there (1), each with one error line.
for bad in "--newest 0" "--newest -3" "--from 2026-02-30" "--to 2026-12-16x" \
           "--from $date --to $date" "--from 2026-12-16T25:00"; do
  # shellcheck disable=SC2086
  run 2 search --site Local $bad
  test "$(wc -l < err.txt)" -eq 1 && test ! -s out.txt || fail "bad: $bad"
done
run 1 search --site Nowhere
grep -q "no site 'Nowhere'" err.txt || fail "unknown site: $(cat err.txt)"

# Every site: Local and North searched, South unreachable and flagged (exit 3).
run 0 search --site North --json
test "$(jq -S 'map(del(.site))' out.txt)" = "$(jq -S 'map(del(.site))' "$work/north.json")" ||
  fail "North's matches are not the station's own"
jq -e 'all(.site == "North\\Local")' out.txt > /dev/null || fail "North's site path"
cp out.txt northread.json
run 3 search --json --timeout 2
cp out.txt all.json
grep -q "site 'South' could not be reached" err.txt || fail "South not flagged: $(cat err.txt)"
test "$(wc -l < err.txt)" -eq 1 || fail "more than one line on stderr"
same_json <(jq 'map(select(.site == "Local"))' all.json) local.json || fail "Local among all"
same_json <(jq 'map(select(.site == "North\\Local"))' all.json) northread.json || fail "North among all"
test "$(jq length all.json)" -eq 70 || fail "every site: $(jq length all.json) matches"
jq -e '[.[].time] == ([.[].time] | sort)' all.json > /dev/null || fail "not in time order"

# The endpoint: the same bytes as the tool, paged, flagged, and refusing bad parameters.
cd "$work/web"
# same_as_tool QUERY SEARCH-ARGS...: the endpoint's answer is the tool's --json.
same_as_tool() {
  local query=$1; shift
  (cd "$work/tool" && "$zv" search "$@" --json > "$work/web/want.json" 2> /dev/null) || fail "search $*"
  get "/api/search?$query"
  test "$code" = 200 && cmp -s want.json body.out || fail "/api/search?$query differs from search $*"
  grep -qi "^X-Total-Count: $(jq length want.json)" head.out || fail "total of $query"
}
same_as_tool "site=Local" --site Local
same_as_tool "site=Local&text=GATE&sensor=Gate%20camera&sensor=Door%20contact&newest=3" \
  --site Local --text GATE --sensor "Gate camera" --sensor "Door contact" --newest 3
same_as_tool "site=North&filter=Motion&with-pictures=1" --site North --filter Motion --with-pictures
same_as_tool "from=${from/ /T}&to=${to/ /%20}&site=Local" --site Local --from "${from/ /T}" --to "$to"
get "/api/search"
cmp -s "$work/tool/all.json" body.out || fail "/api/search of every site differs"
grep -qi "^X-Zvreport-Incomplete: .*South" head.out || fail "South not flagged by the endpoint"
get "/api/search?site=Local&offset=5&limit=10"
jq -e --slurpfile all "$work/tool/local.json" '. == $all[0][5:15]' body.out > /dev/null || fail "page"
grep -qi '^X-Total-Count: 30' head.out || fail "total of a page"
! grep -qi '^X-Zvreport-Incomplete' head.out || fail "a local answer flagged"
for bad in "from=2026-02-30" "to=tomorrow" "from=$date&to=$date" "newest=0" "newest=-1" \
           "site=.." "site=Local//x" "text=a&text=b" "with-pictures=maybe" "offset=x" \
           "sensor=%FF"; do
  get "/api/search?$bad"
  test "$code" = 400 || fail "/api/search?$bad: $code"
  jq -e '.error | length > 0' body.out > /dev/null || fail "$bad: not a JSON error"
done
get "/api/search?site=Nowhere"
test "$code" = 404 || fail "an unknown site: $code"

# The timeline: the events of the date per 10 minutes, by their own time.
get "/api/timeline?site=Local&date=$date"
test "$code" = 200 || fail "timeline: $code $(cat body.out)"
jq --arg d "$date" '[.[] | select(.time[0:10] == $d) | (.time[11:13] | tonumber) * 6 + (.time[14:16] | tonumber / 10 | floor)]
    | reduce .[] as $b ([range(144) | 0]; .[$b] += 1)' "$work/tool/local.json" > counts.json
jq -e --arg d "$date" --slurpfile c counts.json \
  '.site == "Local" and .date == $d and .minutes == 10 and .counts == $c[0]' body.out > /dev/null ||
  fail "timeline counts: $(cat body.out)"
get "/api/timeline?site=Local&date=$date&sensor=Nothing"
jq -e '.counts | add == 0' body.out > /dev/null || fail "timeline with a sensor that is not there"
for bad in "site=Local" "date=$date" "site=Local&date=2026-13-01"; do
  get "/api/timeline?$bad"
  test "$code" = 400 || fail "/api/timeline?$bad: $code"
done

# North gone: its cache answers, flagged, with the same matches.
kill -TERM "$server"
wait "$server" 2> /dev/null || true
cd "$work/tool"
run 3 search --site North --json --timeout 1
cmp -s northread.json out.txt || fail "North's cache answered otherwise"
grep -q "site 'North' could not be reached" err.txt || fail "North not flagged: $(cat err.txt)"
cd "$work/web"
get "/api/search?site=North"
test "$code" = 200 && cmp -s "$work/tool/northread.json" body.out || fail "North's cache on the web"
grep -qi '^X-Zvreport-Incomplete: .*North' head.out || fail "North's cache not flagged"
echo "search works"
