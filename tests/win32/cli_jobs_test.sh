#!/usr/bin/env bash
# vostrel-cli.exe make and reset under wine on a file-backed stick, as far as
# wine carries them. Wine has no disk driver: a partition of a file-backed
# stick is no volume there (FindFirstVolumeW and IOCTL_STORAGE_GET_DEVICE_NUMBER
# never name it) and SetVolumeMountPointW is not implemented, so the first
# step that reaches a partition by its drive letter stops: for the make,
# writing the marker and unpacking the UEFI boot files with 7z.exe; for the
# reset, format.com on the data partition. Every step before it runs as on
# Windows and is checked here: the package check, the stick's hold, the table
# with the UEFI partition, its FAT32 (fsck.fat), the job log; and the reason
# names the missing letter, so a make never passes for made.
#   cli_jobs_test.sh WINDOWS_BIN LINUX_BIN
set -euo pipefail
windows_bin=$1 linux_bin=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/vostrel-wine-jobs.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
sector() { echo $(( $1 / 512 )); }

downloads="$work/下载"
mkdir -p "$downloads/program"
cp "$windows_bin/vostrel-cli.exe" "$windows_bin/ZQV.dll" "$linux_bin/ZQV" "$downloads/program/"
image="$downloads/stick.img"
truncate -s 4G "$image"
cli() {
  set +e
  "$here/wine-run.sh" "$downloads/program/vostrel-cli.exe" "$@" --stick-image "$(windows_path "$image")" --yes \
    >"$work/out.txt" 2>&1
  status=$?
  set -e
  tr -d '\r' <"$work/out.txt" | tee "$work/out.clean"
}

# The make: table, FAT32 of the UEFI partition, then the letter it never gets.
cli make
[ "$status" = 8 ] || fail "make: exit $status, wanted 8 (the UEFI boot files could not be unpacked)"
grep -q '20% 格式化UEFI启动分区' "$work/out.clean" || fail "make: the FAT32 step was not reached"
grep -q 'the boot partition of disk [0-9]* has no drive letter' "$work/out.clean" || fail "make: reason"
grep -q '制作失败' "$work/out.clean" || fail "make: not reported as failed"
log="$(sed -n 's/^vostrel-cli: job log: //p' "$work/out.clean")"
[ -n "$log" ] || fail "make: no job log named"
dump="$(sfdisk --dump "$image")"
echo "$dump"
uefi_start=$(sector $(( (4096 - 400) * 1024 * 1024 )))  # the last 400 MiB
grep -Eq "stick.img1 : start= *$uefi_start, size= *819200, type=b\$" <<<"$dump" \
  || fail "make: the UEFI partition is not where the Linux make puts it (start $uefi_start)"
dd if="$image" of="$work/uefi.img" bs=512 skip="$uefi_start" count=819200 status=none
fsck.fat -n "$work/uefi.img" || fail "make: fsck.fat on the UEFI partition"

# The reset: one partition over the stick, then format.com by letter.
cli reset
[ "$status" != 0 ] || fail "reset: reported done without a drive letter for format.com"
grep -q 'got no drive letter' "$work/out.clean" || fail "reset: reason"
sfdisk --dump "$image" | grep -Eq 'stick.img1 : start= *2048, .*type=7$' || fail "reset: table"
echo "make and reset under wine reached the drive-letter steps with what comes before them done"
