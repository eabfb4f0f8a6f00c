#!/usr/bin/env bash
# The web viewer's live update in headless chromium (tests/web/watch_test.mjs): a host records
# into the newest session (a process of its own, paced) while the page shows it; its new events
# must appear without a reload, through /api/watch. Skips (77) when chromium or puppeteer-core
# is missing.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
host="$build/tests/recording_host"
source "$src/tests/web/need_browser.sh"
work=$(mktemp -d)
server=""; recorder=""
cleanup() {
  for p in $server $recorder; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$host" archive 1 --pace 300 --events 400 > host.txt &
recorder=$!
for _ in $(seq 1 400); do grep -q "^ack 3 " host.txt && break; sleep 0.025; done
grep -q "^ack 3 " host.txt || { echo "the host recorded nothing"; exit 1; }
"$zv" web --archive archive --listen 127.0.0.1:0 > web.txt 2>&1 &
server=$!
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
url=$(grep -o 'http://[^ ;]*' web.txt | head -1)
test -n "$url" || { cat web.txt; exit 1; }
node "$src/tests/web/watch_test.mjs" "$url"
