#!/usr/bin/env bash
# The Debian packages CPack makes from this build: libzvreport1 (the library), libzvreport-dev
# (headers, CMake and pkg-config files), zvreport (the headless tool, its man page, bash
# completion, systemd unit, conffile and maintainer scripts) and zvreport-browser (the Qt
# browser and the library's dialog plugin), each with its copyright and changelog.gz.
# Neither zvreport nor libzvreport1 depends on or links Qt, nor does what installing the two
# pulls in (their Depends resolved by apt-cache). The man page holds every command
# the tool's help lists. Unpacked into a scratch root, the tool runs from there with no
# LD_LIBRARY_PATH. Skipped (77) without the Debian tools.
set -euo pipefail
src="$1"; build="$2"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "no $tool: package not checked"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
ui=$(grep -q "^ZVREPORT_UI:BOOL=ON" "$build/CMakeCache.txt" && echo yes || echo no)
packages=(libzvreport1 libzvreport-dev zvreport)
[ "$ui" = yes ] && packages+=(zvreport-browser)
test "$(ls "$work"/out/*.deb | wc -l)" -eq "${#packages[@]}"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
root="$work/root$prefix"
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$(ls "$work"/out/"$p"_"$version"_*.deb)
  test "$(dpkg-deb -f "${deb[$p]}" Package)" = "$p"
  dpkg-deb -x "${deb[$p]}" "$work/root"
  dpkg-deb -e "${deb[$p]}" "$work/control-$p"
  dpkg-deb -c "${deb[$p]}" | sed 's/.* \.\//\//; s/ -> .*//' > "$work/contents-$p"
  # Every package: a DEP-5 copyright and a Debian changelog of this version, gzip -9n.
  grep -qx "$prefix/share/doc/$p/copyright" "$work/contents-$p"
  grep -qx "$prefix/share/doc/$p/changelog.gz" "$work/contents-$p"
  head -1 "$root/share/doc/$p/copyright" |
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  zcat "$root/share/doc/$p/changelog.gz" | head -1 | grep -q "^zvreport ($version) "
done

# Dependencies: found by dpkg-shlibdeps; Qt only for the browser.
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
for p in libzvreport1 zvreport; do
  depends "$p" | grep -q libturbojpeg
  if depends "$p" | grep -i qt; then echo "$p depends on Qt"; exit 1; fi
done
depends libzvreport-dev | grep -qF "libzvreport1 (= $version)"
# What `apt-get install --no-install-recommends` of the two pulls in, as this machine's package
# lists resolve it: the whole closure of their Depends holds no Qt (as that of Qt Widgets does).
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2> /dev/null | grep -v '^ ' | sort -u
}
if command -v apt-cache > /dev/null && closure libqt6widgets6 | grep -q libqt6core6; then
  pulled=$(closure $( (depends zvreport; depends libzvreport1) | tr ',' '\n' | sed 's/(.*//; s/|.*//'))
  test "$(echo "$pulled" | wc -l)" -ge 5
  if echo "$pulled" | grep -i qt; then echo "installing zvreport and libzvreport1 pulls in Qt"; exit 1; fi
fi
[ "$ui" = no ] || depends zvreport-browser | grep -q libqt6widgets6

in_package() { grep -qx "$2" "$work/contents-$1" || { echo "$1 lacks $2"; exit 1; }; }
in_package zvreport "$prefix/bin/zvreport"
in_package libzvreport1 "$prefix/$libdir/libzvreport.so.1"
in_package libzvreport-dev "$prefix/$libdir/libzvreport.so"
in_package libzvreport-dev "$prefix/include/zvreport/ZvReport.h"
in_package libzvreport-dev "$prefix/$libdir/cmake/ZvReport/ZvReportConfig.cmake"
in_package libzvreport-dev "$prefix/$libdir/pkgconfig/zvreport.pc"
# The API reference, where this build installs one (the Doxygen target `doc`).
if grep -rqs "share/doc/libzvreport-dev/html" "$build/cmake_install.cmake" "$build"/*/cmake_install.cmake; then
  in_package libzvreport-dev "$prefix/share/doc/libzvreport-dev/html/index.html"
fi
test -x "$root/bin/zvreport"
test -L "$root/$libdir/libzvreport.so"
test -f "$root/$libdir/libzvreport.so.1"
# The binaries of the headless packages need no Qt library.
for binary in "$root/bin/zvreport" "$root/$libdir/libzvreport.so.1"; do
  if readelf -d "$binary" | grep -i 'NEEDED.*qt'; then echo "$binary links Qt"; exit 1; fi
done
if [ "$ui" = yes ]; then
  in_package zvreport-browser "$prefix/$libdir/zvreport/libzvreport-dialogs.so"
  in_package zvreport-browser "$prefix/libexec/zvreport/zvreport-browser"
  readelf -d "$root/$libdir/zvreport/libzvreport-dialogs.so" | grep -q 'NEEDED.*libQt6Widgets'
fi

# The library: its shlibs and the ldconfig trigger.
grep -qx "libzvreport 1 libzvreport1 (>= $version)" "$work/control-libzvreport1/shlibs"
grep -qx "activate-noawait ldconfig" "$work/control-libzvreport1/triggers"

# The tool: the conffile, the unit, the maintainer scripts, the man page and the completion.
sysconfdir=$(sed -n 's/^CMAKE_INSTALL_SYSCONFDIR:PATH=//p' "$build/CMakeCache.txt")
case "$sysconfdir:$prefix" in
  /*) etc="$sysconfdir" ;;
  *:/ | *:/usr | *:/usr/) etc="/$sysconfdir" ;;
  *:/opt/*) etc="/$sysconfdir$prefix" ;;
  *) etc="$prefix/$sysconfdir" ;;
esac
conf="$etc/zvreport/zvreport.conf"
cmp "$src/dist/zvreport.conf" "$work/root$conf"
grep -qx "$conf" "$work/control-zvreport/conffiles"
grep -qx "ExecStart=$prefix/bin/zvreport serve --config $conf" \
  "$root/lib/systemd/system/zvreport.service"
for script in postinst prerm postrm; do
  test -x "$work/control-zvreport/$script"
  cmp "$src/dist/debian/zvreport.$script" "$work/control-zvreport/$script"
done
in_package zvreport "$prefix/share/bash-completion/completions/zvreport"
grep -q "^complete -F _zvreport zvreport$" "$root/share/bash-completion/completions/zvreport"
man="$work/zvreport.1"
zcat "$root/share/man/man1/zvreport.1.gz" > "$man"
# Every command and every config subcommand the help lists has its section.
commands() { "$build/tools/zvreport/zvreport" "$@" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'; }
listed=0
for command in $(commands); do
  grep -qx ".SS \"$command\"" "$man" || { echo "zvreport(1) lacks $command"; exit 1; }
  listed=$((listed + 1))
done
for command in $(commands config); do
  grep -qx ".SS \"config $command\"" "$man" || { echo "zvreport(1) lacks config $command"; exit 1; }
done
test "$listed" -ge 15
grep -q '^\\fB\\-\\-archive\\fR \\fITEXT\\fR$' "$man"

# Run from the scratch root: a station written by the packaged tool, read back by it.
cd "$work"
env -u LD_LIBRARY_PATH "$root/bin/zvreport" --version | grep -q '^zvreport '
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config set --name Packaged
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config show | grep -qx "name Packaged"
env -u LD_LIBRARY_PATH "$root/bin/zvreport" config check "$work/root$conf" > /dev/null
echo "packages work: ${packages[*]}"
