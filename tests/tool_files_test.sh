#!/usr/bin/env bash
# Where the tool keeps its files: the logger's INI under $XDG_CONFIG_HOME/zvreport and its log
# under $XDG_STATE_HOME/zvreport (or ~/.config and ~/.local/state), nothing beside the
# executable and nothing in the current folder; and log lines sent to standard output by the
# INI (FLAGS bit 4) never mix into a JSON answer or a picture written to `-o -`.
set -euo pipefail
src="$1"; build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the tool in a folder of its own, so that anything it leaves beside itself shows.
mkdir "$work/bin"
cp "$build/tools/zvreport/zvreport" "$work/bin/"
zv="$work/bin/zvreport"
listing() { (cd "$1" && find . | sort); }

# Without XDG variables: below HOME.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_STATE_HOME STATE_DIRECTORY
mkdir -p "$work/station" "$work/reader"
cd "$work/station"
"$zv" demo --events 20 --sessions 1 --no-browser > /dev/null
archive="$work/station/demo-archive"
test "$(listing "$work/bin")" = "$(printf '.\n./zvreport')"
test -f "$HOME/.config/zvreport/zvreport.ini"
grep -qx "FILE=$HOME/.local/state/zvreport/zvreport.log" "$HOME/.config/zvreport/zvreport.ini"
test -d "$HOME/.local/state/zvreport"

# With them: there, with the folders made as needed; the log lands in the state folder.
export XDG_CONFIG_HOME="$work/xdg/config" XDG_STATE_HOME="$work/xdg/state/deeper"
cd "$work/reader"
date=$("$zv" dates Local --archive "$archive")
ini="$XDG_CONFIG_HOME/zvreport/zvreport.ini"
log="$XDG_STATE_HOME/zvreport/zvreport.log"
grep -qx "FILE=$log" "$ini"
printf '[LOGGER]\nFLAGS=1\nLEVEL=12\n' > "$ini"
time=$("$zv" sessions Local "$date" --archive "$archive" | head -1)
test -s "$log" && grep -q "CZvReportStorage" "$log"
"$zv" dates Nowhere --archive "$archive" 2> err.txt && exit 1
grep -q "no site 'Nowhere'" err.txt   # errors still reach stderr
rm err.txt
test "$(listing "$work/reader")" = "."
test "$(listing "$work/bin")" = "$(printf '.\n./zvreport')"

# Log lines to standard output switched on: the answer stays whole, the lines go to stderr.
printf '[LOGGER]\nFLAGS=7\nLEVEL=12\n' > "$ini"
for read in "sites" "dates Local" "sessions Local $date" "events Local $date $time" \
            "sensors Local $date $time" "filters Local $date $time"; do
  # shellcheck disable=SC2086
  "$zv" $read --json --archive "$archive" > "$work/out.json" 2> "$work/err.txt"
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$work/out.json" ||
    { echo "not JSON: $read"; head -3 "$work/out.json"; exit 1; }
  grep -q "CZvReportStorage" "$work/err.txt"
done
"$zv" picture Local "$date" "$time" 0 -o - --archive "$archive" > "$work/out.jpg" 2> /dev/null
python3 - "$work/out.jpg" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", data[:80]
PY
test "$(listing "$work/reader")" = "."
# A service (systemd's StateDirectory) whose home cannot hold a config folder: both in
# $STATE_DIRECTORY.
mkdir "$work/service"
touch "$work/nohome"
HOME="$work/nohome" XDG_CONFIG_HOME="" XDG_STATE_HOME="" STATE_DIRECTORY="$work/service" \
  "$zv" dates Local --archive "$archive" > /dev/null
grep -qx "FILE=$work/service/zvreport.log" "$work/service/zvreport.ini"
test "$(listing "$work/reader")" = "."
echo "the tool keeps its files in the XDG folders"
