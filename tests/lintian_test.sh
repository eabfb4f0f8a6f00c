#!/usr/bin/env bash
# Debian's package checker on every package CPack makes from this build: no errors, and no
# warning but those doc/packages.md lists with its reason (its table of kept warnings).
# Skipped (77) without lintian or the Debian packaging tools, and in a build whose prefix is
# not /usr (the Release build's is).
set -euo pipefail
src="$1"; build="$2"
for tool in lintian cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" > /dev/null || { echo "SKIP: no $tool (Debian package $tool): packages not checked"; exit 77; }
done
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "$prefix" != /usr ]; then
  echo "SKIP: this build's packages install under $prefix, not /usr (the Release build checks them)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
# lintian exits non-zero on errors; its report is what is judged here.
lintian --tag-display-limit 0 "$work"/out/*.deb > "$work/lintian.txt" 2>&1 || true
grep -v "running with root privileges" "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then
  echo "lintian reports errors"; exit 1
fi
# The kept warnings: "| `tag` | package | reason |" rows of doc/packages.md.
sed -n 's/^| `\([a-z0-9-]*\)` | \([a-z0-9 ,-]*\) |.*/\1/p' "$src/doc/packages.md" | sort -u > "$work/kept"
test -s "$work/kept" || { echo "doc/packages.md lists no kept warnings"; exit 1; }
sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u > "$work/warned"
unlisted=$(comm -23 "$work/warned" "$work/kept")
if [ -n "$unlisted" ]; then
  echo "lintian warnings not listed in doc/packages.md: $unlisted"; exit 1
fi
echo "lintian: no errors; warnings kept: $(paste -sd ' ' "$work/warned")"
