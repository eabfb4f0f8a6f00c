# Sourced by the export tests. export_fixture ZV: records a demo session of 40 events into
# demo-archive in the current folder (report.dat removed) and rewrites two event texts in its
# event.dat to what an export must carry as plain text: event 1 holds a comma, quotes and a
# line break (CSV quoting), event 2 markup that would end a script element and run its own
# (the page). Sets $date and $time to the session's.
EXPORT_CSV_TEXT=$'Gate, "north"\nsecond line'
EXPORT_HOSTILE_TEXT='</script><script>alert(1)</script><b>bold</b>'
export_fixture() {
  local zv=$1
  "$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
  rm -f report.dat
  python3 - "$EXPORT_CSV_TEXT" "$EXPORT_HOSTILE_TEXT" <<'PY'
import glob, sys
# An event record: 169 bytes, its text the last 100 (NUL-padded).
(events,) = glob.glob("demo-archive/DATE_*/TIME_*/event.dat")
data = bytearray(open(events, "rb").read())
for index, text in ((1, sys.argv[1]), (2, sys.argv[2])):
    raw = text.encode()
    assert len(raw) < 100
    data[index * 169 + 69:index * 169 + 169] = raw.ljust(100, b"\0")
open(events, "wb").write(data)
PY
  date=$("$zv" dates Local --archive demo-archive)
  time=$("$zv" sessions Local "$date" --archive demo-archive)
}
