#!/usr/bin/env bash
# Builds the demo package "ZQV": a stick made from it starts Debian's installer
# (kernel and initrd from debian-installer-12-netboot-amd64, the kernel signed
# for Secure Boot) under BIOS and under UEFI, Secure Boot enforced or not:
#   ravu.iso          an ISO (xorriso) whose efi/, sources/ and boot/boot.sdi
#                     the make copies to the stick's UEFI partition:
#                     efi/boot/bootx64.efi is Debian's shim, signed by the
#                     vendor key that PCs carry, efi/boot/grubx64.efi Debian's
#                     GRUB, signed by Debian's key that shim trusts, and
#                     efi/debian/grub.cfg (where that GRUB looks) the menu that
#                     starts sources/linux with sources/initrd.gz, on the
#                     screen and on the serial port COM1 at once;
#   demo/core.img     a GRUB i386-pc core image, the boot member that the
#                     stick's loader starts under BIOS: it finds the UEFI
#                     partition by that grub.cfg and runs the same menu.
#
# In WORK_DIR beside it: the small parts the tests make sticks from, whose boot
# paths print one line on the serial port and halt, and the package
# WORK_DIR/ZQV built from them:
#   core.img, ravu.iso the same two boot paths with a one-line config, and small
#                     placeholders for boot/boot.sdi and sources/boot.wim;
#   unsigned-bootx64.efi a standalone GRUB EFI program that prints the same
#                     line but carries no signature, which Secure Boot must refuse.
# The demo's own parts stay in WORK_DIR/installer.
#
# usage: demo-package.sh OUTPUT_PACKAGE WORK_DIR VOSTREL_PACK
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OUTPUT_PACKAGE WORK_DIR VOSTREL_PACK" >&2
  exit 2
fi
out="$1"
work="$2"
pack="$3"

# The lines the two firmware paths of the test parts print; tests look for them.
bios_line="Vostrel demo: BIOS boot member reached"
uefi_line="Vostrel demo: UEFI boot program reached"

for tool in grub-mkimage grub-mkstandalone xorriso; do
  command -v "$tool" >/dev/null || { echo "demo-package: $tool is missing (bash tools/install-deps.sh)" >&2; exit 1; }
done
shim=/usr/lib/shim/shimx64.efi.signed
grub=/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed
installer=/usr/lib/debian-installer/images/12/amd64/text/debian-installer/amd64
for file in "$shim" "$grub" "$installer/linux" "$installer/initrd.gz"; do
  [ -r "$file" ] || { echo "demo-package: $file is missing (bash tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$pack" ] || { echo "demo-package: $pack is not an executable" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/iso/efi/boot" "$work/iso/efi/debian" "$work/iso/boot" "$work/iso/sources"

# shim starts grubx64.efi from its own folder; that GRUB reads the config from
# its built-in prefix, /EFI/debian, on the same partition. Under Secure Boot it
# loads no modules from disk, so the configs use only commands built into it.
uefi_boot_path() {  # iso-dir grub.cfg
  cp "$shim" "$1/efi/boot/bootx64.efi"
  cp "$grub" "$1/efi/boot/grubx64.efi"
  cp "$2" "$1/efi/debian/grub.cfg"
}

# --- The test parts ---------------------------------------------------------
# Print once on the screen, then once on the serial port alone, so the serial
# line is never interleaved with a firmware's copy of the screen.
write_config() {  # file line
  cat >"$1" <<EOF
serial --unit=0 --speed=115200
terminal_output console
echo "$2"
terminal_output serial
echo "$2"
halt
EOF
}

write_config "$work/bios.cfg" "$bios_line"
grub-mkimage -O i386-pc -o "$work/core.img" -c "$work/bios.cfg" -p '(memdisk)/' \
  serial terminal echo halt

write_config "$work/uefi.cfg" "$uefi_line"
uefi_boot_path "$work/iso" "$work/uefi.cfg"
grub-mkstandalone -O x86_64-efi -o "$work/unsigned-bootx64.efi" \
  --install-modules="normal echo halt serial terminal" --modules="serial terminal echo halt" \
  --locales= --fonts= --themes= "boot/grub/grub.cfg=$work/uefi.cfg"

placeholder() {  # file what
  {
    echo "Placeholder for $2 of a WinPE image."
    echo "The test package carries no WinPE; this file only shows where the real one goes."
  } >"$1"
}
placeholder "$work/iso/boot/boot.sdi" "the ramdisk image (boot.sdi)"
placeholder "$work/iso/sources/boot.wim" "the system image (boot.wim)"
echo "Vostrel test ISO: no WinPE inside, only the boot paths a made stick needs." >"$work/iso/README.TXT"

xorriso -as mkisofs -quiet -V RAVU_DEMO -J -R -o "$work/ravu.iso" "$work/iso"
"$pack" create "$work/ZQV" --boot "demo/core.img=$work/core.img" --extended "ravu.iso=$work/ravu.iso" >/dev/null

# --- The demo: Debian's installer behind the same two boot paths -------------
demo="$work/installer"
mkdir -p "$demo/iso/efi/boot" "$demo/iso/efi/debian" "$demo/iso/boot" "$demo/iso/sources"
# The kernel and the installer speak on the screen and on COM1 alike: the
# installer runs on every console the kernel names. The menu waits 5 seconds.
cat >"$demo/grub.cfg" <<'EOF'
serial --unit=0 --speed=115200
terminal_input serial console
terminal_output serial console
set default=0
set timeout=5
menuentry "Debian 12 installer (text; on the screen and on COM1)" {
  echo "Loading the Debian installer from the stick ..."
  linux /sources/linux console=tty0 console=ttyS0,115200n8 ---
  initrd /sources/initrd.gz
}
menuentry "Debian 12 installer, expert mode" {
  echo "Loading the Debian installer from the stick ..."
  linux /sources/linux priority=low console=tty0 console=ttyS0,115200n8 ---
  initrd /sources/initrd.gz
}
EOF
uefi_boot_path "$demo/iso" "$demo/grub.cfg"
cp "$installer/linux" "$demo/iso/sources/linux"
cp "$installer/initrd.gz" "$demo/iso/sources/initrd.gz"
{
  echo "Here a WinPE stick keeps its ramdisk image (boot.sdi)."
  echo "The demo starts Debian's installer instead: sources/linux and sources/initrd.gz."
} >"$demo/iso/boot/boot.sdi"
echo "Vostrel demo ISO: Debian's installer (debian-installer-12-netboot-amd64) behind shim and GRUB." \
  >"$demo/iso/README.TXT"
xorriso -as mkisofs -quiet -V RAVU_DEMO -J -R -o "$demo/ravu.iso" "$demo/iso"

# Under BIOS, GRUB finds the partition that holds the menu (it reads only FAT,
# so it never looks into the NTFS data partition) and runs it in normal mode;
# every module it needs is in the image.
cat >"$demo/bios.cfg" <<'EOF'
serial --unit=0 --speed=115200
terminal_input serial console
terminal_output serial console
search --no-floppy --file --set=root /efi/debian/grub.cfg
set prefix=($root)/efi/debian
EOF
grub-mkimage -O i386-pc -o "$demo/core.img" -c "$demo/bios.cfg" -p /efi/debian \
  biosdisk part_msdos fat search search_fs_file normal linux echo test serial terminal halt
core_bytes=$(stat -c %s "$demo/core.img")
if [ "$core_bytes" -gt $((480 * 1024)) ]; then
  echo "demo-package: core.img has $core_bytes bytes, more than the stick's loader starts (480 KiB)" >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
"$pack" create "$out.tmp" --boot "demo/core.img=$demo/core.img" --extended "ravu.iso=$demo/ravu.iso" >/dev/null
mv -f "$out.tmp" "$out"
echo "demo-package: wrote $out"
