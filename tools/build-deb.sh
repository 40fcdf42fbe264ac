#!/usr/bin/env bash
# Builds the tree as it ships (no test switches or seams, no tests:
# VOSTREL_TEST_HOOKS off) in a folder of its own, build-package/ (or
# $VOSTREL_BUILD_DIR), then the Debian package vostrel_<version>_<arch>.deb
# with CPack into its deb/; prints its path. Arguments go to tools/build.sh
# (CMake options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build-package}"
VOSTREL_BUILD_DIR="$build" bash "$root/tools/build.sh" -DVOSTREL_TEST_HOOKS=OFF "$@"
rm -f "$build"/deb/vostrel_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$build/deb" >/dev/null)
ls "$build"/deb/vostrel_*.deb
