#!/usr/bin/env bash
# The 7z.exe we build and ship unpacks the demo package's ravu.iso under wine
# into the same files, byte for byte, as Debian's 7z does on Linux, into a
# folder whose name has a blank and Chinese characters, as the make's own
# command line asks (x, -y, -o<folder>).
#   seven_zip_test.sh 7Z_EXE RAVU_ISO
set -euo pipefail
seven_zip=$1 iso=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/vostrel-7z.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

mkdir -p "$work/启动 文件" "$work/linux"
cp "$seven_zip" "$work/7z.exe"
"$here/wine-run.sh" "$work/7z.exe" x -y "-o$(windows_path "$work/启动 文件")" \
  "$(windows_path "$iso")" >"$work/wine.out" 2>&1 || { cat "$work/wine.out"; fail "7z.exe exited $?"; }
7z x -y "-o$work/linux" "$iso" >/dev/null || fail "Linux 7z could not unpack $iso"

[ -n "$(find "$work/linux" -type f)" ] || fail "$iso holds no files"
diff -r "$work/linux" "$work/启动 文件" || fail "7z.exe unpacked other files than Linux 7z"
echo "7z.exe unpacked $(find "$work/linux" -type f | wc -l) files as Linux 7z did"
