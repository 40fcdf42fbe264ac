#!/usr/bin/env bash
# Installs what is missing, builds (the Linux build makes the demo package,
# the Windows programs come from its mingw-w64 cross build in build/windows),
# and packs build/vostrel-windows.zip: the programs, the demo package, the
# icons and res/, and a short README. Prints the zip's path.
# Arguments go to tools/build.sh (CMake options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh" -DVOSTREL_BUILD_WINDOWS=ON "$@"

stage="$build/vostrel-windows"
rm -rf "$stage" "$build/vostrel-windows.zip"
mkdir -p "$stage"
cp "$build/windows/bin/vostrel-cli.exe" "$build/windows/bin/vostrel-pack.exe" \
   "$build/windows/bin/ZQV.dll" "$stage/"
# The build keeps their debug information; the zip does without.
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage/ZQV.dll"
cp "$build/bin/ZQV" "$build/bin/zqvu.ico" "$stage/"
cp -r "$build/bin/res" "$stage/res"
cat > "$stage/README.txt" <<'TEXT'
Vostrel U盘启动 for Windows (64-bit, Windows 7 and later)

vostrel-cli.exe   lists sticks, makes and resets them (run as administrator):
                    vostrel-cli.exe list
                    vostrel-cli.exe make --disk N
                    vostrel-cli.exe reset --disk N
                  A stick image instead of a stick: --stick-image FILE
                  (.vhd/.vhdx attach as disks; other images are used as files).
vostrel-pack.exe  builds and lists package files.
ZQV               the demo package; ZQV.dll the formatting tool of the
                  Windows XP path; zqvu.ico and res\ go onto made sticks.
The make unpacks the WinPE boot files with 7-Zip: put 7z.exe (and 7z.dll)
from 7-Zip beside vostrel-cli.exe.
The window needs a Qt 5.15 build on Windows: see docs/windows.md.
TEXT
# Line ends Windows' Notepad shows.
sed -i 's/$/\r/' "$stage/README.txt"
(cd "$build" && cmake -E tar cf vostrel-windows.zip --format=zip vostrel-windows)
echo "$build/vostrel-windows.zip"
