#!/usr/bin/env bash
# Takes the pictures of the window in docs/ on a 1280x900 screen, at 100 %
# and at 150 % text scale (Xft.dpi 144; files ending in "-150"): page 1 with
# the stick list open and the chosen entry's full name in its tooltip (two
# virtual sticks of 8 GiB each: one NTFS partition at 1 MiB, which allows the
# lossless make, and a blank one), the catalogue, the tutorials in one row,
# a failed make's box with its details, the offer after a failed lossless
# make and what cancelling it says, and the feedback page after its picture
# could not be uploaded. The window is filled from the reference service on
# a free loopback port; the failures are scripted.
#   bash tools/screenshot.sh [OUTDIR]
# Needs: xvfb, x11-utils (xprop), fonts-wqy-microhei, qttranslations5-l10n,
# ntfs-3g (mkntfs), fdisk (sfdisk), python3; root for the loop devices.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/docs}")"

work="$(mktemp -d /tmp/vostrel-shot.XXXXXX)"
xvfb_pid=""
service_pid=""
part_loop=""

cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  [ -n "$part_loop" ] && losetup -d "$part_loop" 2>/dev/null || true
  # Whatever still holds our own images (the window's virtual sticks).
  for image in "$work"/*.img; do
    for dev in $(losetup -j "$image" -O NAME -n 2>/dev/null); do losetup -d "$dev" || true; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vostrel-window-shots -j2

# The sticks, sparse: 8 GiB with one NTFS partition from 1 MiB to the end, and 8 GiB blank.
truncate -s 8G "$work/data.img"
truncate -s 8G "$work/blank.img"
echo 'start=2048, type=7' | sfdisk -q "$work/data.img"
start_bytes=$((2048 * 512))
size_bytes=$(( $(stat -c %s "$work/data.img") - start_bytes ))
part_loop="$(losetup -f --show -o "$start_bytes" --sizelimit "$size_bytes" "$work/data.img")"
mkntfs -Q -F -q --partition-start 2048 --sectors-per-track 63 --heads 255 "$part_loop" >/dev/null
losetup -d "$part_loop"
part_loop=""

python3 "$root/tests/refservice/refservice.py" --port 0 >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 50); do grep -q '^PORT ' "$work/service.out" && break; sleep 0.1; done
port="$(awk '/^PORT /{print $2}' "$work/service.out")"
[ -n "$port" ] || { cat "$work/service.out" >&2; echo "the reference service did not start" >&2; exit 1; }
# Three tutorials: one row of cards.
python3 - "$port" "$root/tests/refservice/data/jclist.json" <<'PY'
import json, sys, urllib.request
port, path = sys.argv[1], sys.argv[2]
data = json.load(open(path, encoding="utf-8"))
data["list"] = data["list"][:3]
rule = {"path": "/soft/uboot/v1/jclist/", "body": data}
urllib.request.urlopen(urllib.request.Request(
    f"http://127.0.0.1:{port}/__control", data=json.dumps(rule).encode(), method="POST")).read()
PY

mkdir -p "$out"
for scale in 100 150; do
  dpi=$((96 * scale / 100))
  # A display number of our own: others may run Xvfb on this machine too.
  display=$((200 + RANDOM % 700))
  while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x900x24 -dpi "$dpi" -wr -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done
  # The desktop's text scale, as a desktop session sets it; the window
  # scales by it (the screen's own dpi is only near it: 1280 pixels are no
  # whole number of millimetres).
  DISPLAY=":$display" xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
  suffix=""
  [ "$scale" = 100 ] || suffix="-$scale"
  mkdir -p "$work/run$scale"
  # The cache folder goes into the scratch directory.
  (cd "$work/run$scale" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    "$build/bin/vostrel-window-shots" "$port" "$out" "$suffix" "$work/data.img" "$work/blank.img")
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
