#!/usr/bin/env bash
# The zvreport package's maintainer scripts (dist/debian/), run with deb-systemd-helper,
# deb-systemd-invoke and systemctl replaced by stubs that record their calls: what install,
# upgrade, removal and purge ask of systemd, that an upgrade neither stops nor disables the
# service, and that nothing ever deletes the station's folder. systemd's own steps
# (daemon-reload, stop, restart) run only where systemd runs, so they are expected only when
# this machine has /run/systemd/system.
set -euo pipefail
src="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for stub in deb-systemd-helper deb-systemd-invoke systemctl rm; do
  cat > "$work/bin/$stub" <<STUB
#!/bin/sh
echo "$stub \$*" >> "$work/calls"
case "$stub \$1" in
  "deb-systemd-helper debian-installed" | "deb-systemd-helper --quiet") exit \${ZV_WAS:-1} ;;
esac
exit 0
STUB
  chmod +x "$work/bin/$stub"
done
systemd=no
[ -d /run/systemd/system ] && systemd=yes

# run SCRIPT ARGS... : the calls it makes, one per line.
run() {
  local script="$1"; shift
  : > "$work/calls"
  PATH="$work/bin:$PATH" sh "$src/dist/debian/zvreport.$script" "$@" 2> "$work/stderr"
  cat "$work/calls"
}
expect() {
  local name="$1" got="$2" want="$3"
  [ "$got" = "$want" ] || { printf '%s:\n got: %s\nwant: %s\n' "$name" "$got" "$want"; exit 1; }
}
reload=""; [ $systemd = yes ] && reload="systemctl --system daemon-reload"
lines() { printf '%s\n' "$@" | sed '/^$/d'; }

# Fresh install: the state is recorded, the service is not enabled.
expect "install" "$(run postinst configure)" \
  "$(lines "deb-systemd-helper debian-installed zvreport.service" \
    "deb-systemd-helper update-state zvreport.service" "$reload")"
# Upgrade of an enabled service: enabled again and, where systemd runs, restarted if running.
restart=""; [ $systemd = yes ] && restart="deb-systemd-invoke try-restart zvreport.service"
expect "upgrade" "$(ZV_WAS=0 run postinst configure 0.0.9)" \
  "$(lines "deb-systemd-helper debian-installed zvreport.service" \
    "deb-systemd-helper --quiet was-enabled zvreport.service" \
    "deb-systemd-helper enable zvreport.service" \
    "deb-systemd-helper update-state zvreport.service" "$reload" "$restart")"
# An upgrade's prerm and postrm leave the service alone.
expect "prerm upgrade" "$(run prerm upgrade 0.2.0)" ""
expect "postrm upgrade" "$(run postrm upgrade 0.2.0)" ""
# Removal: stopped where systemd runs, disabled, units reloaded.
stop=""; [ $systemd = yes ] && stop="deb-systemd-invoke stop zvreport.service"
expect "prerm remove" "$(run prerm remove)" \
  "$(lines "$stop" "deb-systemd-helper disable zvreport.service")"
expect "postrm remove" "$(run postrm remove)" "$(lines "$reload")"
# Purge drops the unit's state only; the station's folder is never touched.
expect "postrm purge" "$(run postrm purge)" "deb-systemd-helper purge zvreport.service"
for script in postinst prerm postrm; do
  if grep -nE '(^|[^#]*\s)(rm|rmdir|deluser|userdel)\s' "$src/dist/debian/zvreport.$script"; then
    echo "zvreport.$script deletes something"; exit 1
  fi
done
# Without the helpers (a root without init-system-helpers) every script still succeeds.
for call in "postinst configure" "prerm remove" "postrm remove" "postrm purge"; do
  set -- $call
  PATH="/nonexistent:/usr/bin/false-only" /bin/sh "$src/dist/debian/zvreport.$1" "$2" ||
    { echo "zvreport.$call fails without the helpers"; exit 1; }
done
echo "maintainer scripts behave"
