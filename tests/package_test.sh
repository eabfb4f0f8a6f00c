#!/usr/bin/env bash
# The Debian package that CPack makes from this build holds the tool, the library, its
# headers, the CMake and pkg-config files, the systemd unit and the service's configuration
# file (a conffile, where GNUInstallDirs puts SYSCONFDIR); unpacked into a scratch root,
# the tool runs from there with no LD_LIBRARY_PATH. Skipped (77) without the Debian tools.
set -euo pipefail
src="$1"; build="$2"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "no $tool: package not checked"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/zvreport_*.deb)
test "$(dpkg-deb -f "$deb" Package)" = zvreport
dpkg-deb -f "$deb" Depends | grep -q libturbojpeg   # found by dpkg-shlibdeps
dpkg -x "$deb" "$work/root"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
root="$work/root$prefix"
test -x "$root/bin/zvreport"
test -L "$root/$libdir/libzvreport.so"
test -f "$root/$libdir/libzvreport.so.0"
test -f "$root/include/zvreport/ZvReport.h"
test -f "$root/$libdir/cmake/ZvReport/ZvReportConfig.cmake"
test -f "$root/$libdir/pkgconfig/zvreport.pc"
sysconfdir=$(sed -n 's/^CMAKE_INSTALL_SYSCONFDIR:PATH=//p' "$build/CMakeCache.txt")
case "$sysconfdir:$prefix" in
  /*) etc="$sysconfdir" ;;
  *:/ | *:/usr | *:/usr/) etc="/$sysconfdir" ;;
  *:/opt/*) etc="/$sysconfdir$prefix" ;;
  *) etc="$prefix/$sysconfdir" ;;
esac
conf="$etc/zvreport/zvreport.conf"
cmp "$src/dist/zvreport.conf" "$work/root$conf"
dpkg-deb -e "$deb" "$work/control"
grep -qx "$conf" "$work/control/conffiles"
grep -qx "ExecStart=$prefix/bin/zvreport serve --config $conf" \
  "$root/lib/systemd/system/zvreport.service"

# Run from the scratch root: a station written by the packaged tool, read back by it.
cd "$work"
env -u LD_LIBRARY_PATH "$root/bin/zvreport" --version | grep -q '^zvreport '
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config set --name Packaged
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config show | grep -qx "name Packaged"
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config check "$work/root$conf" > /dev/null
echo "package works"
