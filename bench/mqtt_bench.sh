#!/usr/bin/env bash
# serve --mqtt beside the recording, in one run on loopback, with Debian's broker:
# - the host storing ZV_BENCH_EVENTS events (default 10,000, with their pictures) into the
#   archive that `serve --mqtt` watches, against the same with a plain `serve` (goal: 1.05);
# - the same with the broker away (nothing listens on its port) against with it up: recording
#   is not slowed by a broker down (goal: 1.1);
# - the store-to-message latency: from the host's acknowledgement of an event (its store and
#   its pictures' returned) to the message's arrival at a subscriber, with the host paced at
#   ZV_BENCH_PACE ms (default 10) and at 500 ms: median and 99th percentile.
# Each store time is the median of ZV_BENCH_ROUNDS rounds (default 3), the cases taken in turn.
# Usage: bench/mqtt_bench.sh [BUILD_DIR]   (default: build; it needs tests/recording_host)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
zv="$build/tools/zvreport/zvreport"
host="$build/tests/recording_host"
[ -x "$host" ] || { echo "no $host: build the zvreport_recording_host target" >&2; exit 1; }
events=${ZV_BENCH_EVENTS:-10000}
rounds=${ZV_BENCH_ROUNDS:-3}
pace=${ZV_BENCH_PACE:-10}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$root/tests/support/mqtt_broker.sh"
cd "$work"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

bport=$(free_port)
start_broker "$work/broker" "$bport"
dead=$(free_port)

# serve_station LOG [OPTIONS...]: serve over ./archive in the background ($station), once it
# said it runs.
serve_station() {
  local log=$1; shift
  "$zv" serve --archive archive --port 0 "$@" > "$log" 2>&1 &
  station=$!
  pids+=("$station")
  for _ in $(seq 1 400); do grep -q "Ctrl-C stops" "$log" && break; sleep 0.025; done
  if [ $# -gt 0 ]; then
    for _ in $(seq 1 400); do grep -q "Publishing" "$log" && break; sleep 0.025; done
  fi
  return 0
}
stop_station() { kill "$station"; wait "$station" 2>/dev/null || true; }

# store_ms RUN N [OPTION VALUE...]: the host's time from its first acknowledgement to its last.
run=0
store_ms() {
  run=$((run + 1))
  "$host" archive "$run" --events "$@" > "run$run.out"
  awk '/^ack / { if (!first) first = $3; last = $3 } END { print last - first }' "run$run.out"
}

mkdir -p archive
plain=(); mqtt=(); away=()
for r in $(seq 1 "$rounds"); do
  serve_station plain.txt
  plain+=("$(store_ms "$events")"); stop_station
  serve_station mqtt.txt --mqtt "127.0.0.1:$bport" --mqtt-prefix zvb
  mqtt+=("$(store_ms "$events")"); stop_station
  serve_station away.txt --mqtt "127.0.0.1:$dead" --mqtt-prefix zvb
  away+=("$(store_ms "$events")"); stop_station
  echo "round $r: plain ${plain[-1]} ms, broker up ${mqtt[-1]} ms, broker away ${away[-1]} ms"
done

# The latency: every event's arrival beside its acknowledgement, with events close together
# (each but the last handed on once the next is stored) and far apart (each waits for the
# watch's settle time, as its pictures may still come).
mosquitto_sub -h 127.0.0.1 -p "$bport" -q 1 -t zvb/Local/event -F '%U %p' > arrivals.txt &
pids+=($!)
sleep 0.5  # the subscriber's SUBACK is not printed; the first events are measured all the same
serve_station latency.txt --mqtt "127.0.0.1:$bport" --mqtt-prefix zvb
# latency_run N PACE: the host's run of N events PACE ms apart, awaited at the subscriber.
latency_runs=()
latency_run() {
  run=$((run + 1))
  "$host" archive "$run" --events "$1" --pace "$2" > "run$run.out"
  for _ in $(seq 1 400); do
    [ "$(grep -c "\"run $run event " arrivals.txt)" -ge "$1" ] && break
    sleep 0.025
  done
  latency_runs+=("$run:$2")
}
latency_run $((events < 2000 ? events : 2000)) "$pace"
latency_run 40 500
stop_station

python3 - "${latency_runs[*]}" arrivals.txt "${plain[*]}" "${mqtt[*]}" "${away[*]}" <<'PY'
import json, re, statistics, sys
runs, arrivals_file = sys.argv[1:3]
plain, mqtt, away = (list(map(float, a.split())) for a in sys.argv[3:6])
arrivals = {}
for line in open(arrivals_file):
    stamp, payload = line.split(" ", 1)
    m = re.fullmatch(r"run (\d+) event (\d+)", json.loads(payload)["text"])
    if m: arrivals[(int(m.group(1)), int(m.group(2)))] = float(stamp) * 1000
p, m_, a = statistics.median(plain), statistics.median(mqtt), statistics.median(away)
print(f"storing with plain serve       median {p:8.0f} ms")
print(f"storing with serve --mqtt      median {m_:8.0f} ms")
print(f"storing with the broker away   median {a:8.0f} ms")
print(f"ratio serve --mqtt/plain serve  {m_/p:.3f}  (goal <= 1.05)")
print(f"ratio broker away/broker up     {a/m_:.3f}  (goal <= 1.10)")
for item in runs.split():
    run, pace = map(int, item.split(":"))
    latencies = []
    for line in open(f"run{run}.out"):
        f = line.split()
        if f[0] == "ack" and (run, int(f[1])) in arrivals:
            latencies.append(arrivals[(run, int(f[1]))] - int(f[2]))
    latencies.sort()
    if not latencies:
        print(f"events {pace} ms apart: no message arrived")
        continue
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print(f"store-to-message latency, events {pace} ms apart, over {len(latencies)} events: "
          f"median {statistics.median(latencies):.1f} ms, 99th percentile {p99:.1f} ms")
PY
