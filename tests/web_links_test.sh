#!/usr/bin/env bash
# The web viewer's addresses, date picker, search and day strip in headless chromium
# (tests/web/links_test.mjs), on loopback: a station "North Gate" serves its demo archive; a
# second station holds its own demo history ("Local", three sessions) and reads "North Gate"
# as a remote site (so "North Gate\Local" is nested). Saves links.png, search.png,
# timeline.png and narrow.png to $ZV_TEST_OUTPUT. The script stops the remote station near its
# end. Skips (77) when chromium or puppeteer-core is missing.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
source "$src/tests/web/need_browser.sh"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
source "$src/tests/support/site_list.sh"

# wait_for LOG TEXT: waits (with a deadline) for a line of a server's log.
wait_for() {
  for _ in $(seq 1 400); do grep -q "$2" "$1" && return 0; sleep 0.025; done
  cat "$1"; echo "FAIL: no '$2' in $1"; exit 1
}

mkdir -p "$work/remote" "$work/station"
cd "$work/remote"
"$zv" demo --events 60 --sessions 1 --no-browser > /dev/null
rm -f report.dat
"$zv" serve --archive demo-archive --port 0 --bind 127.0.0.1 > serve.txt 2>&1 &
remote=$!
pids+=($remote)
wait_for serve.txt "on port"
port=$(sed -n 's/.* on port \([0-9]*\);.*/\1/p' serve.txt)

cd "$work/station"
"$zv" demo --archive archive --events 150 --sessions 3 --no-browser > /dev/null
site_list "North Gate" "$port"
"$zv" web --archive archive --listen 127.0.0.1:0 --timeout 1 > web.txt 2>&1 &
pids+=($!)
wait_for web.txt "http://"
url=$(grep -o 'http://[^ ;]*' web.txt | head -1)
out="${ZV_TEST_OUTPUT:-$work}"
mkdir -p "$out"
# The script imports puppeteer-core from its own folder's node_modules.
node "$src/tests/web/links_test.mjs" "$url" "$out" "$remote"
for shot in links search timeline narrow; do test -s "$out/$shot.png"; done
