#!/usr/bin/env bash
# The main job, start to end: installs what is missing, builds, builds the demo
# package (Debian's installer behind Debian's signed shim and GRUB), makes a
# 4 GiB virtual stick with vostrel-cli (the same calls the window's "一键制作"
# makes), then boots the stick under SeaBIOS, under OVMF and under OVMF with
# Secure Boot enforced and the usual vendor keys enrolled, each up to the
# installer's first screen on the serial console, and prints what each
# firmware reached and how long it took. Leaves nothing behind.
#
#   demo.sh [--no-build]   --no-build: take the build as it is (the test does)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"
bin="$build/bin"

# The installer's first screen, and what the kernel says under Secure Boot.
first_screen="Choose the language to be used for the installation process"
secure_boot_line="secureboot: Secure boot enabled"

if [ "${1-}" != --no-build ]; then
  echo "== installing and building"
  bash "$root/tools/install-deps.sh"
  bash "$root/tools/build.sh"
fi
[ -r "$bin/ZQV" ] || { echo "demo: no package at $bin/ZQV (bash tools/build.sh builds it)" >&2; exit 1; }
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

echo "== making it (vostrel-cli make, the package beside the program)"
# The make leaves its extracted ISO below TMPDIR; the demo keeps it in its own folder.
TMPDIR="$work" "$bin/vostrel-cli" make --stick-image "$img" --yes
sfdisk --dump "$img" | grep 'start='
echo "data partition: $(blkid -p -O 1048576 -s TYPE -o value "$img"), label $(blkid -p -O 1048576 -s LABEL -o value "$img")"

status=0
boot() {  # firmware name
  local log="$work/serial-$1.log" began=$SECONDS
  # 1 GiB of memory for the installer; qemu_boot.sh bounds QEMU by the time-out
  # and stops it when the first screen is there.
  if bash "$root/tests/support/qemu_boot.sh" --firmware "$1" --image "$img" --expect "$first_screen" \
      --timeout 420 --memory 1024 --log "$log" 2>/dev/null; then
    echo "$2: the installer's first screen (\"$first_screen\") after $((SECONDS - began)) s"
  else
    echo "$2: no installer screen within $((SECONDS - began)) s; the serial output ends:"
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$log" | tr -s ' ' | tail -n 15
    status=1
    return
  fi
  # The kernel says whether the firmware enforced Secure Boot.
  local want="secureboot: Secure boot disabled"
  [ "$1" != uefi-secure ] || want=$secure_boot_line
  if [ "$1" = bios ]; then
    :
  elif grep -qaF "$want" "$log"; then
    echo "$2: the kernel says \"$want\""
  else
    echo "$2: the kernel did not say \"$want\"; it said: $(grep -a 'secureboot:' "$log" || echo nothing)"
    status=1
  fi
}
echo "== booting the stick"
boot bios SeaBIOS
boot uefi OVMF
boot uefi-secure "OVMF with Secure Boot enforced"
exit $status
