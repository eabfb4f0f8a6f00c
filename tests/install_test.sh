#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds and runs a host out of tree against
# the installed CMake package, then against pkg-config. The library links no Qt: a host's
# report browser comes from the dialog plugin beside it, and without the plugin the dialog
# call fails and the log names the package to install.
set -euo pipefail
src="$1"; build="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
test -f "$work/prefix/include/zvreport/ZvReport.h"
ls "$work"/prefix/lib*/*/libzvreport.so.1 "$work"/prefix/lib*/libzvreport.so.1 2>/dev/null | grep -q . ||
  ls -R "$work/prefix" | grep -q 'libzvreport.so.1'
cmake -S "$src/tests/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/host.log"
cmake --build "$work/host" >> "$work/host.log"
libdir=$(dirname "$(find "$work/prefix" -name 'libzvreport.so.1' | head -1)")
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/host/sample_host" "$work/archive")
test -s "$(find "$work/archive" -name event.dat | head -1)"
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/host/legacy_host") | grep -q "JPEG bytes"
{ ! readelf -d "$libdir/libzvreport.so.1" | grep -i 'NEEDED.*qt'; }
plugin="$libdir/zvreport/libzvreport-dialogs.so"
if grep -q "^ZVREPORT_UI:BOOL=ON" "$build/CMakeCache.txt"; then
  (cd "$work" && LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen "$work/host/dialog_host" \
    "$work/archive3") | grep -qx "browser opened"
  mv "$plugin" "$work/plugin.so"
fi
opened=$(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/host/dialog_host" || true)
test "$opened" = "no browser" || { echo "the dialog call did not fail without the plugin"; exit 1; }
grep "CZvReportStorage::Dlg_Create: The report browser is not installed (install the zvreport-browser package): $plugin" \
  "$work/host/dialog_host.log" > /dev/null
# The same host through pkg-config.
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++20 "$src/tests/host/host.cpp" -o "$work/pc_host" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zvreport)
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/pc_host" "$work/archive2")
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++20 "$src/tests/host/legacy_host.cpp" \
  -o "$work/pc_legacy_host" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs zvreport)
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/pc_legacy_host") | grep -q "JPEG bytes"

# The installed tool runs without LD_LIBRARY_PATH: what it needs of ours it finds through its
# relative RUNPATH, wherever the prefix lies.
tool="$work/prefix/bin/zvreport"
readelf -d "$tool" | grep -E 'R(UN)?PATH' | grep -qF '[$ORIGIN/../lib'
env -u LD_LIBRARY_PATH ldd "$tool" | { ! grep 'not found'; }
env -u LD_LIBRARY_PATH "$tool" --version | grep -q '^zvreport '
test "$(env -u LD_LIBRARY_PATH "$tool" -C "$work" dates Local --archive archive | wc -l)" -eq 1
# The installed tool finds the installed browser (LIBEXECDIR/zvreport) for its windows.
if grep -q "^ZVREPORT_UI:BOOL=ON" "$build/CMakeCache.txt"; then
  test -x "$work/prefix/libexec/zvreport/zvreport-browser"
  env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$tool" -C "$work" \
    browse --archive archive --screenshot "$work/browser.png" 2> "$work/browse.log" ||
    { cat "$work/browse.log"; exit 1; }
  test -s "$work/browser.png"
fi

# The systemd unit starts the tool as installed here, with the configuration file installed
# beside it (SYSCONFDIR below a prefix of its own), which the tool takes as it is.
unit="$work/prefix/lib/systemd/system/zvreport.service"
conf="$work/prefix/etc/zvreport/zvreport.conf"
cmp "$src/dist/zvreport.conf" "$conf"
grep -qx "ExecStart=$tool serve --config $conf" "$unit"
env -u LD_LIBRARY_PATH "$tool" config check "$conf" > /dev/null
# An operator's edit survives installing again.
echo "max-days = 30" >> "$conf"
cmake --install "$build" --prefix "$work/prefix" > "$work/install2.log"
grep -q "Keeping: $conf" "$work/install2.log"
grep -qx "max-days = 30" "$conf"
grep -qx "WorkingDirectory=/var/lib/zvreport" "$unit"
grep -qx "StateDirectory=zvreport zvreport/archive" "$unit"
if command -v systemd-analyze > /dev/null; then
  # verify reports a bad setting on its output and still exits 0: any output fails.
  systemd-analyze verify "$unit" > "$work/verify.log" 2>&1 || true
  if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; exit 1; fi
  # The sandboxing keeps the unit's exposure low: systemd rates it 2.5 or lower.
  systemd-analyze security --offline=yes --no-pager "$unit" > "$work/security.log" 2>&1 || true
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
  test -n "$score" || { cat "$work/security.log"; exit 1; }
  awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || { grep -v '✓' "$work/security.log"; exit 1; }
else
  echo "systemd-analyze missing: unit not verified"
fi
echo "installed package works"
