#!/usr/bin/env bash
# The web viewer against the tool, in one run on loopback: /api/events of a 20,000-event
# session beside `zvreport events --json` of the same session (goal: within 2x of the tool);
# the page of its last 100 events (offset=19900&limit=100) beside the whole list (goal: 10 %);
# 20 clients reading it at once (every response must be complete and equal to the tool's);
# and 20 clients reading 20 different sessions at once beside the same 20 reads one after
# another (goal: 0.75 of the time).
# Usage: bench/web_bench.sh [BUILD_DIR]   (default: build-bench, else build)
# Recording 20,000 events with their pictures takes minutes: ZV_BENCH_ARCHIVE=DIR reads the
# demo archive DIR/demo-archive recorded before instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
[ -x "$build/tools/zvreport/zvreport" ] || build="$root/build"
build="$(cd "$build" && pwd)"
zv="$build/tools/zvreport/zvreport"
events=${ZV_BENCH_EVENTS:-20000}
rounds=${ZV_BENCH_ROUNDS:-5}
clients=${ZV_BENCH_CLIENTS:-20}
work=$(mktemp -d)
server=""; server2=""
cleanup() {
  for p in $server $server2; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true; rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
if [ -n "${ZV_BENCH_ARCHIVE:-}" ]; then
  ln -s "$ZV_BENCH_ARCHIVE/demo-archive" demo-archive
else
  echo "recording $events events..."
  "$zv" demo --events "$events" --sessions 1 --no-browser > /dev/null
fi
# A second site of the station: one session per client, of 1,000 events each.
mkdir -p many
(cd many && "$zv" demo --events $((clients * 1000)) --sessions "$clients" --no-browser > /dev/null)
date=$("$zv" dates Local --archive demo-archive)
time=$("$zv" sessions Local "$date" --archive demo-archive)
"$zv" events Local "$date" "$time" --archive demo-archive --json > want.json
# The clients all come from 127.0.0.1: the per-address bound is raised to let them in at once.
"$zv" web --archive demo-archive --listen 127.0.0.1:0 --max-per-address "$clients" > web.txt 2>&1 &
server=$!
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
url=$(grep -o 'http://[^ ;]*' web.txt | head -1)
"$zv" web --archive many/demo-archive --listen 127.0.0.1:0 --max-per-address "$clients" > web2.txt 2>&1 &
server2=$!
for _ in $(seq 1 400); do grep -q "http://" web2.txt && break; sleep 0.025; done
url2=$(grep -o 'http://[^ ;]*' web2.txt | head -1)
date2=$("$zv" dates Local --archive many/demo-archive | tail -1)
"$zv" sessions Local "$date2" --archive many/demo-archive > many-sessions.txt
python3 - "$zv" "$url" "$date" "$time" "$rounds" "$clients" "$url2" "$date2" <<'PY'
import json, statistics, subprocess, sys, threading, time, urllib.request
zv, url, date, tm, rounds, clients, url2, date2 = sys.argv[1:9]
rounds, clients = int(rounds), int(clients)
want = open("want.json", "rb").read()
api = f"{url}api/events?site=Local&date={date}&time={tm}"

def tool():
    t = time.perf_counter()
    out = subprocess.run([zv, "events", "Local", date, tm, "--archive", "demo-archive", "--json"],
                         check=True, capture_output=True).stdout
    assert out == want
    return time.perf_counter() - t

def web():
    t = time.perf_counter()
    with urllib.request.urlopen(api, timeout=120) as r:
        body = r.read()
    return time.perf_counter() - t, body

web()  # the first read warms the page cache for both alike
tool_times = [tool() for _ in range(rounds)]
web_times = []
for _ in range(rounds):
    t, body = web()
    assert body == want, "the web answer differs from the tool's"
    web_times.append(t)
tm_tool, tm_web = statistics.median(tool_times), statistics.median(web_times)
print(f"events --json   median {tm_tool*1000:8.1f} ms  ({len(want)/1e6:.1f} MB, {rounds} rounds)")
print(f"/api/events     median {tm_web*1000:8.1f} ms")
print(f"ratio web/tool  {tm_web/tm_tool:.2f}  (goal <= 2.00)")

results = [None] * clients
def client(i):
    try:
        results[i] = web()
    except Exception as e:
        results[i] = e
threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
t = time.perf_counter()
for th in threads: th.start()
for th in threads: th.join()
wall = time.perf_counter() - t
complete = sum(1 for r in results if isinstance(r, tuple) and r[1] == want)
slowest = max(r[0] for r in results if isinstance(r, tuple)) if complete else float("nan")
print(f"{clients} clients at once: {complete}/{clients} complete and equal, wall {wall*1000:.0f} ms, "
      f"slowest {slowest*1000:.0f} ms")
ok = complete == clients

# The last page of the session beside the whole list.
def page():
    t = time.perf_counter()
    with urllib.request.urlopen(api + "&offset=19900&limit=100", timeout=120) as r:
        body = r.read()
    return time.perf_counter() - t, body
t, body = page()
assert json.loads(body) == json.loads(want)[19900:20000], "the page differs from the list's tail"
page_times = [page()[0] for _ in range(rounds)]
tm_page = statistics.median(page_times)
print(f"offset=19900&limit=100  median {tm_page*1000:8.1f} ms")
print(f"ratio page/whole list   {tm_page/tm_web:.3f}  (goal <= 0.10)")

# 20 clients reading 20 different sessions: at once, and one after another.
stamps = open("many-sessions.txt").read().split()[:clients]
def session(stamp):
    t = time.perf_counter()
    with urllib.request.urlopen(f"{url2}api/events?site=Local&date={date2}&time={stamp}",
                                timeout=120) as r:
        r.read()
    return time.perf_counter() - t
for s in stamps: session(s)  # warm the page cache
serial, together = [], []
for _ in range(rounds):
    t = time.perf_counter()
    for s in stamps: session(s)
    serial.append(time.perf_counter() - t)
    threads = [threading.Thread(target=session, args=(s,)) for s in stamps]
    t = time.perf_counter()
    for th in threads: th.start()
    for th in threads: th.join()
    together.append(time.perf_counter() - t)
tm_serial, tm_together = statistics.median(serial), statistics.median(together)
print(f"{len(stamps)} sessions one after another  median {tm_serial*1000:8.1f} ms")
print(f"{len(stamps)} sessions at once            median {tm_together*1000:8.1f} ms")
print(f"ratio at once/one after another  {tm_together/tm_serial:.2f}  (goal <= 0.75)")
sys.exit(0 if ok else 1)
PY
