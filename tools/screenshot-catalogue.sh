#!/usr/bin/env bash
# Takes docs/screenshot-catalogue.png: the catalogue page of the window on a
# virtual X display, filled from the reference service on a free loopback port.
#   bash tools/screenshot-catalogue.sh [OUTPUT.png]
# Needs: xvfb, fonts-wqy-microhei, python3.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/docs/screenshot-catalogue.png}")"

work="$(mktemp -d /tmp/vostrel-catalogue-shot.XXXXXX)"
xvfb_pid=""
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vostrel-catalogue-shot -j2

python3 "$root/tools/refservice/refservice.py" --port 0 >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 50); do grep -q '^PORT ' "$work/service.out" && break; sleep 0.1; done
port="$(awk '/^PORT /{print $2}' "$work/service.out")"
[ -n "$port" ] || { cat "$work/service.out" >&2; echo "the reference service did not start" >&2; exit 1; }

# A free display number; the screen is exactly the window's size.
display=90
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 881x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done

mkdir -p "$(dirname "$out")"
# The cache folder goes into the scratch directory.
(cd "$work" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$build/bin/vostrel-catalogue-shot" "$port" "$out")
echo "$out"
