#!/usr/bin/env bash
# The latency of `zvreport watch` on loopback, from the store to the printed line: a host
# (tests' recording_host, a process of its own) records paced events with their pictures and
# prints the wall-clock time at which each store (the event's and its pictures') returned; the
# watch's lines are stamped as they arrive. Once for the station's own archive (inotify) and
# once for a remote site read through a serving station. Prints the median and the 99th
# percentile of each; no goal is checked here (doc/watch.md has the figures and the goals:
# local under 1 s, remote under 5 s).
# Usage: bench/watch_latency.sh [BUILD_DIR]   (default: build); ZV_BENCH_EVENTS (200) and
# ZV_BENCH_PACE_MS (100) set the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
zv="$build/tools/zvreport/zvreport"
host="$build/tests/recording_host"
events=${ZV_BENCH_EVENTS:-200}
pace=${ZV_BENCH_PACE_MS:-100}
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
source "$root/tests/support/site_list.sh"

# measure NAME WATCH_DIR HOST_DIR SITE: one run, the figures printed.
measure() {
  python3 - "$1" "$2" "$3" "$4" "$zv" "$host" "$events" "$pace" <<'PY'
import json, os, signal, subprocess, sys, threading, time
name, watch_dir, host_dir, site, zv, host, events, pace = sys.argv[1:]
arrived = {}
watch = subprocess.Popen([zv, "watch", site, "--archive", "archive", "--json"], cwd=watch_dir,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
def read():
    for line in watch.stdout:
        arrived[json.loads(line)["text"]] = time.time() * 1000
reader = threading.Thread(target=read, daemon=True)
reader.start()
time.sleep(2)  # the watch begins where the archive stands
out = subprocess.run([host, "archive", "7", "--events", events, "--pace", pace], cwd=host_dir,
                     capture_output=True, text=True, check=True).stdout
acks = {int(p[1]): int(p[2]) for p in (l.split() for l in out.splitlines()) if p[0] == "ack"}
deadline = time.time() + 30
while len(arrived) < len(acks) and time.time() < deadline:
    time.sleep(0.05)
watch.send_signal(signal.SIGTERM)
watch.wait(timeout=10)
lat = sorted(arrived["run 7 event %d" % n] - ms for n, ms in acks.items()
             if "run 7 event %d" % n in arrived)
if len(lat) < len(acks):
    sys.exit("%s: %d of %d events printed" % (name, len(lat), len(acks)))
pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
slow = sorted(((arrived["run 7 event %d" % n] - ms), n) for n, ms in acks.items())[-4:]
print("slowest", ["%d: %.0f" % (n, l) for l, n in slow], file=sys.stderr)
print("%-6s %d events, one each %s ms: median %.0f ms, 99th percentile %.0f ms, most %.0f ms"
      % (name, len(lat), pace, pick(0.5), pick(0.99), lat[-1]))
PY
}

mkdir -p "$work/local/archive" "$work/north/archive" "$work/reader"
measure local "$work/local" "$work/local" Local

cd "$work/north"
"$zv" serve --archive archive --port 0 --bind 127.0.0.1 > serve.txt 2>&1 &
server=$!
for _ in $(seq 1 400); do grep -q "on port" serve.txt && break; sleep 0.025; done
port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)
cd "$work/reader"
site_list North "$port"
measure remote "$work/reader" "$work/north" North/Local
