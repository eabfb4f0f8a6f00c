# What the crash tests share, sourced after script_start.sh: the recording host
# (tests/support/recording_host.cpp) started, awaited and killed, its acknowledgements
# gathered in acks.txt for crash_check.py ($check, run by $python); the tool's settings kept in
# the scratch folder, which is the current folder.
host="$build/tests/recording_host"
[ -x "$host" ] || fail "no $host: build the zvreport_recording_host target"
python=/usr/bin/python3   # the system's; a version manager's shim takes a second to start
[ -x "$python" ] || python=python3
check="$src/tests/support/crash_check.py"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
cd "$work"
touch acks.txt

# start_host ARCHIVE RUN [OPTION VALUE...]: the host recording run RUN, its output in
# runRUN.out, its pid in $host_pid; returns once it acknowledged its first event (20 s at most).
start_host() {
  local run="$2"
  "$host" "$@" > "run$run.out" 2> "run$run.err" &
  host_pid=$!
  pids=("$host_pid")
  local deadline=$((SECONDS + 20))
  until grep -q '^ack ' "run$run.out"; do
    [ $SECONDS -lt $deadline ] || fail "the host acknowledged nothing: $(cat "run$run.err")"
    sleep 0.02
  done
}

# kill_host RUN: SIGKILL and reaped; its acknowledgements (whole lines only) go to acks.txt.
kill_host() {
  kill -9 "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  pids=()
  grep -E '^ack [0-9]+ [0-9]+$' "run$1.out" | awk -v run="$1" '{print run, $2, $3}' >> acks.txt
}
