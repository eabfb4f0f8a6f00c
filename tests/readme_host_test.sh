#!/usr/bin/env bash
# The host example of README.md, its C++ and CMake blocks taken as they are written there,
# builds out of tree against the installed package and stores 100 events, each with a
# picture, which the installed tool reads back.
set -euo pipefail
src="$1"; build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README's one block of each language, without its fences.
block() {
  local count
  count=$(grep -c "^\`\`\`$1\$" "$src/README.md" || true)
  [ "$count" -eq 1 ] || { echo "README.md has $count \`\`\`$1 blocks, not one" >&2; return 1; }
  awk -v fence="\`\`\`$1" '$0 == fence { on = 1; next } on && /^```/ { exit } on' "$src/README.md"
}
mkdir "$work/host" "$work/run"
block cpp > "$work/host/station.cpp"
block cmake > "$work/host/CMakeLists.txt"

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
# Warnings are errors here, so that the example stays clean for whoever copies it.
cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" > "$work/host.log" 2>&1 || { cat "$work/host.log"; exit 1; }
cmake --build "$work/host/build" >> "$work/host.log" 2>&1 || { cat "$work/host.log"; exit 1; }
libdir=$(dirname "$(find "$work/prefix" -name 'libzvreport.so.0' | head -1)")
(cd "$work/run" && LD_LIBRARY_PATH="$libdir" "$work/host/build/station")

# Read back with the installed tool: one session of 100 events, one picture each, every
# picture a JPEG.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
zv() { env -u LD_LIBRARY_PATH "$work/prefix/bin/zvreport" -C "$work/run" "$@"; }
date=$(zv dates Local --json | jq -r '.[]')
test "$(echo "$date" | wc -l)" -eq 1
session=$(zv sessions Local "$date" --json | jq -r '.[]')
test "$(echo "$session" | wc -l)" -eq 1
zv events Local "$date" "$session" --json > "$work/events.json"
test "$(jq length "$work/events.json")" -eq 100
jq -e 'all(.[]; (.pictures | length) == 1 and .filter.name == "Motion"
           and .source == "Gate camera" and .position != null)' "$work/events.json" > /dev/null
test "$(jq -r '[.[].pictures[0]] | unique | length' "$work/events.json")" -eq 100
for number in $(jq -r '.[0].pictures[0], .[99].pictures[0]' "$work/events.json"); do
  zv picture Local "$date" "$session" "$number" -o "$work/picture.jpg"
  test "$(head -c 2 "$work/picture.jpg" | od -An -tx1 | tr -d ' ')" = ffd8
done
test "$(jq -r '.[99].text' "$work/events.json")" = "Motion 99 at the gate"
echo "the README's host stored 100 events with pictures"
