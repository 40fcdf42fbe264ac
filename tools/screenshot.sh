#!/usr/bin/env bash
# Takes docs/screenshot-main.png: the window on a virtual X display, with a
# virtual stick (one NTFS partition labelled DATA at 1 MiB) in its list and
# the start-page tips from the reference service (started on the port the
# build points at, when that port is free).
#   bash tools/screenshot.sh [OUTPUT.png]
# Needs: xvfb, fonts-wqy-microhei, ntfs-3g (mkntfs), fdisk (sfdisk), python3;
# root for the loop device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
out="${1:-$root/docs/screenshot-main.png}"

work="$(mktemp -d /tmp/vostrel-shot.XXXXXX)"
image="$work/stick.img"
xvfb_pid=""
app_pid=""
service_pid=""
part_loop=""

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  [ -n "$part_loop" ] && losetup -d "$part_loop" 2>/dev/null || true
  # Whatever still holds our own image (the window's virtual stick).
  for dev in $(losetup -j "$image" -O NAME -n 2>/dev/null); do losetup -d "$dev" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vostrel -j2

# The stick: 16 GiB, sparse, one NTFS partition from 1 MiB to the end.
truncate -s 16G "$image"
echo 'start=2048, type=7' | sfdisk -q "$image"
start_bytes=$((2048 * 512))
size_bytes=$(( $(stat -c %s "$image") - start_bytes ))
part_loop="$(losetup -f --show -o "$start_bytes" --sizelimit "$size_bytes" "$image")"
mkntfs -Q -F -q -L DATA --partition-start 2048 --sectors-per-track 63 --heads 255 "$part_loop" >/dev/null
losetup -d "$part_loop"
part_loop=""

# The service the window asks for its tips.
port="$(sed -n 's/^VOSTREL_SERVICE_PORT:STRING=//p' "$build/CMakeCache.txt")"
if [ -n "$port" ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  python3 "$root/tools/refservice/refservice.py" --port "$port" >"$work/service.out" 2>&1 &
  service_pid=$!
  for _ in $(seq 50); do grep -q '^PORT ' "$work/service.out" && break; sleep 0.1; done
fi

# A grabber of the X root window, made with the toolkit the window uses. The
# root is white; the picture is cut to what is not (the window and its border).
cat >"$work/grab.cpp" <<'EOF'
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  QRect box;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) box |= QRect(x, y, 1, 1);
  return !box.isEmpty() && shot.copy(box).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
EOF
# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -O1 "$work/grab.cpp" -o "$work/grab" $(pkg-config --cflags --libs Qt5Gui)

# A free display number; a white screen somewhat larger than the window.
display=90
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1000x700x24 -wr -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done

export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
(cd "$work" && exec "$build/bin/vostrel" --stick-image "$image") >"$work/app.log" 2>&1 &
app_pid=$!
# Long enough for the window, its listing and the replies of a local service.
sleep 5
kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; echo "the window did not start" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
"$work/grab" "$out"
echo "$out"
