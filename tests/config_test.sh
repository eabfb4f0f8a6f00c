#!/usr/bin/env bash
# `zvreport config` against the byte layout of report.dat that the setup dialog writes, names
# kept byte for byte, every refused change (exit 1, one line, file untouched), a damaged file
# left alone, a folder it may not write named with the system's reason; `-C DIR` before and
# after the command name, made by config when missing; `zvreport help`.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir station
cd station

# report.dat as the setup dialog writes it: 268-byte settings, 4-byte count, 522-byte records,
# texts zero-filled to 260 bytes, little-endian. Arguments: NAME ACCESS PORT [SITE ADDR PORT]...
# (texts as Python bytes literals, so that any byte can be given).
expected() {
  python3 - "$@" <<'PY'
import struct, sys
a = sys.argv[1:]
text = lambda s: s.encode("latin-1").decode("unicode_escape").encode("latin-1").ljust(260, b"\0")
out = text(a[0]) + struct.pack("<ii", int(a[1]), int(a[2]))
sites = [a[i:i + 3] for i in range(3, len(a), 3)]
out += struct.pack("<i", len(sites))
for name, address, port in sites:
    out += text(name) + text(address) + struct.pack("<H", int(port))
sys.stdout.buffer.write(out)
PY
}
same() {  # report.dat equals the expected bytes
  expected "$@" > expected.dat
  cmp report.dat expected.dat || { echo "report.dat differs from: $*"; exit 1; }
}

# A round trip from nothing: the defaults, then each edit, compared byte for byte.
"$zv" config show > show.txt
printf 'name Local\naccess off\nport 3000\n' | cmp - show.txt
test ! -e report.dat   # show writes nothing
"$zv" config add-site North 10.0.0.5 3001
same Local 0 3000 North 10.0.0.5 3001
"$zv" config add-site "South gate" south.example 65535
"$zv" config set --name Harbour --access on --port 4000
same Harbour 1 4000 North 10.0.0.5 3001 "South gate" south.example 65535
test "$(stat -c %s report.dat)" -eq $((268 + 4 + 2 * 522))
"$zv" config show | grep -qx "site South gate south.example 65535"
"$zv" config remove-site North
"$zv" config set --access off
same Harbour 0 4000 "South gate" south.example 65535
"$zv" config show --json > show.json
python3 - <<'PY'
import json
c = json.load(open("show.json"))
assert c == {"name": "Harbour", "access": False, "port": 4000,
             "sites": [{"name": "South gate", "address": "south.example", "port": 65535}]}, c
PY

# Windows-1252 names keep their bytes through an edit; show decodes them for display.
expected 'Caf\xe9' 1 3000 'Z\xfcrich' 'h\xf4te' 3000 > report.dat
"$zv" config set --port 3100
same 'Caf\xe9' 1 3100 'Z\xfcrich' 'h\xf4te' 3000
"$zv" config show --json | python3 -c '
import json, sys
c = json.load(sys.stdin)
assert c["name"] == "Café" and c["sites"][0]["name"] == "Zürich", c
assert c["sites"][0]["address"] == "hôte", c'
"$zv" config remove-site "$(printf 'Z\xfcrich')"
same 'Caf\xe9' 1 3100

# Refused changes: exit 1, one line naming the fault, report.dat untouched.
expected Local 0 3000 North 10.0.0.5 3000 > report.dat
cp report.dat before.dat
long=$(printf 'n%.0s' $(seq 1 260))
refuse() {  # WORDS-EXPECTED ARGS...
  local words="$1"; shift
  local rc=0
  "$zv" "$@" > out.txt 2> err.txt || rc=$?
  test "$rc" -eq 1 || { echo "exit $rc, not 1, for: $*"; cat err.txt; exit 1; }
  test "$(wc -l < err.txt)" -eq 1 || { echo "not one line for: $*"; cat err.txt; exit 1; }
  grep -q "$words" err.txt || { echo "no '$words' for: $*"; cat err.txt; exit 1; }
  cmp -s report.dat before.dat || { echo "report.dat changed by: $*"; exit 1; }
}
refuse "no site named 'South'" config remove-site South
refuse "already" config add-site North 10.0.0.9 3000
refuse "already" config add-site Local 10.0.0.9 3000
refuse "already" config set --name North
for port in 0 65536 99999999 abc 30x ""; do
  refuse "bad port" config add-site East east.example "$port"
  refuse "bad port" config set --port "$port"
done
refuse "261 bytes long" config add-site "x$long" east.example 3000
refuse "260 bytes long" config add-site East "$long" 3000
refuse "260 bytes long" config set --name "$long"
refuse "must not be empty" config add-site "" east.example 3000
refuse "must not be empty" config add-site East "" 3000
refuse "must not be empty" config set --name ""
refuse "cannot name a site" config add-site "a/b" east.example 3000
refuse "cannot name a site" config add-site .. east.example 3000
refuse "on or off" config set --access yes
refuse "nothing to set" config set
# 259 bytes is the longest that fits.
"$zv" config add-site "${long:1}" east.example 3000
test "$("$zv" config show --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["sites"][1]["name"]))')" -eq 259

# A damaged report.dat is reported and never written over.
for damage in "head -c 100" "head -c 271" "head -c $((272 + 522 + 10))"; do
  expected Local 0 3000 North n 1 South s 2 | $damage > report.dat
  cp report.dat before.dat
  refuse "not a site configuration" config show
  refuse "not a site configuration" config set --port 3001
  refuse "not a site configuration" config add-site East e 3000
  refuse "not a site configuration" config remove-site North
done
rm report.dat before.dat

# -C DIR: before the command, after it, after a subcommand, and chained.
cd "$work"
"$zv" -C station config add-site West 10.0.0.7 3002
test -e station/report.dat
test ! -e report.dat
"$zv" config -C station show | grep -qx "site West 10.0.0.7 3002"
"$zv" config show -C station --json | grep -q '"West"'
mkdir -p station/inner
"$zv" -C station -C inner config set --name Inner
test -e station/inner/report.dat
"$zv" -C station config -C inner show | grep -qx "name Inner"
# A read command: the local name from DIR's report.dat, the archive relative to DIR.
mkdir station/inner/archive
"$zv" -C station/inner sites | grep -qx Inner
rc=0; "$zv" -C "$work/missing" sites 2> err.txt || rc=$?
test "$rc" -eq 1 && test "$(wc -l < err.txt)" -eq 1 && grep -q "missing" err.txt
test ! -e "$work/missing"
# config makes a missing DIR (mode 0750, parents too) and says so, before or after its name.
"$zv" -C "$work/var/lib/zvreport" config set --name North 2> err.txt
grep -qx "zvreport: made the directory $work/var/lib/zvreport" err.txt
test "$(stat -c %a "$work/var/lib/zvreport")" = 750
"$zv" config -C "$work/var/lib/zvreport" show | grep -qx "name North"
"$zv" config -C "$work/other" show > /dev/null 2> err.txt
grep -q "made the directory" err.txt && test -d "$work/other"

# A folder it may not write: the file and the system's reason. Permissions do not bind root,
# so root runs the tool as nobody.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
chmod 755 "$work"
mkdir "$work/locked" && chmod 555 "$work/locked"
rc=0; (cd "$work/locked" && "${as_user[@]}" "$zv" config set --port 3005) 2> err.txt || rc=$?
test "$rc" -eq 1 &&
  grep -qx "zvreport: cannot write $work/locked/report.dat: Permission denied" err.txt ||
  { echo "exit $rc"; cat err.txt; exit 1; }

# help, and help COMMAND.
"$zv" help | grep -q "^Usage: zvreport \[OPTIONS\] \[SUBCOMMAND\]"
"$zv" help | grep -q "^  config "
"$zv" help | grep -q -- "-C"
"$zv" help config | grep -q "add-site"
rc=0; "$zv" help nowhere 2> err.txt || rc=$?
test "$rc" -eq 1 && grep -q "nowhere" err.txt
echo "config works"
