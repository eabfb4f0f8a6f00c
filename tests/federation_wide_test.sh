#!/usr/bin/env bash
# A wide federation on loopback: ten relay stations R1..R10 each read ten leaf stations
# L1..L10 (110 `zvreport serve` processes), and a reader reads the ten relays; all start at the
# same moment and the reader lists at once. It lists every relay site and every leaf site
# below them (R8/L2) through the relays. A listing the tool calls complete (exit 0) must be
# the site's own listing, or the test fails at once naming the site; a listing the tool calls
# incomplete (exit 3) or unreachable (exit 1) is asked again. Every site must be listed
# completely within the bound.
set -euo pipefail
src="$1"; build="$2"
relays=10
leaves=10
bound=300  # seconds for all the listings
source "$src/tests/support/script_start.sh"

# One tiny archive, copied to every station.
mkdir -p "$work/seed"
(cd "$work/seed" && "$zv" demo --events 3 --sessions 1 --no-browser > /dev/null)

# Every station's folder and report.dat (settings: name, access, port; the site count; then
# name, address and port per site), on ports the system picks: one Python run for all, as
# each start of an interpreter is slow on a busy machine. It prints "station port" lines.
# The stations listen on 127.0.0.2: the connections the stations make come from 127.0.0.1,
# so that none of the hundreds of ports they take meanwhile can be one a station is about to
# listen on.
declare -A port
while read -r station number; do port[$station]=$number; done < <(
  python3 - "$work" "$relays" "$leaves" <<'PY'
import os, socket, struct, sys
work, relays, leaves = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
reads = {"reader": [("R%d" % r, "R%d" % r) for r in range(1, relays + 1)]}
for r in range(1, relays + 1):
    reads["R%d" % r] = [("L%d" % l, "R%d-L%d" % (r, l)) for l in range(1, leaves + 1)]
    for l in range(1, leaves + 1):
        reads["R%d-L%d" % (r, l)] = []
served = [s for s in reads if s != "reader"]
socks = [socket.socket() for _ in served]
for s in socks: s.bind(("127.0.0.2", 0))
port = {name: s.getsockname()[1] for name, s in zip(served, socks)}
for station, sites in reads.items():
    os.makedirs(os.path.join(work, station), exist_ok=True)
    data = b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, len(sites))
    for name, target in sites:
        data += name.encode().ljust(260, b"\0") + b"127.0.0.2".ljust(260, b"\0") + struct.pack("<H", port[target])
    open(os.path.join(work, station, "report.dat"), "wb").write(data)
for name in served: print(name, port[name])
PY
)
stations=("${!port[@]}")
test "${#stations[@]}" -eq $((relays + relays * leaves))

# What each site lists of its own, before anything is served.
declare -A own
for r in $(seq 1 "$relays"); do
  for l in $(seq 1 "$leaves"); do
    cp -r "$work/seed/demo-archive" "$work/R$r-L$l/archive"
    own[R$r/L$l]=$(cd "$work/R$r-L$l" && "$zv" sites --archive archive | sed "s/^/R$r\\\\L$l\\\\/")
  done
  cp -r "$work/seed/demo-archive" "$work/R$r/archive"
  own[R$r]=$(cd "$work/R$r" && "$zv" sites --archive archive --timeout 0.1 | sed "s/^/R$r\\\\/")
done
for site in "${!own[@]}"; do
  case "${own[$site]}" in *Local*) ;; *) echo "no own listing of $site"; exit 1 ;; esac
done

start=$(date +%s)
for s in "${stations[@]}"; do
  (cd "$work/$s" && exec "$zv" serve --archive archive --bind 127.0.0.2 --port "${port[$s]}" \
     > serve.txt 2>&1) &
  pids+=($!)
done

# The reader starts with the stations. Relays first, then the leaves below them.
cd "$work/reader"
queue=()
for r in $(seq 1 "$relays"); do queue+=("R$r"); done
for r in $(seq 1 "$relays"); do
  for l in $(seq 1 "$leaves"); do queue+=("R$r/L$l"); done
done
listed=0 asked=0
declare -A why
while [ ${#queue[@]} -gt 0 ]; do
  site="${queue[0]}"; queue=("${queue[@]:1}")
  if [ $(( $(date +%s) - start )) -gt "$bound" ]; then
    echo "not listed completely within ${bound}s: $site ${queue[*]}"
    for s in "$site" "${queue[@]}"; do echo "  $s: ${why[$s]:-never answered}"; done
    for s in "${stations[@]}"; do
      grep -q "on port" "$work/$s/serve.txt" || { echo "station $s does not serve:"; cat "$work/$s/serve.txt"; }
    done
    exit 1
  fi
  asked=$((asked + 1))
  status=0
  got=$(timeout 120 "$zv" sites "$site" --timeout 30 2> err.txt) || status=$?
  case $status in
    0)
      if [ "$got" != "${own[$site]}" ]; then
        echo "site $site was listed as complete but is not its own listing:"
        echo "$got" | sed 's/^/  got:  /'; echo "${own[$site]}" | sed 's/^/  want: /'
        cat err.txt
        exit 1
      fi
      listed=$((listed + 1)) ;;
    1|3)
      # Said to be incomplete: the relay had not reached the site yet. Asked again later.
      why[$site]="exit $status: $(tr '\n' ' ' < err.txt)"
      queue+=("$site")
      sleep 0.2 ;;
    *)
      echo "site $site: exit $status"; cat err.txt; exit 1 ;;
  esac
done
test "$listed" -eq $((relays + relays * leaves))
root=$("$zv" sites | tr '\n' ' ')
test "$root" = "Local $(for r in $(seq 1 "$relays"); do printf 'R%d ' "$r"; done)"
echo "federation of ${#stations[@]} stations: $listed sites listed completely in" \
     "$(( $(date +%s) - start ))s ($asked listings asked)"
