#!/usr/bin/env bash
# The installed window under wine, on an Xvfb display of its own, in a fresh
# wine prefix: vostrel-setup.exe /S installs it; started with a file-backed
# stick (--stick-image), it lists the stick, shows pages 1-4 offline (the
# service settings name a port where nothing listens) and against the
# reference service (service.conf in the program's folder, as an
# administrator would write it), and "一键制作" makes the stick: the wipe
# warning answered with its OK button, the "提示" box at the end, the job log
# ending without failure, the stick's table, 7z.exe's files on the UEFI
# partition's letter, format.com's line and the make report at the service.
#
# The window is driven as a user drives it: xdotool clicks and keys on the
# X display, at the window's own coordinates scaled by the DPI. The stick's
# partitions get drive letters through the backend's wine seam
# (VOSTREL_WINE_STICK_VOLUMES), and format.com is a stand-in that records
# its line, as in cli_jobs_test.sh, which checks the made stick byte for
# byte; here the point is the window.
#
# With SHOTS_DIR: the pictures of the window for docs/ (windows-100.png,
# windows-systems-100.png, windows-tutorials-100.png, and windows-150.png and
# windows-systems-150.png at wine's 144 dpi), against the reference service.
#   window_test.sh MODE PACKS_DIR WINDOWS_BIN SOURCE_DIR [SHOTS_DIR]
# MODE: "window" when the packs hold the window of a Qt for Windows build;
# else the test is skipped (exit 77) with one line saying so.
set -euo pipefail
mode=$1 packs="$(realpath "$2")" windows_bin="$(realpath "$3")" src=$4 shots="${5:+$(realpath -m "$5")}"
if [ "$mode" != window ]; then
  echo "No Qt for Windows built: the window's test under wine is skipped (VOSTREL_BUILD_QT_WINDOWS=1 builds Qt)"
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/wine_session.sh" window "$src"
start_display 1280x900

"$wine" wineboot >/dev/null 2>&1 || fail "wineboot"
wineserver -w
"$wine" "$(windows_path "$packs/vostrel-setup.exe")" /S || fail "silent install exited $?"
wineserver -w
program="$WINEPREFIX/drive_c/Program Files/Vostrel"
[ -f "$program/vostrel.exe" ] || fail "the installer put no vostrel.exe into $program"

# The stick: 4 GiB, sparse, blank. Its partitions' letters (P: the UEFI
# partition in the last 400 MiB, Q: the data partition at 1 MiB) are
# folders; wine's mount manager learns them when its server starts.
size=$(( 4096 * 1024 * 1024 ))
stick="$work/stick.img"
truncate -s "$size" "$stick"
mkdir -p "$work/uefi" "$work/data"
ln -sfn "$work/uefi" "$WINEPREFIX/dosdevices/p:"
ln -sfn "$work/data" "$WINEPREFIX/dosdevices/q:"
system32="$WINEPREFIX/drive_c/windows/system32"
cp "$windows_bin/arg_recorder.exe" "$system32/format.com"
wineserver -k >/dev/null 2>&1 || true
wineserver -w
export VOSTREL_WINE_STICK_VOLUMES="P=$(( size - 400 * 1024 * 1024 ));Q=$(( 1024 * 1024 ))"

# The window's place and the scale of its pixels (1 at 96 dpi).
wx=0 wy=0 ww=0 wh=0 scale=100
start_window() {  # [ENV=VALUE...]
  # Not a job of this shell: wineserver -k ends it, and wineserver -w waits for it.
  (env "$@" "$wine" "$(windows_path "$program/vostrel.exe")" --stick-image "$(windows_path "$stick")" \
    >>"$work/window.out" 2>&1 &)
  local id
  id="$(timeout 90 xdotool search --sync --onlyvisible --name '^VostrelU盘启动$' | head -1)" \
    || fail "the window did not appear: $(tr -d '\r' <"$work/window.out")"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
  sleep 4  # painted, and the first replies in
}
stop_window() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
}
# A point of the window's 881x600 layout, on the screen.
click() { xdotool mousemove $(( wx + $1 * scale / 100 )) $(( wy + $2 * scale / 100 )) click 1; sleep "${3:-3}"; }
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$wx" -top "$wy" -width "$ww" -height "$wh" | pnmtopng >"$1"; }
window_alive() { xdotool search --onlyvisible --name '^VostrelU盘启动$' >/dev/null; }
# Pages 1 to 4 (5 is the web site, in the browser): each one's picture.
visit_pages() {  # PREFIX
  local p
  for p in 2 3 4 1; do
    click $(( 80 + (p - 1) * 100 )) 65
    window_alive || fail "the window is gone after page $p ($1)"
    shot "$work/$1-page$p.png"
  done
}
picture() { pngtopnm "$1" | md5sum | cut -d' ' -f1; }
all_different() {  # FILES...: the pages were really switched
  local n
  n="$(for f in "$@"; do picture "$f"; done | sort -u | wc -l)"
  [ "$n" = "$#" ] || fail "pages look alike: $* ($n different pictures)"
}

# Offline: nothing answers on port 1.
service_settings "$program" "http://127.0.0.1:1"
start_window
[ "$ww" = 881 ] && [ "$wh" = 600 ] || fail "the window is ${ww}x${wh}, not 881x600"
visit_pages offline
all_different "$work"/offline-page{1,2,3,4}.png
stop_window

# Against the reference service.
start_service
service_settings "$program" "http://127.0.0.1:$port"
start_window
visit_pages online
all_different "$work"/online-page{1,2,3,4}.png
for page in 2 3; do  # the systems and the tutorials come from the service
  [ "$(picture "$work/online-page$page.png")" != "$(picture "$work/offline-page$page.png")" ] \
    || fail "page $page looks as it does offline"
done
for path in /soft/uboot/v1/index/ /soft/uboot/v1/systemlist/ /soft/uboot/v1/jclist/ /api/soft/uboot/v1/userinfo/; do
  asked "$path" || fail "the window never asked the service for $path"
done
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$work/online-page1.png" "$shots/windows-100.png"
  cp "$work/online-page2.png" "$shots/windows-systems-100.png"
  cp "$work/online-page3.png" "$shots/windows-tutorials-100.png"
fi

# "一键制作": the wipe warning (default Cancel: Tab reaches its OK button),
# then the box at the end.
click 635 245 0
timeout 30 xdotool search --sync --onlyvisible --name '^警告$' >/dev/null || fail "no wipe warning"
xdotool key Tab space
timeout 300 xdotool search --sync --onlyvisible --name '^(提示|错误)$' >"$work/box" || fail "the make never ended"
box="$(xdotool getwindowname "$(head -1 "$work/box")")"
log="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/vostrel/*-make.log' | head -1)"
[ -n "$log" ] || fail "no job log"
[ "$box" = 提示 ] || fail "the make failed: $(tr -d '\r' <"$log")"
tr -d '\r' <"$log" | tail -1 | grep -q 'ended without failure' || fail "job log: $(tr -d '\r' <"$log" | tail -5)"
grep -q "$(basename "$stick")" "$log" || fail "the job log does not name the stick"
[ "$(sfdisk --dump "$stick" | grep -c '^/.*start=')" = 2 ] || fail "the stick's table: $(sfdisk --dump "$stick")"
[ -f "$work/uefi/efi/boot/bootx64.efi" ] || fail "7z.exe unpacked nothing onto the UEFI partition's letter"
grep -qx 'format.com Q: /Q /FS:NTFS /y' "$system32/format.com.txt" || fail "format.com's line"
# The report leaves when the box is closed.
xdotool key Return
for _ in $(seq 20); do asked /api/soft/uboot/v1/umake/ && break; sleep 0.5; done
asked /api/soft/uboot/v1/umake/ || fail "no make report reached the service"
stop_window

if [ -n "$shots" ]; then
  # 150 %: wine's screen at 144 dpi, as Windows' display scaling sets it.
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  stop_window
  scale=150
  stick="$work/blank.img"  # a blank stick again, as in the pictures at 100 %
  truncate -s "$size" "$stick"
  start_window
  shot "$shots/windows-150.png"
  click 180 65
  shot "$shots/windows-systems-150.png"
  stop_window
fi
echo "the installed window under wine: the stick listed, pages 1-4 offline and online, the stick made"
