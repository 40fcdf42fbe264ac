#!/usr/bin/env bash
# The release packs and the installer, in a fresh wine prefix of its own:
# vostrel-windows.zip and vostrel-setup.exe (tools/pack-windows.sh) both hold
# the window and 7z.exe; a silent install puts the files into one folder
# under Program Files, a Start-menu entry and an entry among the installed
# programs, and starts the window with "/install" only when asked (/RUN); a
# silent uninstall runs the window with "/uninstall" while its files are still
# there and leaves nothing behind, the temporary folder included, but the
# user's cache and logs. Both packs carry the program's licence and the
# third-party notices.
#
# MODE "window": the packs hold the window of a Qt for Windows build. The
# install and uninstall reports must then reach a stand-in service whose
# address only the service.conf in the program's folder gives (the
# uninstaller's report leaves from the program's folder before it is
# deleted), and the window needs a display (Xvfb, a display number of
# its own). MODE "stand-in": a stand-in window records how it was run.
#   installer_test.sh MODE PACKS_DIR SOURCE_DIR
set -euo pipefail
mode=$1 packs=$2 src=$3
source "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh" setup "$src"

[ "$mode" = window ] ||
  echo "No Qt for Windows built: the installer runs a stand-in window (VOSTREL_BUILD_QT_WINDOWS=1 builds Qt)"
zip="$packs/vostrel-windows.zip" setup="$packs/vostrel-setup.exe"
[ -f "$zip" ] && [ -f "$setup" ] || fail "no packs in $packs"
# Listed once: grep -q leaving a pipe early would end unzip with SIGPIPE,
# which pipefail counts as a failure.
listing="$(unzip -l "$zip")" || fail "unzip -l $zip"
for f in vostrel.exe 7z.exe vostrel-cli.exe ZQV ZQV.dll LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  grep -q " vostrel-windows/$f\$" <<<"$listing" || fail "the zip holds no $f"
done
if [ "$mode" = window ]; then
  for f in Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll Qt5Network.dll plugins/platforms/qwindows.dll; do
    grep -q " vostrel-windows/$f\$" <<<"$listing" || fail "the zip holds no $f"
  done
fi
notices="$(unzip -p "$zip" vostrel-windows/THIRD-PARTY-NOTICES.txt | tr -d '\r')" || fail "unzip the notices"
parts=("7-Zip (7z.exe)" "mingw-w64's runtime" "GRUB" "shim" "Linux and Debian's installer"
       "Debian source package 7zip, version" "GNU GENERAL PUBLIC LICENSE")
[ "$mode" != window ] || parts+=("Qt 5" "LibPNG (inside Qt)" "Data Compression Library (zlib) (inside Qt)"
                                 "Freetype 2 (inside Qt)" "HarfBuzz-NG (inside Qt)" "PCRE2 (inside Qt)"
                                 "LibJPEG-turbo (inside Qt)" "GNU LESSER GENERAL PUBLIC LICENSE")
for part in "${parts[@]}"; do
  grep -qF -- "$part" <<<"$notices" || fail "the notices do not name $part"
done

"$wine" wineboot >/dev/null 2>&1 || fail "wineboot"
wineserver -w
program_files="$WINEPREFIX/drive_c/Program Files/Vostrel"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vostrel U盘启动.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vostrel'
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune \
     -o -path '*/AppData/Local/vostrel' -prune -o -print | sort)
}
snapshot >"$work/before.txt"

log="$work/stand-in.log"
export VOSTREL_STAND_IN_LOG="$(windows_path "$log")"
if [ "$mode" = window ]; then
  start_display 1280x800
  start_service
fi
seen() { [ -f "$1" ] && grep -q "$2" "$1"; }
wait_for() {  # FILE PATTERN SECONDS
  for _ in $(seq "$(( $3 * 2 ))"); do seen "$1" "$2" && return 0; sleep 0.5; done
  return 1
}

# Silent, not asked to start the window: nothing runs.
"$wine" "$(windows_path "$setup")" /S || fail "silent install exited $?"
wineserver -w
[ "$mode" = window ] || { ! seen "$log" /install || fail "a silent install started the window"; }
for f in vostrel.exe vostrel-cli.exe ZQV ZQV.dll 7z.exe 7z-License.txt zqvu.ico res/index.json uninstall.exe \
         LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  [ -e "$program_files/$f" ] || fail "installed: no $f"
done
[ ! -e "$program_files/vostrel-pack.exe" ] || fail "the installer put the package writer in"
[ -f "$start_menu" ] || fail "no Start-menu entry"
"$wine" reg query "$key" >"$work/key.txt" 2>&1 || fail "no uninstall entry: $(cat "$work/key.txt")"
grep -q 'UninstallString.*uninstall.exe' "$work/key.txt" || fail "uninstall entry: $(tr -d '\r' <"$work/key.txt")"
grep -q 'DisplayName.*Vostrel' "$work/key.txt" || fail "uninstall entry has no name"
if [ "$mode" = window ]; then
  # The service's address, only here: not the program's built-in one.
  service_settings "$program_files" "http://127.0.0.1:$port"
fi

# Silent again, asked to start the window: it is started with /install.
"$wine" "$(windows_path "$setup")" /S /RUN || fail "silent install with /RUN exited $?"
if [ "$mode" = window ]; then
  wait_for "$requests" '/api/soft/uboot/v1/install/' 120 || fail "no install report reached the service"
  wineserver -k  # closes the window: it has nothing on screen to ask
  wineserver -w
else
  wineserver -w
  seen "$log" '^/install package-beside=yes' || fail "the window was not started with /install: $(cat "$log" 2>/dev/null)"
fi

"$wine" "$(windows_path "$program_files/uninstall.exe")" /S || fail "silent uninstall exited $?"
wineserver -w  # the uninstaller's own copy in the temporary folder
if [ "$mode" = window ]; then
  wait_for "$requests" '/api/soft/uboot/v1/uninstall/' 60 || fail "no uninstall report reached the service"
else
  seen "$log" '^/uninstall package-beside=yes' || fail "the uninstaller did not run the window with /uninstall first: $(cat "$log")"
fi
[ ! -e "$program_files" ] || fail "left behind: $(find "$program_files")"
[ ! -e "$start_menu" ] || fail "the Start-menu entry is left"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
snapshot >"$work/after.txt"
# The uninstaller (NSIS's) runs from a copy of itself in a folder of its own
# in the temporary folder; the copy is gone when it ends, its folder stays
# behind empty (NSIS's, not ours to remove: it cannot delete the folder it
# runs from). Nothing else may differ, and no file is left anywhere.
diff "$work/before.txt" "$work/after.txt" | sed -n 's/^> //p' >"$work/left.txt" || true
echo "left right after the uninstall: $(tr '\n' ' ' <"$work/left.txt")"
! grep -vq '^\./users/[^/]*/Temp/~nsu[0-9A-Za-z]*\.tmp$' "$work/left.txt" ||
  fail "the uninstall left files outside the user's cache and logs: $(cat "$work/left.txt")"
while read -r folder; do
  [ -d "$WINEPREFIX/drive_c/$folder" ] && [ -z "$(ls -A "$WINEPREFIX/drive_c/$folder")" ] ||
    fail "$folder is not an empty folder"
done <"$work/left.txt"
! diff "$work/before.txt" "$work/after.txt" | grep -q '^<' || fail "the uninstall removed files it had not made"
echo "installed and removed ($mode)"
