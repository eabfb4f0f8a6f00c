#!/usr/bin/env bash
# The API reference builds from the public headers with no warning (`--target doc`), and the
# check holds: a public function left undocumented fails it. Every public header is a
# documented file, since Doxygen checks the free functions of documented files only.
# Skipped (77) without doxygen.
set -euo pipefail
src="$1"; build="$2"
command -v doxygen > /dev/null ||
  { echo "doxygen missing (Debian package doxygen): API reference not checked"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for header in "$src"/include/zvreport/*.h; do
  grep -q '^/// @file' "$header" || { echo "$header: no /// @file block at its top"; exit 1; }
done

cmake --build "$build" --target doc > "$work/doc.log" 2>&1 || { cat "$work/doc.log"; exit 1; }
html="$build/doc/api/html"
test -f "$html/classCZvReport.html"
grep -q 'ZvToSystemTime' "$html/ZvTime_8h.html"
grep -q 'top row first' "$html/classCZvImageDIB.html"

# The same configuration over a copy of the headers with one undocumented function.
cp -r "$src/include/zvreport" "$work/headers"
echo 'ZVREPORT_API int ZvUndocumented(int value);' >> "$work/headers/ZvTime.h"
if { cat "$build/doc/Doxyfile"; echo "INPUT = $work/headers"; echo "OUTPUT_DIRECTORY = $work/api"
     echo "STRIP_FROM_PATH = $work"; } | doxygen - > "$work/undocumented.log" 2>&1; then
  echo "an undocumented public function passed the API reference"; exit 1
fi
grep -q 'ZvUndocumented(int value).*is not documented' "$work/undocumented.log" ||
  { cat "$work/undocumented.log"; exit 1; }
echo "API reference built from include/zvreport: $(ls "$html" | wc -l) files"
