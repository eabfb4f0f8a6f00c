#!/usr/bin/env bash
# A session far larger than memory may hold is exported in bounded memory: `zvreport export`
# and GET /api/export on a session of over 80 pictures of 1 MiB and a sparse event.dat of about
# 100,000 events keep the process's peak memory (VmHWM) under 64 MiB, and make the same whole
# zip. The zip is made in $TMPDIR and nothing of it stays there: not after an export, not when
# the web client goes away while the zip is made or while it is sent, not when writing there
# fails (the export then fails, and no output is written).
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/export_fixture.sh"
cd "$work"

export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
export_fixture "$zv"
arch=demo-archive
session=$(ls -d $arch/DATE_*/TIME_*)
pictures=$(find "$session" -name 'image*.jpg' | wc -l)
test "$pictures" -ge 64 || fail "only $pictures pictures"
# Every picture as large as the archive keeps one: 1 MiB, a JPEG's first and last markers
# around bytes that do not shrink, each picture's own.
python3 - "$session" <<'PY'
import glob, os, sys
body = bytearray(os.urandom(1024 * 1024))
body[:2], body[-2:] = b"\xff\xd8", b"\xff\xd9"
for n, path in enumerate(sorted(glob.glob(sys.argv[1] + "/image*/image*.jpg"))):
    body[2:6] = n.to_bytes(4, "little")
    open(path, "wb").write(body)
PY
truncate -s 16M "$session/event.dat"
events=$(( 16 * 1024 * 1024 / 169 ))

# vmhwm PID: the process's peak resident memory in KiB.
vmhwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
limit=$((64 * 1024))
# A sanitizer's shadow memory and quarantine say nothing of the export's memory.
sanitized=$(sed -n 's/^ZVREPORT_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$sanitized" ]; then limit=$((1 << 40)); fi
# left: what the exports left in $TMPDIR, and the descriptors the process $1 (if given) still
# holds there.
left() {
  ls -A "$TMPDIR"
  if [ $# -gt 0 ]; then ls -l "/proc/$1/fd" | grep -F "$TMPDIR" || true; fi
}
# settled PID: waits (with a deadline) until nothing is left.
settled() {
  for _ in $(seq 1 600); do test -z "$(left "$@")" && return 0; sleep 0.1; done
  fail "left behind: $(left "$@")"
}

# --- The tool. ---
read -r status peak < <(python3 -c '
import resource, subprocess, sys
with open("err.txt", "wb") as err:
    code = subprocess.run(sys.argv[1:], stderr=err).returncode
print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
  "$zv" export Local "$date" "$time" -o tool.zip --archive $arch)
echo "export of $pictures MiB of pictures and $events events: peak $peak KiB, exit $status"
test "$status" = 0 || fail "export: exit $status: $(cat err.txt)"
test "$peak" -lt $limit || fail "export peaked at $peak KiB"
test -z "$(left)" || fail "the export left $(left)"
python3 - tool.zip "$session" "$events" <<'PY'
import glob, json, sys, zipfile
path, session, events = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
    names = z.namelist()
    fixed = ["index.html", "events.json", "events.csv", "sensors.json", "filters.json"]
    assert names[:5] == fixed, names[:6]
    on_disk = sorted(glob.glob(session + "/image*/image*.jpg"))
    pictures = [n for n in names if n.startswith("pictures/")]
    assert len(pictures) == len(on_disk), (len(pictures), len(on_disk))
    for name, disk in zip(pictures, on_disk):
        assert z.read(name) == open(disk, "rb").read(), name
    assert len(json.loads(z.read("events.json"))) == events
    assert z.read("events.csv").count(b"\r\n") == events + 1
PY

# --- The web server: the same zip, its length told; then clients that go away. ---
"$zv" web --archive $arch --listen 127.0.0.1:0 > web.txt 2>&1 &
web=$!
pids+=($web)
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
port=$(sed -n 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' web.txt | head -1)
test -n "$port" || fail "no web port: $(cat web.txt)"
url="http://127.0.0.1:$port/api/export?site=Local&date=$date&time=$time"
code=$(curl -s -D head.out -o web.zip -w '%{http_code}' "$url")
test "$code" = 200 || fail "/api/export: $code"
cmp -s web.zip tool.zip || fail "/api/export differs from the tool's zip"
grep -qi "^Content-Length: $(stat -c %s web.zip)" head.out || fail "length: $(cat head.out)"
settled $web
kb=$(vmhwm $web)
echo "web server after /api/export: VmHWM $kb KiB"
test "$kb" -lt $limit || fail "the web server peaked at $kb KiB"
# A client gone while the zip is made, and one gone after the first bytes sent.
curl -s --max-time 0.5 -o /dev/null "$url" || true
settled $web
curl -s "$url" 2> /dev/null | head -c 100000 > /dev/null || true
settled $web
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/sites")
test "$code" = 200 || fail "/api/sites after the clients went away: $code"

# --- Writing in $TMPDIR fails (files larger than 2 MiB refused): the export fails with the
# reason, nothing is written and nothing stays. ---
set +e
(trap '' XFSZ; ulimit -f 2048
 exec "$zv" export Local "$date" "$time" -o small.zip --archive $arch) 2> err.txt
status=$?
set -e
test $status = 1 || fail "export over the file size limit: exit $status, not 1"
grep -q "File too large" err.txt || fail "no reason given: $(cat err.txt)"
test ! -e small.zip || fail "a failed export wrote its output"
test -z "$(left)" || fail "the failed export left $(left)"
echo "export in bounded memory: ok"
