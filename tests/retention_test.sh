#!/usr/bin/env bash
# zvreport keep and prune on a hand-made archive: a dry run deletes nothing and lists exactly
# what the real run then deletes, oldest first, local and cached sessions together; kept
# sessions and the newest local session survive; bad sizes are usage errors. Sessions are
# named as the read commands take them, sizes in binary units (exact with --bytes); a session
# it may not delete is named with the system's reason and the run exits 1.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
archive="$work/archive"

session() {  # folder, kilobytes
  mkdir -p "$archive/$1"
  head -c "$(($2 * 1024))" /dev/zero > "$archive/$1/event.dat"
}
session DATE_20_01_01/TIME_08_00_00 64
session DATE_20_01_01/TIME_09_00_00 64
session North/Local/DATE_20_01_01/TIME_08_30_00 64
session DATE_20_01_02/TIME_08_00_00 64
session North/Local/DATE_20_01_03/TIME_08_00_00 64
session DATE_20_01_04/TIME_08_00_00 64

# Bad sizes and a foreign site are usage errors.
for bad in 12X -5 M 1.5G ""; do
  status=0; "$zv" prune --archive "$archive" --max-size "$bad" > /dev/null 2>&1 || status=$?
  test "$status" -eq 2
done
status=0; "$zv" keep North 2020-01-01 09:00:00 --archive "$archive" 2>/dev/null || status=$?
test "$status" -eq 2

"$zv" keep Local 2020-01-01 09:00:00 --archive "$archive" | grep -q "kept DATE_20_01_01/TIME_09_00_00"
test -f "$archive/DATE_20_01_01/TIME_09_00_00/keep"

snapshot() { (cd "$archive" && find . | sort); }
before=$(snapshot)
total=$(du -sk "$archive" | cut -f1)
cap="$((total - 180))K"
"$zv" prune --archive "$archive" --max-size "$cap" --dry-run --bytes > dry.txt
test "$before" = "$(snapshot)"   # nothing deleted
grep -q '^would free [1-9][0-9]* bytes$' dry.txt
grep -q '^would delete Local 2020-01-01 08:00:00 ([1-9][0-9]* bytes)$' dry.txt
grep '^would delete' dry.txt | sed 's/^would delete //; s/ (.*//' > listed.txt

"$zv" prune --archive "$archive" --max-size "$cap" > run.txt
grep -q '^deleted Local 2020-01-01 08:00:00 ([0-9]*\.[0-9] KiB)$' run.txt
grep -q '^freed [0-9]*\.[0-9] KiB$' run.txt
grep '^deleted' run.txt | sed 's/^deleted //; s/ (.*//' > deleted.txt
diff listed.txt deleted.txt
# Oldest first, local and cached together, the kept one skipped: three sessions free the 180K.
test "$(tr '\n' ',' < deleted.txt)" = \
  "Local 2020-01-01 08:00:00,North/Local 2020-01-01 08:30:00,Local 2020-01-02 08:00:00,"
test ! -e "$archive/DATE_20_01_01/TIME_08_00_00"
test ! -e "$archive/North/Local/DATE_20_01_01"
test ! -e "$archive/DATE_20_01_02"
test -e "$archive/North/Local/DATE_20_01_03/TIME_08_00_00"

# However small the bound, the kept and the newest local session stay.
"$zv" prune --archive "$archive" --max-size 1 > /dev/null
test -f "$archive/DATE_20_01_01/TIME_09_00_00/keep"
test -e "$archive/DATE_20_01_04/TIME_08_00_00"
test ! -e "$archive/North/Local/DATE_20_01_03"

# Age keeps a kept session too; once the mark is removed it goes.
"$zv" prune --archive "$archive" --max-days 30 > /dev/null
test -e "$archive/DATE_20_01_01/TIME_09_00_00"
"$zv" keep --remove Local 2020-01-01 09:00:00 --archive "$archive" | grep -q "no longer kept"
"$zv" prune --archive "$archive" --max-days 30 --dry-run | grep -q "^would delete Local 2020-01-01 09:00:00 "
"$zv" prune --archive "$archive" --max-days 30 | grep -q "^deleted Local 2020-01-01 09:00:00 "
test ! -e "$archive/DATE_20_01_01"

# serve prunes as a station does, and says so on stderr in one line per run.
archive="$work/served"
session DATE_20_03_01/TIME_08_00_00 64
session DATE_20_03_02/TIME_08_00_00 64
"$zv" serve --archive "$archive" --port 0 --max-days 30 > serve.txt 2> serve-err.txt &
server=$!
for _ in $(seq 1 200); do grep -q "on port" serve.txt && break; sleep 0.05; done
kill "$server"; wait "$server" || true; server=""
grep -qx "zvreport: pruned 2 sessions, freed [0-9]*\.[0-9] KiB" serve-err.txt ||
  { echo "serve's pruning:"; cat serve.txt serve-err.txt; exit 1; }
test ! -e "$archive/DATE_20_03_01"

# A date folder it may not delete from, by space and by age: each session due is named on
# stderr with its folder and the system's reason, and the run exits 1. Permissions do not
# bind root, so root runs the tool as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
chmod 755 "$work"
for bound in "--max-size 1" "--max-days 30"; do
  archive="$work/locked"
  rm -rf "$archive"
  session DATE_20_02_01/TIME_08_00_00 64
  session DATE_20_02_01/TIME_09_00_00 64
  session DATE_20_02_02/TIME_08_00_00 64
  mkdir -p "$work/home"
  [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$archive" "$work/home"
  chmod a-w "$archive/DATE_20_02_01"
  status=0
  # shellcheck disable=SC2086
  HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_STATE_HOME="$work/home" \
    "${as_user[@]}" "$zv" prune --archive "$archive" $bound > out.txt 2> err.txt || status=$?
  test "$status" -eq 1 || { echo "$bound: exit $status"; cat out.txt err.txt; exit 1; }
  for time in 08_00_00 09_00_00; do
    grep -qxF "zvreport: cannot delete Local 2020-02-01 ${time//_/:} \
($archive/DATE_20_02_01/TIME_$time): Permission denied" err.txt ||
      { echo "$bound: $time not named"; cat err.txt; exit 1; }
  done
  if grep "2020-02-01" out.txt; then echo "$bound: printed as deleted"; exit 1; fi
  chmod u+w "$archive/DATE_20_02_01"
done
echo "retention: ok"
