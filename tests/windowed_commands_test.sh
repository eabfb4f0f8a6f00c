#!/usr/bin/env bash
# The windowed commands run in zvreport-browser, found beside the tool where it is installed
# (LIBEXECDIR/zvreport, the same relative place in the build folder). A tool without it (a
# copy elsewhere, as a headless install is) still lists browse and setup, refuses them with
# the package to install, and its demo records, says it opened nothing and writes no picture.
# With the browser, demo's picture of the newest session is written off screen.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/alone"
cp "$zv" "$work/bin/zvreport"
cd "$work/alone"
"$work/bin/zvreport" --help | grep -q "^  browse "
"$work/bin/zvreport" --help | grep -q "^  setup "
for command in browse setup; do
  if "$work/bin/zvreport" "$command" > out.txt 2> err.txt; then echo "$command ran without the browser"; exit 1; fi
  grep -qx "zvreport: the report browser is not installed (install the zvreport-browser package)" err.txt
done
"$work/bin/zvreport" demo --events 5 --sessions 1 > demo.txt
grep -qx "The report browser is not installed (package zvreport-browser): nothing opened." demo.txt
test -s demo-archive/DATE_*/TIME_*/event.dat
test ! -e demo-archive/browser.png

if grep -q "^ZVREPORT_UI:BOOL=ON" "$build/CMakeCache.txt"; then
  mkdir "$work/with" && cd "$work/with"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$zv" demo --events 5 --sessions 1 \
    > demo.txt 2> err.txt || { cat err.txt; exit 1; }
  grep -q "wrote demo-archive/browser.png (rendered off screen)" err.txt
  test -s demo-archive/browser.png
  # No display: the setup dialog is refused by the browser itself.
  if env -u DISPLAY -u WAYLAND_DISPLAY "$zv" setup 2> err.txt; then echo "setup ran without a display"; exit 1; fi
  grep -qx "zvreport: no display for the setup dialog" err.txt
fi
echo "windowed commands work"
