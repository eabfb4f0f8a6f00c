#!/usr/bin/env bash
# A session taken away as one zip, by `zvreport export` and by GET /api/export: both zips hold
# the same entries, and each entry equals what the archive gives through the tool (events,
# sensors and filters JSON, every picture the events name, the background); the CSV has a row
# per event with RFC 4180 quoting; a picture that is gone is left out and named. Errors: an
# unknown session, a bad date, an output folder that does not exist (no partial file). A remote
# site that cannot be reached is exported from its cache: the zip is written, exit 3.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/export_fixture.sh"
source "$src/tests/support/site_list.sh"

# start LOG COMMAND...: a server in the background; waits (with a deadline) for the line that
# names its port (web: "http://...:PORT/", serve: "on port PORT;") and sets $port.
start() {
  local log=$1; shift
  "$@" > "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 400); do grep -q "http://\|on port" "$log" && break; sleep 0.025; done
  port=$(sed -n -e 's|.*http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' -e 's/.* on port \([0-9]*\);.*/\1/p' "$log" | head -1)
  test -n "$port" || { cat "$log"; fail "no port: $*"; }
}
# expect STATUS ARGS...: runs the tool, stdout to out.txt, stderr to err.txt.
expect() {
  local want=$1 status=0; shift
  "$zv" "$@" > out.txt 2> err.txt || status=$?
  test "$status" -eq "$want" || { cat err.txt; fail "exit $status, not $want: $*"; }
}
# fetch PORT QUERY FILE: GET /api/export?QUERY into FILE; the status to $code, headers to head.out.
fetch() {
  code=$(curl -s -g -o "$3" -D head.out -w '%{http_code}' "http://127.0.0.1:$1/api/export?$2")
}

mkdir -p "$work/first"
cd "$work/first"
export_fixture "$zv"
arch=demo-archive
# A picture the events name is gone from the archive.
rm "$arch"/DATE_*/TIME_*/image00000000/image005.jpg
! "$zv" picture Local "$date" "$time" 5 -o /dev/null --archive $arch 2> /dev/null || fail "picture 5 is still there"

expect 0 export Local "$date" "$time" -o tool.zip --archive $arch
grep -q "picture 5 of the session Local $date $time is not there" err.txt || fail "picture 5 not named: $(cat err.txt)"
start web.txt "$zv" web --archive $arch --listen 127.0.0.1:0
web=$port
fetch $web "site=Local&date=$date&time=$time" web.zip
test "$code" = 200 || fail "export: status $code"
grep -qi '^Content-Type: application/zip' head.out || fail "content type: $(cat head.out)"
name="Local_${date}_${time//:/-}.zip"
grep -qi "^Content-Disposition: attachment; filename=\"$name\"" head.out || fail "disposition: $(cat head.out)"

# The archive's side, through the tool.
mkdir want
for kind in events sensors filters; do
  "$zv" $kind Local "$date" "$time" --archive $arch --json > want/$kind.json
done
"$zv" background Local "$date" "$time" -o want/background.jpg --archive $arch 2> /dev/null
for n in $(jq '[.[].pictures[]] | unique | .[]' want/events.json); do
  "$zv" picture Local "$date" "$time" "$n" -o "want/$n.jpg" --archive $arch 2> /dev/null || true
done
python3 - tool.zip web.zip want "$EXPORT_CSV_TEXT" <<'PY'
import csv, io, json, os, re, sys, zipfile
tool, web, want, csv_text = sys.argv[1:]
def entries(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None, path
        return {i.filename: z.read(i) for i in z.infolist()}
t, w = entries(tool), entries(web)
assert t == w, (sorted(t), sorted(w))
read = lambda name: open(os.path.join(want, name), "rb").read()
for name in ("events.json", "sensors.json", "filters.json", "background.jpg"):
    assert t[name] == read(name), name
events = json.loads(read("events.json"))
named = sorted({n for e in events for n in e["pictures"]})
pictures = sorted(n for n in t if n.startswith("pictures/"))
assert pictures == ["pictures/%08d.jpg" % n for n in named if n != 5], pictures
for n in named:
    if n != 5:
        assert t["pictures/%08d.jpg" % n] == read("%d.jpg" % n), n
fixed = {"index.html", "events.json", "events.csv", "sensors.json", "filters.json", "background.jpg"}
assert set(t) == fixed | set(pictures), sorted(set(t) - fixed - set(pictures))
for name in pictures:
    assert re.fullmatch(r"pictures/\d{8}\.jpg", name), name

# The CSV: a header, one row per event, the text with a comma, quotes and a line break quoted.
raw = t["events.csv"].decode("utf-8")
assert '"Gate, ""north""\nsecond line"' in raw, raw[:400]
rows = list(csv.reader(io.StringIO(raw, newline="")))
assert rows[0] == ["index", "time", "filter", "source", "x", "y", "pictures", "text"], rows[0]
assert len(rows) == 1 + len(events), len(rows)
for row, e in zip(rows[1:], events):
    assert row[0] == str(e["index"]) and row[1] == e["time"] and row[7] == e["text"], (row, e)
    assert row[2] == e["filter"]["name"] and row[3] == e["source"], (row, e)
    assert row[6] == " ".join(map(str, e["pictures"])), (row, e)
    p = e["position"]
    if p is None:
        assert row[4:6] == ["", ""], row
    else:
        assert abs(float(row[4]) - p["x"]) < 1e-6 and abs(float(row[5]) - p["y"]) < 1e-6, (row, p)
assert rows[2][7] == csv_text, rows[2]

# The page carries the data, nothing of it as markup, and names its files only relatively.
page = t["index.html"].decode("utf-8")
assert "alert(1)" in page and page.count("</script") == 2 and "<b>bold" not in page
assert not re.search(r"(src|href)=\"(https?:|//|/)", page), "the page reaches out"
print("export: %d entries, %d pictures" % (len(t), len(pictures)))
PY

# Errors: an unknown session (1, 404), a bad date (2, 400), a folder that is not there (1 with
# the reason, nothing left behind); an existing file stays as it was when the export fails.
for bad in "site=Local&date=$date&time=01:02:03 404" "site=Nowhere&date=$date&time=$time 404" \
  "site=Local&date=2026-13-01&time=$time 400" "site=Local&date=$date 400" \
  "site=..&date=$date&time=$time 400" "site=Local&date=$date&time=25:00:00 400"; do
  fetch $web "${bad% *}" out.json
  test "$code" = "${bad##* }" || fail "${bad% *}: status $code, not ${bad##* }"
  jq -e '.error | length > 0' out.json > /dev/null || fail "${bad% *}: not a JSON error"
done
mkdir errors
cd errors
echo "kept" > kept.zip
expect 1 export Local "$date" 01:02:03 -o kept.zip --archive ../$arch
grep -q "no session 01:02:03" err.txt || fail "unknown session: $(cat err.txt)"
expect 1 export Nowhere "$date" "$time" -o kept.zip --archive ../$arch
expect 2 export Local 2026-13-01 "$time" -o kept.zip --archive ../$arch
test "$(cat kept.zip)" = kept || fail "a failed export touched the file"
expect 1 export Local "$date" "$time" -o missing/x.zip --archive ../$arch
grep -q "cannot write the export to 'missing/x.zip': No such file or directory" err.txt ||
  fail "no reason: $(cat err.txt)"
test "$(ls -A | tr '\n' ' ')" = "err.txt kept.zip out.txt " || fail "files left behind: $(ls -A)"
cd ..

# A remote site: exported through a second station, then from its cache once the site is gone
# (exit 3, the zip written, stderr and the page saying it may be incomplete).
start serve.txt "$zv" serve --archive $arch --port 0
server=${pids[-1]}
mkdir -p "$work/second"
cd "$work/second"
site_list North "$port"
expect 0 export North/Local "$date" "$time" -o remote.zip --archive archive
start web.txt "$zv" web --archive archive --listen 127.0.0.1:0 --timeout 0.5
fetch $port "site=North/Local&date=$date&time=$time" web.zip
test "$code" = 200 || fail "remote export: status $code"
grep -qi "^Content-Disposition: attachment; filename=\"North-Local_${date}_${time//:/-}.zip\"" head.out ||
  fail "remote disposition: $(cat head.out)"
kill "$server"
wait "$server" 2> /dev/null || true
expect 3 export North/Local "$date" "$time" -o cached.zip --archive archive --timeout 0.5
grep -q "site 'North' could not be reached" err.txt && grep -q "may be incomplete" err.txt ||
  fail "not flagged: $(cat err.txt)"
fetch $port "site=North/Local&date=$date&time=$time" web-cached.zip
test "$code" = 200 || fail "cached export: status $code"
grep -qi '^X-Zvreport-Incomplete: .*may be incomplete' head.out || fail "no incomplete header"
python3 - "$work/first/tool.zip" remote.zip cached.zip web-cached.zip <<'PY'
import sys, zipfile
local, *remote = [zipfile.ZipFile(p) for p in sys.argv[1:]]
content = lambda z: {n: z.read(n) for n in z.namelist() if n != "index.html"}
for z in remote:
    assert content(z) == content(local), z.filename
for z in remote[1:]:
    assert b"may be incomplete" in z.read("index.html"), z.filename
assert b"may be incomplete" not in remote[0].read("index.html")
PY
echo "export works"
