#!/usr/bin/env bash
# The report browser as a real X11 window: a demo history, then `zvreport browse` under Xvfb
# selects the newest session and its first event and writes a picture of the window as the
# X server shows it (into the test output folder). Skipped only when Xvfb is not installed.
set -euo pipefail
src="$1"; build="$2"
zv="$build/tools/zvreport/zvreport"
if ! command -v xvfb-run > /dev/null || ! command -v Xvfb > /dev/null; then
  echo "SKIP: Xvfb is not installed (Debian package xvfb)"
  exit 77
fi
test -x "$zv" || { echo "no zvreport tool at $zv"; exit 1; }
if ! grep -q "^ZVREPORT_UI:BOOL=ON" "$build/CMakeCache.txt"; then
  echo "SKIP: zvreport is built without the browser"
  exit 77
fi
out="${ZV_TEST_OUTPUT:-$build/test-output}"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$zv" demo --events 40 --sessions 1 --no-browser > demo.txt
select=$(ls demo-archive | grep '^DATE_' | head -1)
session=$(ls "demo-archive/$select" | grep '^TIME_' | head -1)
date=$(echo "$select" | sed -E 's/DATE_(..)_(..)_(..)/20\1-\2-\3/')
time=$(echo "$session" | sed -E 's/TIME_(..)_(..)_(..)/\1:\2:\3/')
shot="$out/browser_x11.png"
rm -f "$shot"
# A real X server: the Qt platform is xcb, not the off-screen one the other tests use.
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 1280x800x24" \
  "$zv" browse --archive demo-archive --screenshot "$shot" --select "Local/$date/$time" \
  --event 0 --timeout 60 2> browse.txt || { cat browse.txt; exit 1; }
grep -q "wrote $shot (as the screen shows it)" browse.txt
python3 - "$shot" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
# The window fills the screen less 50 pixels on every side.
assert (width, height) == (1180, 700), (width, height)
# Decode the picture and count its colours: a black or blank grab has only a few.
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IDAT":
        idat += data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        depth, colour = data[pos + 16], data[pos + 17]
    pos += 12 + length
assert depth == 8 and colour in (2, 6), (depth, colour)
bpp = 3 if colour == 2 else 4
raw = zlib.decompress(idat)
stride = width * bpp
rows, prev, colours = [], bytearray(stride), set()
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    prev = line
    if y % 4 == 0:
        for x in range(0, width, 4):
            colours.add(bytes(line[x * bpp:x * bpp + 3]))
assert len(colours) > 50, len(colours)
print("browser window %dx%d, %d colours" % (width, height, len(colours)))
PY
