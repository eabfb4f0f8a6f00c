#!/usr/bin/env bash
# A federation on loopback: twelve stations in a tree two relays deep (T1 reads M1 and M2, T2
# reads M3, the M stations read seven leaf stations), all started at the same moment as the
# reader. The reader at once walks every site below its own and reads a session at the deepest
# level: every list is complete and the session is byte-identical to the leaf's own reading.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# One small archive, copied to every station.
mkdir -p "$work/seed"
(cd "$work/seed" && "$zv" demo --events 30 --sessions 1 --no-browser > /dev/null)
date=$("$zv" dates Local --archive "$work/seed/demo-archive")
time=$("$zv" sessions Local "$date" --archive "$work/seed/demo-archive")
"$zv" events Local "$date" "$time" --archive "$work/seed/demo-archive" --json > "$work/local.json"

declare -A children=([reader]="T1 T2" [T1]="M1 M2" [T2]="M3" [M1]="L1 L2 L3" [M2]="L4 L5" [M3]="L6 L7")
stations=(T1 T2 M1 M2 M3 L1 L2 L3 L4 L5 L6 L7)
read -r -d '' -a ports < <(python3 "$src/tests/support/free_ports.py" 12) || true
declare -A port
for i in "${!stations[@]}"; do port[${stations[$i]}]=${ports[$i]}; done

# report.dat: settings (name, access, port), the site count, then name, address and port per site.
write_report_dat() {  # folder, then the names of the stations it reads
  local folder="$1"; shift
  local args=()
  for child in "$@"; do args+=("$child" "${port[$child]}"); done
  python3 - "$folder/report.dat" "${args[@]}" <<'PY'
import struct, sys
out, rest = sys.argv[1], sys.argv[2:]
data = b"Local".ljust(260, b"\0") + struct.pack("<iii", 0, 3000, len(rest) // 2)
for name, port in zip(rest[::2], rest[1::2]):
    data += name.encode().ljust(260, b"\0") + b"127.0.0.1".ljust(260, b"\0") + struct.pack("<H", int(port))
open(out, "wb").write(data)
PY
}

for s in "${stations[@]}" reader; do
  mkdir -p "$work/$s"
  [ "$s" = reader ] || cp -r "$work/seed/demo-archive" "$work/$s/archive"
  write_report_dat "$work/$s" ${children[$s]:-}
done
for s in "${stations[@]}"; do
  (cd "$work/$s" && exec "$zv" serve --archive archive --port "${port[$s]}" > serve.txt 2>&1) &
  pids+=($!)
done

# The reader starts with the stations: every list it prints must already be complete.
cd "$work/reader"
expected=$(python3 - <<'PY'
tree = {"": ["T1", "T2"], "T1": ["M1", "M2"], "T2": ["M3"], "M1": ["L1", "L2", "L3"],
        "M2": ["L4", "L5"], "M3": ["L6", "L7"]}
out = []
def walk(path, name):
    here = path + ("\\" if path else "") + name
    out.append(here + "\\Local")
    for child in tree.get(name, []):
        out.append(here + "\\" + child)
        walk(here, child)
for top in tree[""]:
    out.append(top)
    walk("", top)
print("\n".join(sorted(out)))
PY
)
listed=()
queue=(T1 T2)
while [ ${#queue[@]} -gt 0 ]; do
  site="${queue[0]}"; queue=("${queue[@]:1}")
  while IFS= read -r below; do
    [ -n "$below" ] || continue
    listed+=("$below")
    case "$below" in *\\Local) ;; *) queue+=("${below//\\//}") ;; esac
  done < <("$zv" sites "${site//\\//}" --timeout 30)
done
actual=$(printf '%s\n' "${listed[@]}" | grep -v '^T[12]$' | sort -u)
want=$(printf '%s\n' "$expected" | grep -v '^T[12]$')
if [ "$actual" != "$want" ]; then
  echo "the reader listed:"; echo "$actual"; echo "expected:"; echo "$want"; exit 1
fi
test "$("$zv" sites | tr '\n' ' ')" = "Local T1 T2 "

# The deepest level: a leaf read through two relays is the leaf's own reading.
"$zv" events T1/M1/L3/Local "$date" "$time" --json --timeout 30 > deep.json
cmp "$work/local.json" deep.json
echo "federation of ${#stations[@]} stations read complete"
