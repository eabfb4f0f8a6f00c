#!/usr/bin/env bash
# What a hostile local user plants in a station's archive. A session's background.jpg and
# event.dat replaced by links to /etc/passwd are refused by the tool, by the web API and over
# the report protocol (a second station reading the first), and nothing of the file shows in
# an answer or in the second station's cache. A FIFO named background.jpg answers at once,
# while the other reads go on. And `-o` removes nothing it did not make: a device whose write
# fails stays, a failed write leaves the earlier file and no temporary file, and a write that
# succeeds replaces the file whole.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/support/script_start.sh"
source "$src/tests/support/site_list.sh"

# get PATH: the first station's web API; the body to body.out, the status to $code. A request
# that is not answered within 20 s counts as status 000.
get() {
  code=$(curl -s -g --max-time 20 -o body.out -w '%{http_code}' "http://127.0.0.1:$web$1" || true)
}
# none FILE...: none of the files holds a line of /etc/passwd.
none() { ! grep -q "root:" "$@" || fail "passwd text in $*"; }

mkdir -p "$work/first" "$work/second" "$work/out"
cd "$work/first"
demo_station
session=$(echo $arch/DATE_*/TIME_*)
test -f "$session/event.dat"
"$zv" picture Local "$date" "$time" 0 -o "$work/good.jpg" --archive $arch 2> /dev/null
q="site=Local&date=$date&time=$time"

start web.txt web "$zv" web --archive $arch --listen 127.0.0.1:0
web=$port
start serve.txt report "$zv" serve --archive $arch --port 0
(cd "$work/second" && site_list North "$port")

# Links to /etc/passwd in place of the background and the events.
mv "$session/event.dat" "$work/event.dat"
ln -s /etc/passwd "$session/event.dat"
ln -sf /etc/passwd "$session/background.jpg"
if "$zv" background Local "$date" "$time" -o "$work/bg.jpg" --archive $arch > out.txt 2>&1; then
  fail "the tool wrote a linked background"
fi
test ! -e "$work/bg.jpg"
if "$zv" events Local "$date" "$time" --json --archive $arch >> out.txt 2>&1; then
  fail "the tool read linked events"
fi
none out.txt
for path in "/api/background?$q" "/api/events?$q"; do
  get "$path"
  [ "$code" -ge 400 ] && [ "$code" -lt 600 ] || fail "$path: status $code"
  none body.out
done
cd "$work/second"
for read in "events North/Local $date $time --json" \
            "background North/Local $date $time -o bg.jpg"; do
  # shellcheck disable=SC2086
  if "$zv" $read --timeout 10 > out.txt 2>&1; then fail "the second station read: $read"; fi
  none out.txt
done
test ! -e bg.jpg
none -r archive
cd "$work/first"

# A FIFO as background.jpg: every reader answers at once, and the events still come.
rm "$session/event.dat" "$session/background.jpg"
mv "$work/event.dat" "$session/event.dat"
mkfifo "$session/background.jpg"
status=0
timeout 20 "$zv" background Local "$date" "$time" -o "$work/bg.jpg" --archive $arch \
  > /dev/null 2>&1 || status=$?
test "$status" -eq 1 || fail "the tool's background read of a FIFO: exit $status"
for path in "/api/background?$q" "/api/events?$q" "/api/background?$q"; do
  get "$path"
  case "$path" in
    */events*) test "$code" = 200 && test "$(jq length body.out)" -eq 40 || fail "$path: $code" ;;
    *) [ "$code" -ge 400 ] && [ "$code" -lt 600 ] || fail "$path: status $code" ;;
  esac
done
cd "$work/second"
status=0
timeout 30 "$zv" background North/Local "$date" "$time" -o bg.jpg --timeout 10 > /dev/null 2>&1 ||
  status=$?
test "$status" -eq 1 || fail "the second station's background read of a FIFO: exit $status"
timeout 30 "$zv" events North/Local "$date" "$time" --json --timeout 10 > events.json
test "$(jq length events.json)" -eq 40
cd "$work/first"

# -o: a device whose write fails is not removed (its own node, as /dev/full: as root only).
if [ "$(id -u)" -eq 0 ]; then
  mknod "$work/full" c 1 7
  status=0
  "$zv" picture Local "$date" "$time" 0 -o "$work/full" --archive $arch 2> err.txt || status=$?
  test "$status" -eq 1 && grep -q "No space left on device" err.txt || fail "-o full: $status"
  test -c "$work/full" || fail "-o removed the device it wrote to"
fi
# A write the file size limit stops leaves the earlier file and nothing else. (Messages pass
# through a pipe, which the limit does not cover.)
out="$work/out/picture.jpg"
echo earlier > "$out"
status=0
(trap '' XFSZ; ulimit -f 1; exec "$zv" picture Local "$date" "$time" 0 -o "$out" --archive $arch \
  2>&1 > /dev/null) | cat > err.txt || status=$?
grep -q "File too large" err.txt || fail "-o past the size limit: $(cat err.txt)"
test "$(cat "$out")" = earlier || fail "a failed -o changed the earlier file"
test "$(ls -A "$work/out")" = picture.jpg || fail "a failed -o left $(ls -A "$work/out")"
# One that succeeds replaces a longer file whole.
head -c 2000000 /dev/zero > "$out"
"$zv" picture Local "$date" "$time" 0 -o "$out" --archive $arch 2> /dev/null
cmp "$work/good.jpg" "$out"
test "$(ls -A "$work/out")" = picture.jpg
echo "planted links and FIFOs are refused at once; -o removes nothing it did not make"
