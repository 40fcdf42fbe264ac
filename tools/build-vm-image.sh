#!/usr/bin/env bash
# Builds the small Debian 12 system the real-stick tests boot under QEMU:
# systemd, udev, dbus, polkit, the kernel, and the libraries and programs the
# project's package depends on, so that the package itself (which changes
# with every build) installs offline inside the running system.
#
# The result lies outside the clone, in a cache folder keyed by this script
# (its package list and the agent below), and is reused when present:
#   ${VOSTREL_CACHE:-/var/cache/vostrel}/vm/<key>/{root.img,vmlinuz,initrd.img}
# Prints that folder. About six minutes on two cores.
#
#   --print-dir   prints the folder it would use and exits (0 when built)
#
# Inside, the agent "vostrel-vm-agent" mounts the host's share (9p tag
# "host") at /host and runs every script the host drops into /host/cmd as
# NAME.sh, writing NAME.out (its output) and then NAME.rc (its exit status).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
self="$here/build-vm-image.sh"

packages=(systemd-sysv udev dbus polkitd pkexec linux-image-amd64 kmod procps
  util-linux mount fdisk ntfs-3g mtools dosfstools p7zip-full
  qttranslations5-l10n libqt5widgets5 libqt5network5 libblkid1 libudev1)

key="$(sha256sum "$self" | cut -c1-16)"
cache="${VOSTREL_CACHE:-/var/cache/vostrel}/vm"
dir="$cache/bookworm-$key"
if [ "${1:-}" = --print-dir ]; then
  echo "$dir"
  [ -f "$dir/.done" ]
  exit
fi
if [ -f "$dir/.done" ]; then
  echo "$dir"
  exit 0
fi
command -v mmdebstrap >/dev/null || { echo "mmdebstrap is not installed" >&2; exit 1; }
command -v mke2fs >/dev/null || { echo "mke2fs is not installed" >&2; exit 1; }

mkdir -p "$cache"
exec 9>"$dir.lock"
flock -w 1800 9 || { echo "another build of $dir is running" >&2; exit 1; }
[ -f "$dir/.done" ] && { echo "$dir"; exit 0; }

work="$dir.build"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
log="$work/mmdebstrap.log"

# The agent and its unit, written into the tree by the customize hook.
cat >"$work/agent" <<'AGENT'
#!/bin/bash
# Runs the scripts the host drops into /host/cmd, each in the background.
mkdir -p /host
mountpoint -q /host || mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /host || exit 1
mkdir -p /host/cmd
echo ready >/host/cmd/.agent-ready
while :; do
  for s in /host/cmd/*.sh; do
    [ -e "$s" ] || continue
    n="${s%.sh}"
    mv "$s" "$n.run" 2>/dev/null || continue
    ( bash "$n.run" >"$n.out" 2>&1 </dev/null; echo $? >"$n.rc.tmp"; mv "$n.rc.tmp" "$n.rc" ) &
  done
  sleep 0.1
done
AGENT
cat >"$work/agent.service" <<'UNIT'
[Unit]
Description=Runs the host's test commands
After=systemd-udevd.service local-fs.target
[Service]
ExecStart=/usr/local/sbin/vostrel-vm-agent
Restart=on-failure
[Install]
WantedBy=multi-user.target
UNIT

include="$(IFS=,; echo "${packages[*]}")"
mmdebstrap --mode=root --variant=apt --include="$include" \
  --customize-hook="install -m 0755 '$work/agent' \"\$1/usr/local/sbin/vostrel-vm-agent\"" \
  --customize-hook="install -m 0644 '$work/agent.service' \"\$1/etc/systemd/system/vostrel-vm-agent.service\"" \
  --customize-hook='chroot "$1" systemctl enable vostrel-vm-agent.service' \
  --customize-hook='chroot "$1" systemctl mask apt-daily.timer apt-daily-upgrade.timer fstrim.timer e2scrub_all.timer systemd-timesyncd.service getty@tty1.service 2>/dev/null || true' \
  --customize-hook='echo vostrel-vm >"$1/etc/hostname"; echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" >"$1/etc/fstab"' \
  --customize-hook='chroot "$1" passwd -d root; chroot "$1" useradd -m -s /bin/bash tester' \
  --customize-hook='printf "9p\n9pnet\n9pnet_virtio\n" >>"$1/etc/modules"' \
  bookworm "$work/tree" >"$log" 2>&1 || { tail -30 "$log" >&2; exit 1; }

cp "$(readlink -f "$work/tree/vmlinuz")" "$work/vmlinuz"
cp "$(readlink -f "$work/tree/initrd.img")" "$work/initrd.img"
mke2fs -q -t ext4 -d "$work/tree" -L vmroot "$work/root.img" 3G >>"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
rm -rf "$work/tree"
echo "$(( $(date +%s) - start )) s" >"$work/build-seconds"
touch "$work/.done"
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
echo "$dir"
