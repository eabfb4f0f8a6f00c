#!/usr/bin/env bash
# Damaged pictures and the one deadline of --timeout. A picture or background file that is
# empty or lacks the JPEG start or end marker, in the archive or in a remote site's cache, is
# named damaged: `picture`/`background` write nothing, name it on stderr and exit 4, and the
# web API answers 422; a good one beside them is answered. A remote station that accepts the
# connection and never answers is given up at the deadline: `--timeout 2` prints the session
# its cache holds, in full, within a few seconds, and exits 3.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/site_list.sh"
source "$src/tests/support/tool_expect.sh"

mkdir -p "$work/first" "$work/second"
cd "$work/first"
demo_station
"$zv" events Local "$date" "$time" --archive $arch --json > "$work/local.json"

# A second station reads the first as North while it serves, which fills its cache.
start serve.txt report "$zv" serve --archive $arch --port 0
server=$pid
cd "$work/second"
site_list North "$port"
"$zv" events North/Local "$date" "$time" --json > remote.json
cmp "$work/local.json" remote.json || fail "the remote session differs"
for n in 0 1 2 3; do "$zv" picture North/Local "$date" "$time" $n -o /dev/null 2> /dev/null; done
"$zv" background North/Local "$date" "$time" -o /dev/null 2> /dev/null
kill "$server"
wait "$server" 2>/dev/null || true

# The same damage in the archive and in the cache: picture 0 stays good.
session=$(cd "$work/first" && echo $arch/DATE_*/TIME_*)
cached="$work/second/archive/North/Local/${session#$arch/}"
for folder in "$work/first/$session" "$cached"; do
  python3 - "$folder" <<'PY'
import sys
folder = sys.argv[1]
def damage(name, change):
    path = f"{folder}/{name}"
    data = open(path, "rb").read()
    open(path, "wb").write(change(data))
damage("image00000000/image001.jpg", lambda d: b"")           # empty
damage("image00000000/image002.jpg", lambda d: b"\0\0" + d[2:])  # no start marker
damage("image00000000/image003.jpg", lambda d: d[:-2])        # no end marker (cut short)
damage("background.jpg", lambda d: d[: len(d) // 2])          # cut short
PY
done

# check_tool SITE STATUS: the tool's answers, STATUS for the good picture.
check_tool() {
  local site=$1 good=$2 n shown
  shown=$(printf '%s' "$site" | tr / '\\')  # the path as messages write it
  for n in 1 2 3; do
    expect 4 picture "$site" "$date" "$time" $n -o - "${A[@]}"
    test ! -s out.txt || fail "$site: damaged picture $n was written"
    grep -qF "picture $n of $shown $date $time is damaged" err.txt ||
      fail "$site: picture $n not named damaged: $(cat err.txt)"
  done
  expect 4 background "$site" "$date" "$time" -o bg.jpg "${A[@]}"
  test ! -e bg.jpg || fail "$site: a damaged background was written"
  grep -qF "background of $shown $date $time is damaged" err.txt ||
    fail "$site: background not named damaged: $(cat err.txt)"
  expect "$good" picture "$site" "$date" "$time" 0 -o good.jpg "${A[@]}"
  cmp good.jpg "$work/first/$session/image00000000/image000.jpg" || fail "$site: picture 0"
}
cd "$work/first"
A=(--archive $arch)
check_tool Local 0
cd "$work/second"
A=(--timeout 0.5)
check_tool North/Local 0  # a picture in the cache is whole: the site's absence loses nothing

# The web API: 422 and a JSON error for each damaged one, the good one as it is.
cd "$work/first"
"$zv" web --archive $arch --listen 127.0.0.1:0 > web.txt 2>&1 &
pids+=($!)
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
web=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' web.txt | head -1)
test -n "$web" || fail "no web port: $(cat web.txt)"
query="site=Local&date=$date&time=$time"
for path in "picture?$query&number=1" "picture?$query&number=2" "picture?$query&number=3" \
            "background?$query" "picture?$query&number=0"; do
  code=$(curl -s -o body.out -w '%{http_code}' "http://127.0.0.1:$web/api/$path")
  case "$path" in
    *number=0) test "$code" = 200 || fail "$path: $code" ;;
    *) test "$code" = 422 || fail "$path: $code, not 422"
       jq -e '.error | test("is damaged")' body.out > /dev/null || fail "$path: $(cat body.out)" ;;
  esac
done

# A station that accepts the connection and never answers; the cache holds the whole session.
python3 - > silent.txt <<'PY' &
import socket, sys, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
listener.settimeout(0.2)
print(listener.getsockname()[1], flush=True)
held = []
end = time.monotonic() + 60
while time.monotonic() < end:
    try:
        held.append(listener.accept()[0])
    except socket.timeout:
        pass
PY
pids+=($!)
for _ in $(seq 1 200); do [ -s silent.txt ] && break; sleep 0.025; done
silent=$(cat silent.txt)
test -n "$silent" || fail "the silent station did not start"
cd "$work/second"
site_list North "$silent"
start=$(date +%s%N)
expect 3 events North/Local "$date" "$time" --json --timeout 2
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
cmp "$work/local.json" out.txt || fail "the cached session is not printed in full"
grep -q "site 'North' did not answer in time" err.txt || fail "not flagged: $(cat err.txt)"
[ "$elapsed" -lt 5000 ] || fail "--timeout 2 took $elapsed ms"
echo "ok"
