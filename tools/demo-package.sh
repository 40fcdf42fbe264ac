#!/usr/bin/env bash
# Builds the demo package "ZQV" from Debian's GRUB and shim images:
#   ravu.iso          an ISO (xorriso) holding the UEFI boot path that firmware
#                     with Secure Boot enforced accepts: efi/boot/bootx64.efi is
#                     Debian's shim, signed by the vendor key that PCs carry,
#                     efi/boot/grubx64.efi Debian's GRUB, signed by Debian's key
#                     that shim trusts, and efi/debian/grub.cfg (where that GRUB
#                     looks) prints one line on the serial port and halts; plus
#                     boot/boot.sdi and sources/boot.wim, small placeholders;
#   demo/core.img     a GRUB i386-pc core image whose embedded config prints one
#                     line on the serial port and halts: the boot member that
#                     the stick's loader starts under BIOS.
#
# usage: demo-package.sh OUTPUT_PACKAGE WORK_DIR VOSTREL_PACK
# The parts stay in WORK_DIR for tests that compare them with a made stick,
# together with unsigned-bootx64.efi: a standalone GRUB EFI program that prints
# the same line but carries no signature, which Secure Boot must refuse.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OUTPUT_PACKAGE WORK_DIR VOSTREL_PACK" >&2
  exit 2
fi
out="$1"
work="$2"
pack="$3"

# The lines the two firmware paths print; tests and the demo look for them.
bios_line="Vostrel demo: BIOS boot member reached"
uefi_line="Vostrel demo: UEFI boot program reached"

for tool in grub-mkimage grub-mkstandalone xorriso; do
  command -v "$tool" >/dev/null || { echo "demo-package: $tool is missing (bash tools/install-deps.sh)" >&2; exit 1; }
done
shim=/usr/lib/shim/shimx64.efi.signed
grub=/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed
for file in "$shim" "$grub"; do
  [ -r "$file" ] || { echo "demo-package: $file is missing (bash tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$pack" ] || { echo "demo-package: $pack is not an executable" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/iso/efi/boot" "$work/iso/efi/debian" "$work/iso/boot" "$work/iso/sources"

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
# shim starts grubx64.efi from its own folder; that GRUB reads the config from
# its built-in prefix, /EFI/debian, on the same partition. Under Secure Boot it
# loads no modules from disk, so the config uses only commands built into it.
cp "$shim" "$work/iso/efi/boot/bootx64.efi"
cp "$grub" "$work/iso/efi/boot/grubx64.efi"
cp "$work/uefi.cfg" "$work/iso/efi/debian/grub.cfg"
grub-mkstandalone -O x86_64-efi -o "$work/unsigned-bootx64.efi" \
  --install-modules="normal echo halt serial terminal" --modules="serial terminal echo halt" \
  --locales= --fonts= --themes= "boot/grub/grub.cfg=$work/uefi.cfg"

placeholder() {  # file what
  {
    echo "Placeholder for $2 of a WinPE image."
    echo "The demo package carries no WinPE; this file only shows where the real one goes."
  } >"$1"
}
placeholder "$work/iso/boot/boot.sdi" "the ramdisk image (boot.sdi)"
placeholder "$work/iso/sources/boot.wim" "the system image (boot.wim)"
echo "Vostrel demo ISO: no WinPE inside, only the boot paths a made stick needs." >"$work/iso/README.TXT"

xorriso -as mkisofs -quiet -V RAVU_DEMO -J -R -o "$work/ravu.iso" "$work/iso"

mkdir -p "$(dirname "$out")"
"$pack" create "$out.tmp" --boot "demo/core.img=$work/core.img" --extended "ravu.iso=$work/ravu.iso" >/dev/null
mv -f "$out.tmp" "$out"
echo "demo-package: wrote $out"
