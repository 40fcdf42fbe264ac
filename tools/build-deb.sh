#!/usr/bin/env bash
# Builds the tree, then the Debian package vostrel_<version>_<arch>.deb with
# CPack into build/deb/ (or $VOSTREL_BUILD_DIR/deb); prints its path.
# Arguments go to tools/build.sh (CMake options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" "$@"
rm -f "$build"/deb/vostrel_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$build/deb" >/dev/null)
ls "$build"/deb/vostrel_*.deb
