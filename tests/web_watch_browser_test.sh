#!/usr/bin/env bash
# The web viewer's live update in headless chromium (tests/web/watch_test.mjs): a host records
# into the newest session (a process of its own, paced) while the page shows it; its new events
# must appear without a reload, through /api/watch. Skips (77) when chromium or puppeteer-core
# is missing.
set -euo pipefail
src="$1"; build="$2"
source "$src/tests/web/need_browser.sh"
source "$src/tests/support/script_start.sh"
host="$build/tests/recording_host"
cd "$work"
"$host" archive 1 --pace 300 --events 400 > host.txt &
pids+=($!)
for _ in $(seq 1 400); do grep -q "^ack 3 " host.txt && break; sleep 0.025; done
grep -q "^ack 3 " host.txt || fail "the host recorded nothing"
start web.txt web "$zv" web --archive archive --listen 127.0.0.1:0
url="http://127.0.0.1:$port/"
node "$src/tests/web/watch_test.mjs" "$url"
