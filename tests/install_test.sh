#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds and runs a host out of tree against
# the installed CMake package, then against pkg-config.
set -euo pipefail
src="$1"; build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
test -f "$work/prefix/include/zvreport/ZvReport.h"
ls "$work"/prefix/lib*/*/libzvreport.so.0 "$work"/prefix/lib*/libzvreport.so.0 2>/dev/null | grep -q . ||
  ls -R "$work/prefix" | grep -q 'libzvreport.so.0'
cmake -S "$src/tests/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/host.log"
cmake --build "$work/host" >> "$work/host.log"
libdir=$(dirname "$(find "$work/prefix" -name 'libzvreport.so.0' | head -1)")
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/host/sample_host" "$work/archive")
test -s "$(find "$work/archive" -name event.dat | head -1)"
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/host/legacy_host") | grep -q "JPEG bytes"
# The same host through pkg-config.
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++20 "$src/tests/host/host.cpp" -o "$work/pc_host" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zvreport)
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/pc_host" "$work/archive2")
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++20 "$src/tests/host/legacy_host.cpp" \
  -o "$work/pc_legacy_host" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zvreport)
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/pc_legacy_host") | grep -q "JPEG bytes"
echo "installed package works"
