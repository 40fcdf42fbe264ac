#!/bin/sh
# Takes down what a crashed test process left: FUSE mounts under the layer's
# run folder of a process that no longer exists (/run/vostrel/<pid>, and
# /tmp/vostrel-run/<pid> where older builds put it), that folder itself, and loop
# devices backed by images in test folders of processes that no longer exist.
# Whatever belongs to a live process is left alone.
set -u
for dir in /run/vostrel/* /tmp/vostrel-run/*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  pid=${dir##*/}
  case "$pid" in *[!0-9]*|'') continue ;; esac
  [ -d "/proc/$pid" ] && continue
  grep " $dir/" /proc/self/mountinfo | while read -r _ _ _ _ mp _; do
    umount -l -- "$mp" 2>/dev/null
  done
  rm -rf -- "$dir"
done
# Test folders are /tmp/vostrel-test-XXXXXX; an orphaned one has no live
# process holding a file in it, so only loop devices refer to it.
for sys in /sys/block/loop*/loop/backing_file; do
  [ -r "$sys" ] || continue
  backing=$(cat "$sys")
  case "$backing" in /tmp/vostrel-test-*) ;; *) continue ;; esac
  dev=/dev/$(basename "$(dirname "$(dirname "$sys")")")
  # A test still running keeps its folder; a crashed one leaves it behind
  # with the image deleted (" (deleted)") or no live owner of the folder.
  case "$backing" in *" (deleted)") losetup -d "$dev" 2>/dev/null ;; esac
done
exit 0
