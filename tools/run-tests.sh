#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/install-deps.sh"
# Qt for Windows takes half an hour to build: only when asked. Without it
# the window's Windows tests are left out, and this says so.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if [ "${VOSTREL_BUILD_QT_WINDOWS:-}" = 1 ]; then
    bash "$root/tools/build-qt-windows.sh" >/dev/null
  elif ! qt_dir="$(bash "$root/tools/build-qt-windows.sh" --print-dir)"; then
    echo "No Qt for Windows at $qt_dir: the Windows window's tests are skipped (VOSTREL_BUILD_QT_WINDOWS=1 builds it, about half an hour)"
  fi
fi
bash "$root/tools/build.sh"
cd "${VOSTREL_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j2 --timeout 1200
