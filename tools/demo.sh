#!/usr/bin/env bash
# The main job, start to end: installs what is missing, builds, builds the demo
# package, makes a 4 GiB virtual stick with vostrel-cli (the same calls the
# window's "一键制作" makes), then boots the stick under SeaBIOS, under OVMF and
# under OVMF with Secure Boot enforced and the usual vendor keys enrolled, and
# prints what each firmware reached. Leaves nothing behind.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
bin="$build/bin"

bios_line="Vostrel demo: BIOS boot member reached"
uefi_line="Vostrel demo: UEFI boot program reached"

echo "== installing and building"
bash "$root/tools/install-deps.sh"
bash "$root/tools/build.sh"
cmake --build "$build" --target demo_package >/dev/null
"$bin/vostrel-pack" list "$bin/ZQV"

work="$(mktemp -d "${TMPDIR:-/tmp}/vostrel-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT
img="$work/stick.img"

echo "== a 4 GiB stick as it comes from the shop: one FAT32 partition"
truncate -s 4G "$img"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk --quiet "$img"
part_sectors=$(( (4 * 1024 * 1024 * 1024 - 1048576) / 512 ))
mkfs.fat -F 32 --offset 2048 -h 2048 -n STICK "$img" $(( part_sectors / 2 )) >/dev/null
"$bin/vostrel-cli" list --stick-image "$img"

echo "== making it (vostrel-cli make)"
# The make leaves its extracted ISO below TMPDIR; the demo keeps it in its own folder.
TMPDIR="$work" "$bin/vostrel-cli" make --stick-image "$img" --yes
sfdisk --dump "$img" | grep 'start='
echo "data partition: $(blkid -p -O 1048576 -s TYPE -o value "$img"), label $(blkid -p -O 1048576 -s LABEL -o value "$img")"

status=0
boot() {  # firmware name line
  local log="$work/serial-$1.log"
  if bash "$root/tests/support/qemu_boot.sh" --firmware "$1" --image "$img" --expect "$3" \
      --timeout 120 --log "$log" 2>/dev/null; then
    echo "$2 reached: $3"
  else
    echo "$2 did not reach the boot program; serial output:"
    tr -d '\033' <"$log" | tail -n 15
    status=1
  fi
}
echo "== booting the stick"
boot bios SeaBIOS "$bios_line"
boot uefi OVMF "$uefi_line"
boot uefi-secure "OVMF with Secure Boot enforced" "$uefi_line"
exit $status
