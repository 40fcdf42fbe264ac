#!/usr/bin/env bash
# The Windows build under wine and the Linux build run the same engine steps
# on a 1 GiB stick image each; the images must be byte for byte the same, and
# sfdisk and fsck.fat must read the Windows-made one. Both CLIs must list the
# same stick the same way. Images and the package lie in a folder "下载".
#   same_images_test.sh LINUX_ENGINE_STEPS WINDOWS_BIN_DIR LINUX_BIN_DIR TEST_PACKAGE
set -euo pipefail
linux_steps=$1 windows_bin=$2 linux_bin=$3 package=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/vostrel-wine.XXXXXX)"
trap 'rm -rf "$work"' EXIT
downloads="$work/下载"
mkdir -p "$downloads"

# A host path as the Windows programs see it (wine maps / to Z:).
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
wine_run() { "$here/wine-run.sh" "$@" | tr -d '\r'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$package" "$downloads/ZQV"
truncate -s 1G "$downloads/linux.img" "$downloads/windows.img" "$downloads/blank.img"

"$linux_steps" "$downloads/linux.img" "$downloads/ZQV"
wine_run "$windows_bin/engine_steps.exe" "$(windows_path "$downloads/windows.img")" \
  "$(windows_path "$downloads/ZQV")"
cmp "$downloads/linux.img" "$downloads/windows.img" || fail "the two builds made different images"

# sfdisk reads the table the Windows build wrote: partition 2 is the hidden
# FAT32 one, 400 MiB at the end; fsck.fat finds its file system clean.
dump="$(sfdisk --dump "$downloads/windows.img")"
echo "$dump"
p1="$(grep 'windows.img1 :' <<<"$dump")" || fail "no partition 1"
p2="$(grep 'windows.img2 :' <<<"$dump")" || fail "no partition 2"
grep -q 'start= *2048, size= *612352, type=7' <<<"$p1" || fail "partition 1: $p1"
grep -q 'start= *1277952, size= *819200, type=1b' <<<"$p2" || fail "partition 2: $p2"
dd if="$downloads/windows.img" of="$work/p2.img" bs=1M skip=624 count=400 status=none
fsck.fat -n "$work/p2.img" || fail "fsck.fat on partition 2"

# The same listing from both CLIs for the same stick. A blank one: wine mounts
# no volume of a file-backed stick, so a stick with partitions gets no drive
# letter there, where Linux's layer gives it one as Windows would. What only
# one system has is left out: Linux's device path (Windows shows "-"), the
# image's path in each system's own spelling, and the disk number, which each
# system counts among its own disks (on Linux other programs' virtual sticks
# count too, so it moves when another test has one attached).
same_listing() {
  tr -s ' ' | sed -E 's#/dev/loop[0-9]+#-#; /^磁盘 [0-9]+ 是映像文件 /d; s#^[0-9]+ #N #'
}
for image in blank.img; do
  linux_line="$("$linux_bin/vostrel-cli" list --stick-image "$downloads/$image" | same_listing)"
  windows_line="$(wine_run "$windows_bin/vostrel-cli.exe" list --stick-image \
    "$(windows_path "$downloads/$image")" | tr -d '\r' | same_listing)"
  echo "linux:   $linux_line"
  echo "windows: $windows_line"
  [ "$linux_line" = "$windows_line" ] || fail "the CLIs list $image differently"
done
echo "same images, same listing"
