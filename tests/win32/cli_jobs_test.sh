#!/usr/bin/env bash
# vostrel-cli.exe make and reset under wine on a file-backed stick, every
# step of the unchanged Windows make: tables, FAT32, the marker and 7z.exe
# onto the UEFI partition's letter, format.com on the data partition's
# letter, the boot area, the decoration.
#
# Wine has no disk driver: a partition of a file-backed stick is no volume
# there (FindFirstVolumeW and IOCTL_STORAGE_GET_DEVICE_NUMBER never name it)
# and SetVolumeMountPointW is not implemented. So the test gives each
# partition a drive letter itself: a folder of its own behind wine's
# dosdevices, named to the backend through its wine seam
# (VOSTREL_WINE_STICK_VOLUMES, platform/win32/volumes/wine_volumes.h). Wine
# has no format.com either: a stand-in in the system folder records its line.
# What reached the folders is then put onto the partitions with mtools, as the
# Linux backend does for FAT: the UEFI partition gets the marker and the files
# 7z.exe unpacked there.
#
# Then: tables, boot records and boot area byte for byte as the Linux make
# writes them on a stick of the same size (the drawn MBR signature aside);
# the UEFI partition clean for fsck.fat and holding the ISO's files as on
# the Linux-made stick; the stick boots in SeaBIOS and OVMF. The stick is
# blank before the make: no table, no volume, no letter the make could have
# been aimed at; its data volume is dressed all the same. Then the reset: the
# table as on Linux, format.com asked for NTFS on its letter.
#
# The make and the verify run as on a Windows before 10 1903, where the
# manifest's UTF-8 code page is not honoured: a build of the CLI without it,
# in a code page that has no Chinese, from a program folder and with a
# temporary folder under Chinese names. A narrow C-library call on one of
# those paths would fail there.
#   cli_jobs_test.sh WINDOWS_BIN LINUX_BIN SEVEN_ZIP_EXE TEST_PACKAGE
set -euo pipefail
windows_bin=$1 linux_bin=$2 seven_zip=$3 package=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${VOSTREL_WINE_PREFIX:?the wine prefix of the build}"
work="$(mktemp -d /tmp/vostrel-wine-jobs.XXXXXX)"
system32="$VOSTREL_WINE_PREFIX/drive_c/windows/system32"
letters=(p q)  # UEFI partition, data partition
# Wine takes TEMP and TMP from the prefix's registry, not from the
# environment: the ANSI runs change it there, and it is put back.
temp_key='HKCU\Environment' original_temp=
set_temp() {  # VALUE
  local v
  for v in TEMP TMP; do
    "$here/wine-run.sh" reg add "$temp_key" /v "$v" /t REG_SZ /d "$1" /f >/dev/null 2>&1 || return 1
  done
}
cleanup() {
  [ -z "$original_temp" ] || set_temp "$original_temp" || echo "could not put TEMP back in the prefix" >&2
  for l in "${letters[@]}"; do rm -f "$VOSTREL_WINE_PREFIX/dosdevices/$l:"; done
  rm -f "$system32/format.com" "$system32/format.com.txt"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }

size=$(( 4096 * 1024 * 1024 ))
uefi_start=$(( size - 400 * 1024 * 1024 ))  # the last 400 MiB
data_start=$(( 1024 * 1024 ))
downloads="$work/下载"
mkdir -p "$downloads/program" "$downloads/临时文件" "$work/uefi" "$work/data"
cp "$windows_bin/vostrel-cli.exe" "$windows_bin/ZQV.dll" "$linux_bin/zqvu.ico" "$seven_zip" \
   "$downloads/program/"
cp "$windows_bin/cli_without_utf8_code_page.exe" "$downloads/program/"
cp "$package" "$downloads/program/ZQV"
cp -r "$linux_bin/res" "$downloads/program/res"
ln -sfn "$work/uefi" "$VOSTREL_WINE_PREFIX/dosdevices/p:"
ln -sfn "$work/data" "$VOSTREL_WINE_PREFIX/dosdevices/q:"
cp "$windows_bin/arg_recorder.exe" "$system32/format.com"
# Wine's mount manager learns of drive letters when it starts: the prefix's
# server (ours for this run, under the test's lock) is ended, and the next
# program starts one that sees them.
WINEPREFIX="$VOSTREL_WINE_PREFIX" wineserver -k </dev/null >/dev/null 2>&1 || true
sleep 2
export VOSTREL_WINE_STICK_VOLUMES="P=$uefi_start;Q=$data_start"

cli() {  # make|reset IMAGE
  "$here/wine-run.sh" "$downloads/program/vostrel-cli.exe" "$1" --stick-image "$(windows_path "$2")" --yes \
    2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# The same without the UTF-8 code page: wine takes the ANSI code page from the
# locale (1252 for C), the temporary folder from the registry.
original_temp="$("$here/wine-run.sh" reg query "$temp_key" /v TEMP 2>/dev/null | tr -d '\r' |
                 sed -n 's/^ *TEMP *REG_[A-Z_]* *//p')"
[ -n "$original_temp" ] || fail "no TEMP in the prefix's registry"
cli_ansi() {  # COMMAND ARGUMENT...
  set_temp "$(windows_path "$downloads/临时文件")" || fail "cannot set TEMP in the prefix"
  local status=0
  LC_ALL=C.UTF-8 "$here/wine-run.sh" "$downloads/program/cli_without_utf8_code_page.exe" "$@" 2>&1 | tr -d '\r' ||
    status=$?
  set_temp "$original_temp" || fail "cannot put TEMP back in the prefix"
  return "$status"
}
partition_start() { sfdisk --dump "$1" | sed -n "s/.*img$2 : start= *\([0-9]*\),.*/\1/p"; }
partition_end() { sfdisk --dump "$1" | sed -n "s/.*img$2 : start= *\([0-9]*\), size= *\([0-9]*\),.*/\1 \2/p" \
  | { read -r s n; echo $(( s + n )); }; }
# Sectors FROM..FROM+COUNT-1 of both images the same, but the drawn MBR
# signature (bytes 440-443) where a sector carries its own image's: the boot
# records keep copies of sector 0.
same_sectors() {  # what WINDOWS_IMAGE LINUX_IMAGE FROM COUNT
  python3 - "$@" <<'PY' || fail "$1 differs from the Linux-made stick's"
import sys
what, a_path, b_path, first, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
with open(a_path, "rb") as a, open(b_path, "rb") as b:
    sig_a, sig_b = a.read(512)[440:444], b.read(512)[440:444]
    a.seek(first * 512); b.seek(first * 512)
    for n in range(first, first + count):
        x, y = bytearray(a.read(512)), bytearray(b.read(512))
        if x[440:444] == sig_a and y[440:444] == sig_b:
            x[440:444] = y[440:444] = b"\0\0\0\0"
        if x != y:
            sys.exit(f"{what}: sector {n} differs")
PY
}

windows="$downloads/windows.img" linux="$downloads/linux.img"
truncate -s "$size" "$windows" "$linux"
cli_ansi make --stick-image "$(windows_path "$windows")" --yes || fail "make under wine exited $?"
"$linux_bin/vostrel-cli" make --package "$package" --stick-image "$linux" --yes >/dev/null || fail "the Linux make exited $?"

# What Windows and its format tool would have done to the volumes.
[ -f "$work/uefi/UPverify.txt" ] || fail "no marker reached the UEFI partition's letter"
[ -f "$work/uefi/efi/boot/bootx64.efi" ] || fail "7z.exe unpacked nothing onto the UEFI partition's letter"
grep -qx 'format.com Q: /Q /FS:NTFS /y' "$system32/format.com.txt" || fail "format.com: $(cat "$system32/format.com.txt")"
rm -f "$system32/format.com.txt"
# The blank stick's data volume, dressed: the icons as they lie beside the
# program, autorun.inf naming the drive's.
for f in zqvu.ico GHO/GHO.ico; do
  cmp "$linux_bin/${f/GHO\//res/}" "$work/data/$f" || fail "the data volume has no $f"
done
printf '[autorun]\r\nICON=zqvu.ico\r\nIconIndex=0' | cmp - "$work/data/autorun.inf" ||
  fail "the data volume's autorun.inf"
[ -f "$work/data/GHO/Desktop.ini" ] || fail "the data volume's GHO folder has no Desktop.ini"
export MTOOLS_SKIP_CHECK=1
mcopy -s -i "$windows@@$uefi_start" "$work/uefi/"* ::/ || fail "mcopy onto the UEFI partition"
# Read back against the package in the Chinese folder, its ISO's boot files
# streamed by 7-Zip out of the package itself.
cli_ansi verify --stick-image "$(windows_path "$windows")" >"$work/verify.txt" ||
  fail "verify under wine exited $?: $(cat "$work/verify.txt")"

sfdisk --dump "$windows" | grep -v '^label-id' | sed 's/windows.img/X.img/' >"$work/windows.table"
sfdisk --dump "$linux" | grep -v '^label-id' | sed 's/linux.img/X.img/' >"$work/linux.table"
diff "$work/linux.table" "$work/windows.table" || fail "the tables differ"
cat "$work/windows.table"
# Sector 0 and the sectors before partition 1, then the boot area between
# the two partitions: boot records, loader and members.
area_start=$(partition_end "$windows" 1) area_end=$(partition_start "$windows" 2)
[ "$area_start" -lt "$area_end" ] || fail "no boot area between the partitions"
same_sectors "the boot records" "$windows" "$linux" 0 2048
same_sectors "the boot area" "$windows" "$linux" "$area_start" $(( area_end - area_start ))

dd if="$windows" of="$work/uefi.img" bs=1M skip=$(( uefi_start / 1048576 )) status=none
fsck.fat -n "$work/uefi.img" || fail "fsck.fat on the UEFI partition"
mkdir "$work/from-windows" "$work/from-linux"
mcopy -s -i "$work/uefi.img" ::/efi ::/sources ::/boot "$work/from-windows/"
mcopy -s -i "$linux@@$uefi_start" ::/efi ::/sources ::/boot "$work/from-linux/"
diff -r "$work/from-linux" "$work/from-windows" || fail "the UEFI partitions hold different files"

"$here/../support/qemu_boot.sh" --firmware bios --image "$windows" --timeout 180 \
  --expect "Vostrel demo: BIOS boot member reached" || fail "the Windows-made stick does not boot in SeaBIOS"
"$here/../support/qemu_boot.sh" --firmware uefi --image "$windows" --timeout 180 \
  --expect "Vostrel demo: UEFI boot program reached" || fail "the Windows-made stick does not boot in OVMF"

# The reset: one NTFS partition over the made stick.
cli reset "$windows" || fail "reset under wine exited $?"
"$linux_bin/vostrel-cli" reset --stick-image "$linux" --yes >/dev/null || fail "the Linux reset exited $?"
grep -qx 'format.com Q: /Q /FS:NTFS /y' "$system32/format.com.txt" || fail "reset's format.com line"
sfdisk --dump "$windows" | grep -v '^label-id' | sed 's/windows.img/X.img/' >"$work/windows.table"
sfdisk --dump "$linux" | grep -v '^label-id' | sed 's/linux.img/X.img/' >"$work/linux.table"
diff "$work/linux.table" "$work/windows.table" || fail "the reset tables differ"

echo "make (without the UTF-8 code page, Chinese folders) and reset under wine: the same tables and boot area as on Linux; the blank stick's volume dressed; verify passes; the stick boots"
