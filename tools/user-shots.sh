#!/usr/bin/env bash
# Takes the pictures of the window as a user meets it into docs/shots/, on
# screens of 1280x900 and 1024x768 at 100 % and 150 % text scale (Xft.dpi
# 96 and 144): window-{main,progress,no-rights,write-protected,
# lossless-question}-WxH-SCALE.png. Two virtual sticks of 8 GiB: one NTFS
# partition at 1 MiB (the lossless make) and a blank one.
#   bash tools/user-shots.sh [OUTDIR]
# Needs: xvfb, x11-utils (xprop), fonts-wqy-microhei, ntfs-3g (mkntfs),
# fdisk (sfdisk); root for the loop devices.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/docs/shots}")"

work="$(mktemp -d /tmp/vostrel-user-shot.XXXXXX)"
xvfb_pid=""
part_loop=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  [ -n "$part_loop" ] && losetup -d "$part_loop" 2>/dev/null || true
  for image in "$work"/*.img; do
    for dev in $(losetup -j "$image" -O NAME -n 2>/dev/null); do losetup -d "$dev" || true; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target vostrel-user-shots -j2

truncate -s 8G "$work/data.img"
truncate -s 8G "$work/blank.img"
echo 'start=2048, type=7' | sfdisk -q "$work/data.img"
start_bytes=$((2048 * 512))
size_bytes=$(( $(stat -c %s "$work/data.img") - start_bytes ))
part_loop="$(losetup -f --show -o "$start_bytes" --sizelimit "$size_bytes" "$work/data.img")"
mkntfs -Q -F -q -L DATA --partition-start 2048 --sectors-per-track 63 --heads 255 "$part_loop" >/dev/null
losetup -d "$part_loop"
part_loop=""

mkdir -p "$out"
for screen in 1280x900 1024x768; do
  for scale in 100 150; do
    dpi=$((96 * scale / 100))
    display=$((200 + RANDOM % 700))
    while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${screen}x24" -dpi "$dpi" -wr -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done
    DISPLAY=":$display" xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
    mkdir -p "$work/run"
    (cd "$work/run" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
      "$build/bin/vostrel-user-shots" "$out" "$screen-$scale" "$work/data.img" "$work/blank.img")
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
done
