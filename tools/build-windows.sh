#!/usr/bin/env bash
# The Windows release: installs what is missing, builds 7z.exe and Qt for
# Windows into their caches outside the clone when they are not there yet
# (Qt takes about half an hour on two idle cores, once), builds the tree (the
# Linux build makes the demo package; the Windows programs and the window
# come from its mingw-w64 cross build in build/windows), and packs
# build/vostrel-windows.zip and build/vostrel-setup.exe. Prints both paths.
# Arguments go to tools/build.sh (CMake options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
seven_zip="$(bash "$root/tools/build-7z-windows.sh")"
qt="$(bash "$root/tools/build-qt-windows.sh")"
bash "$root/tools/build.sh" -DVOSTREL_BUILD_WINDOWS=ON -DVOSTREL_QT_WINDOWS="$qt" "$@"
bash "$root/tools/pack-windows.sh" "$build/windows/bin" "$build/bin" "$seven_zip" "$build"
