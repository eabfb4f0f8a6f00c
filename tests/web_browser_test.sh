#!/usr/bin/env bash
# The web viewer in headless chromium (puppeteer-core from tests/web/node_modules): selects a
# session and an event and checks the list, the picture and the cross; saves a screenshot to
# $ZV_TEST_OUTPUT/web_viewer.png. Skips (77) when chromium or puppeteer-core is missing.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
source "$src/tests/web/need_browser.sh"
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
"$zv" demo --events 40 --sessions 1 --no-browser > /dev/null
"$zv" web --archive demo-archive --listen 127.0.0.1:0 > web.txt 2>&1 &
server=$!
for _ in $(seq 1 400); do grep -q "http://" web.txt && break; sleep 0.025; done
url=$(grep -o 'http://[^ ;]*' web.txt | head -1)
test -n "$url" || { cat web.txt; exit 1; }
out="${ZV_TEST_OUTPUT:-$work}"
mkdir -p "$out"
# The script imports puppeteer-core from its own folder's node_modules.
node "$src/tests/web/browser_test.mjs" "$url" "$out/web_viewer.png"
test -s "$out/web_viewer.png"
