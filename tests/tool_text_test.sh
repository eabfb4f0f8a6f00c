#!/usr/bin/env bash
# The tool prints the single-byte names and texts of an archive and of report.dat: Windows-1252
# bytes come out as the right characters in valid JSON and in plain text, control characters
# from the archive reach the terminal only escaped, and a session that holds only event.dat
# lists its events with empty sensor and filter lists.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# An archive as a Windows host writes it: names and texts in Windows-1252, one event text with
# a terminal escape sequence; a second session with events only.
python3 - <<'PY'
import os, struct
def name(b):
    return b + b"\0" * (100 - len(b))
def event(filter_id, flags, sensor, text):
    time = struct.pack("<8H", 2011, 3, 1, 14, 9, 6, 0, 0)
    return (struct.pack("<BffB", flags, 0.25, 0.5, 0) + b"\0" * 40 +
            struct.pack("<BH", filter_id, sensor) + time + name(text))
full = "archive/DATE_11_03_14/TIME_09_05_07"
only = "archive/DATE_11_03_14/TIME_10_00_00"
for folder in (full, only):
    os.makedirs(folder)
with open(full + "/sensor.dat", "wb") as f:
    f.write(struct.pack("<ff", 1.5, 2.5) + name(b"T\xfcr Nord"))
with open(full + "/filter.dat", "wb") as f:
    f.write(struct.pack("<B", 7) + name(b"Bewegung \x80 gro\xdf"))
with open(full + "/event.dat", "wb") as f:
    f.write(event(7, 1, 0, b"T\xfcr offen"))
    f.write(event(7, 0, 0, b"alarm \x1b[31mred\x1b[0m \x9b2J"))
with open(only + "/event.dat", "wb") as f:
    f.write(event(3, 0, 0, b"ohne Sensoren"))
# report.dat of a station named in Windows-1252, no remote site.
os.makedirs("named")
with open("named/report.dat", "wb") as f:
    f.write(b"Stati\xf6n" + b"\0" * (260 - 7) + struct.pack("<iii", 0, 3000, 0))
PY

day=2011-03-14
for kind in events sensors filters; do
  "$zv" "$kind" Local $day 09:05:07 --archive archive --json > "$kind.json"
done
(cd named && "$zv" sites --archive ../archive --json) > sites.json
python3 - <<'PY'
import json
events = json.load(open("events.json"))
assert [e["text"] for e in events] == ["Tür offen", "alarm \x1b[31mred\x1b[0m \u203a2J"], events
assert events[0]["source"] == "Tür Nord" and events[0]["filter"]["name"] == "Bewegung € groß", events
assert json.load(open("sensors.json"))[0]["name"] == "Tür Nord"
assert json.load(open("filters.json")) == [{"id": 7, "name": "Bewegung € groß"}]
assert json.load(open("sites.json")) == ["Statiön"], json.load(open("sites.json"))
PY
(cd named && "$zv" sites --archive ../archive) | grep -qx "Statiön"

# Plain text: the right characters, and no control byte from the archive on the terminal.
"$zv" events Local $day 09:05:07 --archive archive > events.txt
grep -q "Tür offen" events.txt
grep -qF 'alarm \x1b[31mred\x1b[0m' events.txt
if LC_ALL=C grep -q $'\x1b' events.txt; then echo "escape sequence reached the terminal"; exit 1; fi
"$zv" sensors Local $day 09:05:07 --archive archive | grep -q "Tür Nord"
"$zv" filters Local $day 09:05:07 --archive archive | grep -q "Bewegung € groß"

# A session with event.dat alone.
"$zv" events Local $day 10:00:00 --archive archive --json > only.json
python3 -c 'import json; e = json.load(open("only.json")); assert [x["text"] for x in e] == ["ohne Sensoren"], e'
test "$("$zv" sensors Local $day 10:00:00 --archive archive --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 0
test "$("$zv" filters Local $day 10:00:00 --archive archive | wc -l)" = 1   # the heading alone
echo "texts print true"
