#!/usr/bin/env bash
# Redraws the window's images into resources/image/ (they are committed).
#   bash resources/draw-images.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VOSTREL_BUILD_DIR:-$root/build}}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vostrel-draw-images -j2
QT_QPA_PLATFORM=offscreen "$build/bin/vostrel-draw-images" "$root/resources/image"
ls "$root/resources/image"
