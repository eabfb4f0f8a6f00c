# Sourced by the MQTT script tests and benchmarks, after a `pids` array and `fail` exist (as
# script_start.sh makes them). Debian's broker (mosquitto) on a loopback port, with a
# configuration of the caller's in DIR: anonymous clients, persistence off unless asked (then
# its clients' sessions are kept in DIR across a restart). Its process goes into $pids, so the
# caller's exit trap ends it on every path.
command -v mosquitto > /dev/null || fail "no mosquitto (Debian package mosquitto; scripts/lib.sh installs it)"
command -v mosquitto_sub > /dev/null || fail "no mosquitto_sub (Debian package mosquitto-clients)"

# free_port: a loopback port nothing listens on, below the ephemeral range (free_ports.py).
free_port() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/free_ports.py" 1
}
# accepts PORT: something listens on the loopback port.
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_broker DIR PORT [persist]: starts it (pid in $broker) and waits (10 s at most) until it
# accepts connections; $broker_extra, when set, holds more lines of its configuration (those of
# its listener). Run as root, it would become the user mosquitto: it stays who we are.
start_broker() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  {
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "user $(id -un)"
    if [ "${3:-}" = persist ]; then
      echo "persistence true"
      echo "persistence_location $dir/"
      echo "max_queued_messages 0"
    else
      echo "persistence false"
    fi
    [ -z "${broker_extra:-}" ] || echo "$broker_extra"
  } > "$dir/mosquitto.conf"
  mosquitto -c "$dir/mosquitto.conf" >> "$dir/mosquitto.log" 2>&1 &
  broker=$!
  pids+=("$broker")
  for _ in $(seq 1 400); do accepts "$port" && return 0; sleep 0.025; done
  fail "mosquitto did not start on port $port: $(tail -3 "$dir/mosquitto.log")"
}
# stop_broker: SIGTERM (a persisting broker saves its sessions) and reaped.
stop_broker() { kill "$broker"; wait "$broker" 2>/dev/null || true; }
