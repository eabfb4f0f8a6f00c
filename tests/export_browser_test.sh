#!/usr/bin/env bash
# An exported session's index.html, unpacked and opened from file:// in headless chromium
# (puppeteer-core from tests/web/node_modules) with nothing fetched from the network: the list
# shows every event, a click shows its picture, the background carries a dot per positioned
# event, and a hostile event text stays text. Saves $ZV_TEST_OUTPUT/export_index.png. Skips
# (77) when chromium or puppeteer-core is missing.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
if ! command -v "${CHROMIUM:-chromium}" > /dev/null || ! command -v node > /dev/null; then
  echo "SKIP: chromium or node is not installed"; exit 77
fi
if [ ! -d "$src/tests/web/node_modules/puppeteer-core" ]; then
  echo "SKIP: puppeteer-core is not installed (scripts/lib.sh zv_install_web_test)"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$src/tests/support/export_fixture.sh"
export_fixture "$zv"
"$zv" export Local "$date" "$time" -o session.zip --archive demo-archive 2> /dev/null
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' session.zip unpacked
out="${ZV_TEST_OUTPUT:-$work}"
mkdir -p "$out"
node "$src/tests/web/export_test.mjs" "$work/unpacked" "$EXPORT_HOSTILE_TEXT" "$out/export_index.png"
test -s "$out/export_index.png"
