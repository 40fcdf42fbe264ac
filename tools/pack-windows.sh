#!/usr/bin/env bash
# Packs the Windows release from a build: vostrel-windows.zip (a folder to
# unpack anywhere) and vostrel-setup.exe (the installer,
# packaging/windows/vostrel.nsi). Prints the two paths.
#   pack-windows.sh WINDOWS_BIN LINUX_BIN SEVEN_ZIP_DIR OUT_DIR [WINDOW_EXE]
# WINDOWS_BIN: the cross build's programs; LINUX_BIN: the Linux build's
# folder beside its programs (the demo package ZQV, zqvu.ico, res/);
# SEVEN_ZIP_DIR: tools/build-7z-windows.sh's folder; WINDOW_EXE: the window,
# by default WINDOWS_BIN/vostrel.exe (tests give a stand-in). A window built
# with Qt comes with Qt's DLLs and plugins beside it (WINDOWS_BIN), which go
# into the packs; the notices then name Qt from its cache
# ($VOSTREL_QT_WINDOWS, else tools/build-qt-windows.sh's folder).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 WINDOWS_BIN LINUX_BIN SEVEN_ZIP_DIR OUT_DIR [WINDOW_EXE]" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows_bin=$1 linux_bin=$2 seven_zip=$3 out=$4
window="${5:-$windows_bin/vostrel.exe}"
version="$(sed -n 's/^project(Vostrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

for f in "$window" "$windows_bin/vostrel-cli.exe" "$windows_bin/vostrel-pack.exe" "$windows_bin/ZQV.dll" \
         "$linux_bin/ZQV" "$linux_bin/zqvu.ico" "$seven_zip/7z.exe"; do
  [ -f "$f" ] || { echo "pack-windows: $f is missing" >&2; exit 1; }
done

stage="$out/vostrel-windows"
setup_stage="$out/vostrel-setup"
rm -rf "$stage" "$setup_stage" "$out/vostrel-windows.zip" "$out/vostrel-setup.exe"
mkdir -p "$stage"
cp "$window" "$stage/vostrel.exe"
cp "$windows_bin/vostrel-cli.exe" "$windows_bin/vostrel-pack.exe" "$windows_bin/ZQV.dll" "$stage/"
# Qt as DLLs beside the window, replaceable by the user (LGPLv3).
notices_qt=()
if [ -f "$(dirname "$window")/Qt5Core.dll" ]; then
  window_dir="$(dirname "$window")"
  cp "$window_dir"/Qt5Core.dll "$window_dir"/Qt5Gui.dll "$window_dir"/Qt5Widgets.dll "$window_dir"/Qt5Network.dll "$stage/"
  cp -r "$window_dir/plugins" "$stage/plugins"
  qt="${VOSTREL_QT_WINDOWS:-$(bash "$root/tools/build-qt-windows.sh" --print-dir)}"
  notices_qt=(--qt "$qt")
fi
# The build keeps their debug information; the release does without.
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll
[ ! -d "$stage/plugins" ] || find "$stage/plugins" -name '*.dll' -exec x86_64-w64-mingw32-strip {} +
cp "$linux_bin/ZQV" "$linux_bin/zqvu.ico" "$stage/"
cp -r "$linux_bin/res" "$stage/res"
# Qt's own Chinese texts for the window (a Qt for Windows build puts them there).
[ ! -d "$windows_bin/translations" ] || cp -r "$windows_bin/translations" "$stage/translations"
cp "$seven_zip/7z.exe" "$seven_zip/7z-License.txt" "$seven_zip/7z-copyright.txt" "$stage/"
# The program's licence, and every other part's with where its source is.
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
python3 "$root/tools/third-party-notices.py" "$stage/THIRD-PARTY-NOTICES.txt" --pack windows \
  --seven-zip "$seven_zip" "${notices_qt[@]}"
cat > "$stage/README.txt" <<'TEXT'
Vostrel U盘启动 for Windows (64-bit, Windows 7 and later)

vostrel.exe       the window: pick the stick, press 一键制作. Windows asks
                  for administrator rights when it starts.
vostrel-cli.exe   the same from a command prompt opened as administrator:
                    vostrel-cli.exe list
                    vostrel-cli.exe make --disk N
                    vostrel-cli.exe reset --disk N
vostrel-pack.exe  builds and lists package files (zip only).
ZQV               the package the make writes onto the stick.
7z.exe            7-Zip, which unpacks the UEFI boot files (7z-License.txt).
ZQV.dll           the formatting tool of the Windows XP path.
zqvu.ico, res\    go onto made sticks; res\ also holds the pages shown offline.
Qt5*.dll,         Qt, which the window is built on (GNU LGPL version 3); you
plugins\          may put a Qt 5.15 of your own in their place.
LICENSE.txt       the program's licence (GNU GPL version 3 or later).
THIRD-PARTY-NOTICES.txt  every other part, its licence, and where its
                  source is (Qt, mingw-w64's runtime, 7-Zip, and GRUB, shim,
                  Linux and Debian's installer inside ZQV).

Job logs: one file per make or reset in %LOCALAPPDATA%\vostrel\ (type that
into Explorer's address bar). When a make fails, send us the newest one and
the window's message.
TEXT
# Line ends Windows' Notepad shows.
sed -i 's/$/\r/' "$stage/README.txt"
(cd "$out" && cmake -E tar cf vostrel-windows.zip --format=zip vostrel-windows)

# The installer takes the same files but the package writer.
cp -r "$stage" "$setup_stage"
rm "$setup_stage/vostrel-pack.exe"
makensis -V2 -INPUTCHARSET UTF8 -DSTAGE="$setup_stage" -DOUTFILE="$out/vostrel-setup.exe" \
  -DVERSION="$version" "$root/packaging/windows/vostrel.nsi" >&2
rm -rf "$setup_stage"
echo "$out/vostrel-windows.zip"
echo "$out/vostrel-setup.exe"
