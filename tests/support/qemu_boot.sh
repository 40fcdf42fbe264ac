#!/usr/bin/env bash
# Boots a disk image in QEMU as a USB stick and waits for a text on the
# serial port (COM1).
#
#   qemu_boot.sh --firmware bios|uefi|uefi-secure --image FILE --expect TEXT
#                [--offset BYTES] [--timeout SECONDS] [--log FILE] [--memory MIB]
#
#   bios     SeaBIOS, which starts sector 0 of the stick
#   uefi     OVMF (q35), with a private copy of its variable store
#   uefi-secure  OVMF with Secure Boot enforced and the usual vendor keys
#            enrolled, as PCs ship: it starts only signed EFI programs
#   --offset the firmware sees the image from this byte on (2560: sector 5)
#   --log    keep the serial output here (else it is printed on failure only)
#
# The stick hangs on qemu-xhci as usb-storage, read-only, so the image is
# never changed. QEMU stops when TEXT appears, when it ends by itself
# (-no-reboot) or when the time runs out; it is bounded by timeout(1) as well,
# so even a killed caller leaves no QEMU behind for long.
#
# Exit status: 0 TEXT seen; 1 not seen (QEMU ended or time ran out; the
# serial output goes to stderr); 2 bad arguments or missing files.
set -u

firmware=bios image= expect= offset=0 timeout=60 log= memory=256
usage() { echo "qemu_boot.sh: $1" >&2; sed -n '4,11p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --firmware) firmware=${2-}; shift 2 ;;
    --image) image=${2-}; shift 2 ;;
    --expect) expect=${2-}; shift 2 ;;
    --offset) offset=${2-}; shift 2 ;;
    --timeout) timeout=${2-}; shift 2 ;;
    --log) log=${2-}; shift 2 ;;
    --memory) memory=${2-}; shift 2 ;;
    *) usage "unknown argument $1" ;;
  esac
done
[ -n "$image" ] && [ -r "$image" ] || usage "no readable --image"
[ -n "$expect" ] || usage "no --expect text"
case "$offset$timeout$memory" in *[!0-9]*) usage "offset, timeout and memory are numbers" ;; esac
command -v qemu-system-x86_64 >/dev/null || usage "qemu-system-x86_64 is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/qemu-boot.XXXXXX")
[ -n "$log" ] || log=$work/serial.log
: >"$log"
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null
    wait "$qemu_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

drive="file=$image,format=raw,if=none,id=stick,readonly=on"
[ "$offset" = 0 ] || drive="$drive,offset=$offset"
# Under -nographic SeaBIOS also copies the screen to COM1 through a buffer it
# flushes late, which can cut into what the boot code writes to COM1 itself;
# without it the serial log holds only what was written to the port.
args=(-m "$memory" -no-reboot -display none
      -drive "$drive" -device qemu-xhci -device usb-storage,drive=stick
      -serial mon:stdio)
# OVMF from a code image and a private copy of a variable store; the machine
# arguments come after the two files.
ovmf() {  # code vars machine-args...
  local code=$1 vars=$2
  shift 2
  [ -r "$code" ] && [ -r "$vars" ] || usage "OVMF is not installed ($code)"
  cp "$vars" "$work/vars.fd"
  args=("$@" -nographic
        -drive "if=pflash,format=raw,readonly=on,file=$code"
        -drive "if=pflash,format=raw,file=$work/vars.fd" "${args[@]}")
}
case "$firmware" in
  bios) ;;
  uefi) ovmf /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/OVMF/OVMF_VARS_4M.fd -machine q35 ;;
  # The Secure Boot build guards its variables only with SMM and the flash
  # marked secure; the ms store comes with the usual vendor keys enrolled.
  uefi-secure)
    ovmf /usr/share/OVMF/OVMF_CODE_4M.secboot.fd /usr/share/OVMF/OVMF_VARS_4M.ms.fd \
      -machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on ;;
  *) usage "firmware is bios, uefi or uefi-secure" ;;
esac

timeout -k 5 "$timeout" qemu-system-x86_64 "${args[@]}" </dev/null >"$log" 2>&1 &
qemu_pid=$!

deadline=$((SECONDS + timeout))
while :; do
  if grep -qF -- "$expect" "$log"; then exit 0; fi
  if ! kill -0 "$qemu_pid" 2>/dev/null; then
    wait "$qemu_pid" 2>/dev/null
    qemu_pid=
    grep -qF -- "$expect" "$log" && exit 0
    echo "qemu_boot.sh: QEMU ended without \"$expect\"" >&2
    break
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "qemu_boot.sh: no \"$expect\" within ${timeout}s" >&2
    break
  fi
  sleep 0.2
done
echo "--- serial output ---" >&2
tail -c 4000 "$log" >&2
exit 1
