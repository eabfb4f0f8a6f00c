#!/usr/bin/env bash
# A power cut under a recording host, simulated on a small ext4 image: the host records into
# the loop-mounted image with a sync interval of 500 ms, is killed, and the image file is
# copied at once, without a sync: the copy holds what the file system had written to its
# device, as a disk does when the power goes. After e2fsck, the copy mounted read-only holds
# every event acknowledged more than the interval and a margin before the cut, every picture a
# surviving event lists is a whole JPEG and no record is torn. What was lost is printed.
# Root, loop devices, mkfs.ext4 and e2fsck needed (else skipped).
set -euo pipefail
src="$1"; build="$2"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root"
for tool in mkfs.ext4 e2fsck mount umount losetup; do
  command -v "$tool" > /dev/null || skip "no $tool"
done
interval=500   # ms between the library's syncs
margin=1500    # ms the sync after an acknowledgement may take to start and end
record=4       # seconds of recording before the cut, at least
# Dirty pages older than this are written back by the kernel itself (and the file system's
# own commits come every 600 s): the recording must end well before.
expire=$(cat /proc/sys/vm/dirty_expire_centisecs)
[ "$expire" -ge $(((record + 10) * 100)) ] ||
  skip "the kernel writes back after $((expire / 100)) s (vm.dirty_expire_centisecs)"

source "$src/tests/support/script_start.sh"
source "$src/tests/support/crash_start.sh"
mkdir live copy
# The mounts go before the scratch folder, on every way out.
unmount_all() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for m in "$work/live" "$work/copy"; do
    ! mountpoint -q "$m" || umount -l "$m" || true
  done
  cleanup
}
trap unmount_all EXIT
trap 'exit 1' INT TERM HUP

truncate -s 64M live.img
mkfs.ext4 -q -F live.img
mount -o loop,commit=600 live.img live 2> mount.err || skip "cannot loop-mount: $(cat mount.err)"
mkdir live/archive
sync -f live/archive   # the empty archive is there before the recording starts

start_host live/archive 1 --sync-interval "$interval" --pace 10
head -1 run1.out
sleep "$record.$(printf '%03d' $((RANDOM % 1000)))"
kill_host 1
cut_ms=$(date +%s%3N)
cp --sparse=always live.img cut.img   # what the device holds at the cut
umount -l live

status=0; e2fsck -fy cut.img > fsck.txt 2>&1 || status=$?
[ "$status" -lt 4 ] || { cat fsck.txt; fail "e2fsck could not repair the image (exit $status)"; }
mount -o loop,ro cut.img copy
"$python" "$check" "$zv" copy/archive acks.txt "$(head -1 acks.txt | cut -d' ' -f3)" \
  --cut "$cut_ms" --window $((interval + margin)) > check.txt || { cat check.txt; fail "after the power cut"; }
echo "power cut: $(cat check.txt)"
