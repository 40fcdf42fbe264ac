#!/usr/bin/env bash
# Debian has no Qt built for Windows, so the window cannot be linked for it
# here. Its Windows-only code (the WM_DEVICECHANGE hook, the branches that
# Linux leaves out, the device watch of other systems) is compiled for
# Windows with mingw-w64 against Debian's Qt headers, as far as the syntax
# check goes.
#   window_syntax_test.sh SOURCE_DIR
set -euo pipefail
src=$1
qt=/usr/include/x86_64-linux-gnu/qt5
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/lib/qt5/bin/uic "$src/resources/qzqvzere.ui" -o "$work/ui_qzqvzere.h"
mapfile -t files < <(cd "$src" && grep -l 'Q_OS_WIN\|Q_OS_LINUX\|_WIN32' app/*.cpp; echo app/device_watch_none.cpp)
[ ${#files[@]} -gt 1 ] || { echo "FAIL: no Windows code paths found in app/" >&2; exit 1; }
status=0
for f in "${files[@]}"; do
  echo "checking $f"
  x86_64-w64-mingw32-g++-posix -std=c++17 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE \
    -I"$src" -I"$work" -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" \
    -isystem "$qt/QtWidgets" -isystem "$qt/QtNetwork" "$src/$f" || status=1
done
exit $status
