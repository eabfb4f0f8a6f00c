#!/usr/bin/env bash
# zvreport keep and prune on a hand-made archive: a dry run deletes nothing and lists exactly
# what the real run then deletes, oldest first, local and cached sessions together; kept
# sessions and the newest local session survive; bad sizes are usage errors.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
"$zv" prune --archive "$archive" --max-size "$cap" --dry-run > dry.txt
test "$before" = "$(snapshot)"   # nothing deleted
grep -q '^would free [1-9][0-9]* bytes$' dry.txt
grep '^would delete' dry.txt | sed 's/^would delete //' > listed.txt

"$zv" prune --archive "$archive" --max-size "$cap" > run.txt
grep '^deleted' run.txt | sed 's/^deleted //' > deleted.txt
diff listed.txt deleted.txt
# Oldest first, local and cached together, the kept one skipped: three sessions free the 180K.
test "$(cut -d' ' -f1 deleted.txt | tr '\n' ' ')" = \
  "DATE_20_01_01/TIME_08_00_00 North/Local/DATE_20_01_01/TIME_08_30_00 DATE_20_01_02/TIME_08_00_00 "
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
"$zv" prune --archive "$archive" --max-days 30 --dry-run | grep -q "^would delete DATE_20_01_01/TIME_09_00_00 "
"$zv" prune --archive "$archive" --max-days 30 | grep -q "^deleted DATE_20_01_01/TIME_09_00_00 "
test ! -e "$archive/DATE_20_01_01"
echo "retention: ok"
