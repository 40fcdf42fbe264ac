#!/usr/bin/env bash
# The Windows release: installs what is missing, builds 7z.exe and Qt for
# Windows into their caches outside the clone when they are not there yet
# (Qt takes about half an hour on two idle cores, once), builds the tree (the
# Linux build makes the demo package; the Windows programs and the window
# come from its mingw-w64 cross build in build-package/windows), and packs
# build-package/vostrel-windows.zip and build-package/vostrel-setup.exe.
# Prints both paths. The build is the shipped one, in a folder of its own
# (or $VOSTREL_BUILD_DIR): no test switches or seams, no tests
# (VOSTREL_TEST_HOOKS off). Arguments go to tools/build.sh (CMake options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build-package}"
export VOSTREL_BUILD_DIR="$build"
bash "$root/tools/install-deps.sh"
seven_zip="$(bash "$root/tools/build-7z-windows.sh")"
qt="$(bash "$root/tools/build-qt-windows.sh")"
bash "$root/tools/build.sh" -DVOSTREL_BUILD_WINDOWS=ON -DVOSTREL_TEST_HOOKS=OFF -DVOSTREL_QT_WINDOWS="$qt" "$@"
bash "$root/tools/pack-windows.sh" "$build/windows/bin" "$build/bin" "$seven_zip" "$build"
