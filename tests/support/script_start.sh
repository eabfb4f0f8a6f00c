# The start script tests share, sourced after `src` and `build` are set: the tool ($zv), a
# scratch folder ($work) removed at exit with every process started into $pids stopped first,
# and fail, which prints one line and ends the test.
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
pids=()
# Stopped ones are continued first; one that hangs in a read (as on a FIFO) is killed after a
# while.
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  for _ in $(seq 1 100); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.05
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# start LOG WHAT COMMAND...: runs COMMAND in the background (output to LOG, process in $pid and
# $pids) and waits until it prints the address WHAT names: "web" (its http:// or https:// URL)
# or "report" (the report port's "on port N;"). Sets $port to that address's port.
start() {
  local log=$1 what=$2; shift 2
  local wait='https*://' take='s|.*https*://[^ ]*:\([0-9][0-9]*\)/.*|\1|p'
  if [ "$what" = report ]; then wait='on port'; take='s/.* on port \([0-9]*\);.*/\1/p'; fi
  "$@" > "$log" 2>&1 &
  pid=$!
  pids+=($pid)
  for _ in $(seq 1 400); do grep -q "$wait" "$log" && break; sleep 0.025; done
  port=$(sed -n "$take" "$log" | head -1)
  test -n "$port" || { cat "$log"; fail "no $what port: $*"; }
}

# demo_station: records a demo session of 40 events into demo-archive in the current folder,
# removes the report.dat its host wrote (a server must not need one), and sets $arch, $date and
# $time to the archive and its session.
demo_station() {
  "$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
  rm report.dat
  arch=demo-archive
  date=$("$zv" dates Local --archive $arch)
  time=$("$zv" sessions Local "$date" --archive $arch)
}
