#!/usr/bin/env bash
# The Debian package, end to end, as root:
#   deb_package_test.sh BUILD_DIR SOURCE_DIR   build it from BUILD_DIR with CPack,
#       check it with lintian, install it with apt-get, use the installed
#       programs, remove it again
#   deb_package_test.sh --remove   take away what a killed run left (the
#       package, the test user)
# The package is never left installed: removed on every exit of the test, and
# by --remove (a ctest cleanup fixture) after a run that was killed.
set -euo pipefail

pkg=vostrel
user=vostrel-deb-test
action=org.vostrel.usbboot.engine
helper=vostrel-engine-helper
program_dir=/usr/lib/vostrel
no_rights="需要管理员权限：请用 pkexec 或 sudo 运行"
# The installed demo package starts Debian's installer; its first screen.
first_screen="Choose the language to be used for the installation process"

installed() { dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; }
remove_package() {
  if dpkg-query -W "$pkg" >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "$pkg" >/dev/null
  fi
}
remove_user() {
  if id "$user" >/dev/null 2>&1; then userdel "$user" 2>/dev/null || true; fi
}

# One run at a time on the machine, whichever build it comes from: the
# package, the test user and the polkit action are the machine's.
exec 9>>/run/lock/vostrel-deb-test.lock
flock -w 1200 9 || { echo "deb_package_test: another run kept the lock for 20 minutes" >&2; exit 1; }

if [ "${1-}" = --remove ]; then
  remove_package
  remove_user
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR SOURCE_DIR | --remove" >&2; exit 2; }
build=$(realpath "$1")
src=$(realpath "$2")
[ "$(id -u)" = 0 ] || { echo "deb_package_test: needs root (apt-get, loop devices)" >&2; exit 2; }

work=$(mktemp -d /tmp/vostrel-deb-test.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  remove_package
  remove_user
  rm -rf "$work"
  if installed; then echo "FAIL: $pkg is still installed" >&2; exit 1; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
check() {  # description command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
contains() { grep -qF -- "$2" <<<"$1"; }

# A run killed before its trap left this behind.
if dpkg-query -W "$pkg" >/dev/null 2>&1; then
  echo "note: removing a $pkg package left installed"
  remove_package
fi
remove_user

echo "== the package"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/deb/vostrel_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single vostrel_*.deb" >&2; exit 1; }
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in ntfs-3g mtools dosfstools p7zip-full pkexec libqt5core5a libqt5gui5 libqt5widgets5 \
         libqt5network5 libblkid1 libudev1 libntfs-3g; do
  check "depends on $d" contains "$depends" "$d"
done

echo "== lintian"
# Errors fail the test; what else it says is listed in the README.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
sed 's/^/  /' "$work/lintian.log"
check "lintian reports no error" test "$lintian_status" = 0

echo "== installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
check "installed" installed
for f in vostrel vostrel-cli vostrel-pack ZQV.dll "$helper"; do check "$program_dir/$f is a program" test -x "$program_dir/$f"; done
for f in ZQV zqvu.ico res/GHO.ico res/course.json res/index.json res/error.html; do
  check "$program_dir/$f is there" test -f "$program_dir/$f"
done
notices=/usr/share/doc/vostrel/THIRD-PARTY-NOTICES.txt
check "the notices are there" test -f "$notices"
for part in GRUB shim "Linux and Debian's installer" "Debian source package grub2, version" \
            "GNU GENERAL PUBLIC LICENSE"; do
  check "the notices name $part" grep -qF -- "$part" "$notices"
done
check "the copyright file gives the program's licence" grep -q '^License: GPL-3+' /usr/share/doc/vostrel/copyright
for f in vostrel vostrel-cli vostrel-pack; do
  check "/usr/bin/$f leads to $program_dir/$f" test "$(readlink -f "/usr/bin/$f")" = "$program_dir/$f"
done
check "vostrel-pack lists the installed package" contains "$(vostrel-pack list "$program_dir/ZQV")" "ravu.iso"
# The installed programs carry none of the switches only tests use: the CLI
# refuses each as an unknown word (its usage error, 64), its help names none,
# and the test build's CLI is not installed.
check "no vostrel-cli-test is installed" test ! -e "$program_dir/vostrel-cli-test"
for switch in "--test-fault no-shrink-safeguard" "--test-crash table-written:1" "--test-real-disk" "--windows-xp"; do
  # shellcheck disable=SC2086
  vostrel-cli $switch list >/dev/null 2>&1 && status=0 || status=$?
  check "the installed vostrel-cli refuses $switch" test "$status" = 64
done
help=$(vostrel-cli --help 2>&1; vostrel-cli make --help 2>&1)
for switch in --test-fault --test-crash --test-real-disk --windows-xp; do
  check "the installed vostrel-cli's help names no $switch" bash -c '! grep -qF -- "$1" <<<"$2"' _ "$switch" "$help"
done
# Every manual page reads in the C locale too: no character troff cannot show.
for page in vostrel vostrel-cli vostrel-pack; do
  warnings=$(LANG=C LC_ALL=C MANWIDTH=80 man -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || echo "man failed")
  check "man $page renders under LANG=C without warnings" test -z "$warnings"
done
completion=/usr/share/bash-completion/completions/vostrel-cli
check "the bash completion is installed" test -f "$completion"
words=$(bash -c "source $completion; COMP_WORDS=(vostrel-cli ma); COMP_CWORD=1; _vostrel_cli; echo \${COMPREPLY[*]}")
check "the completion offers the commands" test "$words" = make
words=$(bash -c "source $completion; COMP_WORDS=(vostrel-cli make --ver); COMP_CWORD=2; _vostrel_cli; echo \${COMPREPLY[*]}")
check "the completion offers a command's options" test "$words" = --verify
check "/etc/vostrel/service.conf is a conffile" contains "$(dpkg-query -W -f='${Conffiles}' "$pkg")" /etc/vostrel/service.conf
check "the menu entry passes desktop-file-validate" desktop-file-validate /usr/share/applications/vostrel.desktop
check "the menu entry starts the window as the user, without pkexec" \
  grep -qx "Exec=$program_dir/vostrel" /usr/share/applications/vostrel.desktop
check "the icon is installed" test -f /usr/share/icons/hicolor/64x64/apps/vostrel.png

echo "== the polkit action (a private system bus and polkitd)"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/system_bus" ] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus"
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
action_text=
for _ in $(seq 100); do
  action_text=$(pkaction --action-id "$action" --verbose 2>&1) && break
  sleep 0.2
done
echo "$action_text" | sed 's/^/  /'
check "pkaction reads the action" contains "$action_text" "implicit active:   auth_admin_keep"
check "the action is for the installed engine helper" \
  contains "$action_text" "org.freedesktop.policykit.exec.path -> $program_dir/$helper"
check "the action gives the helper no display" eval '! contains "$action_text" allow_gui'
check "the action says why it asks" contains "$action_text" "only the disk engine runs as administrator"
unset DBUS_SYSTEM_BUS_ADDRESS

echo "== a stick made by the installed vostrel-cli, booted"
img=$work/stick.img
truncate -s 2G "$img"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk --quiet "$img"
mkfs.fat -F 32 --offset 2048 -h 2048 -n STICK "$img" $(((2 * 1024 * 1024 * 1024 - 1048576) / 1024)) >/dev/null
mkdir -p "$work/tmp"
# From a folder of its own and a PATH without the build: the installed
# program and the demo package beside it.
made=$(cd "$work" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR="$work/tmp" \
  vostrel-cli make --stick-image "$img" --yes 2>&1) && made_status=0 || made_status=$?
tail -n 3 <<<"$made" | sed 's/^/  /'
check "vostrel-cli make ends with 0" test "$made_status" = 0
check "vostrel-cli make says 制作完成" contains "$made" "制作完成"
# The demo's test (tools/demo.sh) boots the build's stick in all three
# firmwares; the installed one is booted on the strictest path.
check "the stick starts the installer under OVMF with Secure Boot" \
  bash "$src/tests/support/qemu_boot.sh" --firmware uefi-secure --image "$img" --expect "$first_screen" \
    --timeout 420 --memory 1024 --log "$work/serial-uefi-secure.log"
check "the installer's kernel says Secure Boot is enabled" \
  grep -qaF "secureboot: Secure boot enabled" "$work/serial-uefi-secure.log"

echo "== as a user without administrator rights"
useradd --home-dir "$work/home" --create-home --shell /bin/sh "$user"
uid=$(id -u "$user")
install -d -m 700 -o "$user" "$work/runtime"
# setpriv runs the command itself (no process in between to pass signals on).
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups -- \
    env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
for args in "list --stick-image $img" "list" "make --stick-image $img --yes"; do
  # shellcheck disable=SC2086
  out=$(cd "$work/home" && as_user vostrel-cli $args 2>&1) && status=0 || status=$?
  echo "  vostrel-cli $args -> $status: $(tr '\n' '|' <<<"$out")"
  check "vostrel-cli $args: exit status 77 (no rights)" test "$status" = 77
  check "vostrel-cli $args: the rights message" contains "$out" "vostrel-cli: $no_rights"
  check "vostrel-cli $args: the pkexec command first" contains "$out" "$no_rights"$'\n'"  pkexec vostrel-cli $args"
  check "vostrel-cli $args: sudo as the alternative" contains "$out" "sudo vostrel-cli $args"
  check "vostrel-cli $args: no stick listing, no low-level error" \
    eval '! grep -qe "请插入用来制作的U盘" -e "Permission denied" <<<"$out"'
done

# From the menu the window starts as the user and, with no stick plugged,
# asks for nothing: no helper, no password.
(cd "$work/home" && exec setpriv --reuid="$user" --regid="$user" --init-groups -- env -i \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen vostrel) \
  >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
sleep 3
check "the window runs as the user" test "$(ps -o uid= -p "$window_pid" 2>/dev/null | tr -d ' ')" = "$uid"
check "the window started no helper" eval '! pgrep -P "$window_pid" >/dev/null'
check "the window does not offer to restart as root" eval '! grep -qF "$no_rights" "$work/window.log"'
kill "$window_pid" 2>/dev/null || true

echo "== the installed window as the user makes a stick through the helper (pkexec, polkitd, Xvfb)"
# pkexec reaches polkitd on the system bus at its fixed address: a bus and a
# polkitd of the test's own are put there, with a rule that lets the test
# user run the helper, in a mount namespace nobody else sees. The installed
# window runs as the user on a display of the test's own and is driven as a
# user would: xdotool clicks "一键制作" and answers the wipe warning.
ns=$work/ns
mkdir -p "$ns/rundbus" "$ns/rules"
sed 's#<listen>.*</listen>#<listen>unix:path=/run/dbus/system_bus_socket</listen>#' "$work/bus.conf" >"$ns/bus.conf"
printf 'polkit.addRule(function(action, subject) {\n  if (action.id == "%s" && subject.user == "%s") return polkit.Result.YES;\n});\n' \
  "$action" "$user" >"$ns/rules/49-vostrel-test.rules"
user_img=$work/home/user-stick.img
truncate -s 2G "$user_img"
printf 'label: dos\nstart=2048, type=c\n' | sfdisk --quiet "$user_img"
mkfs.fat -F 32 --offset 2048 -h 2048 -n STICK "$user_img" $(((2 * 1024 * 1024 * 1024 - 1048576) / 1024)) >/dev/null
chown "$user" "$user_img"
# Run inside the namespace: $1 work folder, $2 source folder. Whatever way
# it ends, it takes down what it started: the window, then (once its job
# has ended) the helper with its virtual stick, Xvfb, polkitd, the bus.
cat >"$ns/run.sh" <<'RUN'
set -u
work=$1 src=$2 ns=$1/ns home=$1/home
logs=$home/.local/share/vostrel
window= helper= xvfb= polkit= bus=
stop() {  # pid seconds: TERM, then KILL after that long
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq $(($2 * 5))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.2; done
  kill -9 "$1" 2>/dev/null
}
cleanup() {
  [ -n "$window" ] && helper=${helper:-$(pgrep -P "$window")}
  stop "$window" 10
  # Its window gone, the helper lets a running job end, then goes.
  for _ in $(seq 1500); do [ -n "$helper" ] && kill -0 "$helper" 2>/dev/null || break; sleep 0.2; done
  stop "$helper" 10
  stop "$xvfb" 10
  stop "$polkit" 10
  stop "$bus" 10
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "window: $*"; exit 1; }

mount --bind "$ns/rundbus" /run/dbus
mount --bind "$ns/rules" /etc/polkit-1/rules.d
dbus-daemon --config-file="$ns/bus.conf" --nofork --nopidfile >"$ns/bus.log" 2>&1 &
bus=$!
for _ in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug >"$ns/polkitd.log" 2>&1 &
polkit=$!
for _ in $(seq 100); do pkaction --action-id "$ACTION" >/dev/null 2>&1 && break; sleep 0.2; done
# A free display, its number written when the server is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$ns/display" >"$ns/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$ns/display" ] && break; sleep 0.1; done
[ -s "$ns/display" ] || fail "Xvfb did not start: $(tail -n 3 "$ns/xvfb.log")"
export DISPLAY=:$(head -n 1 "$ns/display")

# The installed program as the menu starts it, with a stick image to present.
cd "$home"
setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups -- env -i HOME="$home" \
  XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" \
  /usr/bin/vostrel --stick-image "$home/user-stick.img" >"$ns/window.log" 2>&1 &
window=$!
echo "window pid $window"
# Its helper started through pkexec and the image attached, the window lists
# the stick; only then is the button pressed. Bounds are generous: polkitd's
# first answer and the helper's start are slow on a busy machine.
main= button=
deadline=$((SECONDS + 240))
until [ -n "$button" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no stick listed under the make button in 240 s (window $(kill -0 "$window" 2>/dev/null && echo runs || echo ended), helper $(pgrep -P "$window" || echo none), its windows: $(xdotool search --pid "$window" 2>&1 | tr '\n' ' ')): $(tail -n 3 "$ns/window.log")"
  sleep 0.5
  main=$(xdotool search --onlyvisible --pid "$window" 2>/dev/null | head -n 1)
  [ -n "$main" ] && xwd -silent -id "$main" >"$ns/window.xwd" 2>/dev/null &&
    button=$(python3 "$src/tests/deb/make_button.py" "$ns/window.xwd")
done
echo "window: the stick listed $SECONDS s into the run"
helper=$(pgrep -P "$window")
[ -n "$helper" ] || fail "no helper presents the stick image: $(tail -n 3 "$ns/window.log")"
# A click the window missed is given again; one more while the box is open
# goes to a window the box blocks.
box=
for _ in 1 2 3; do
  # shellcheck disable=SC2086
  xdotool mousemove --window "$main" $button click 1
  deadline=$((SECONDS + 20))
  while [ -z "$box" ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.2
    box=$(xdotool search --onlyvisible --pid "$window" 2>/dev/null | grep -vx "$main" | head -n 1)
  done
  [ -n "$box" ] && break
done
[ -n "$box" ] || fail "three clicks on the make button opened no box"
[ "$(xdotool getwindowname "$box")" = "警告" ] || fail "the make button opened \"$(xdotool getwindowname "$box")\", not the wipe warning"
# Cancel is the warning's default: over to OK, and press it.
xdotool windowfocus --sync "$box" key Tab Return

# The job log the window writes shows the steps; ps while the make runs.
log=
for _ in $(seq 3000); do
  log=$(ls "$logs"/*-make.log 2>/dev/null | head -n 1)
  [ -n "$log" ] && grep -qE '^[0-9:.]+ +[0-9]+%' "$log" && break
  sleep 0.2
done
grep -qE '^[0-9:.]+ +[0-9]+%' "${log:-/dev/null}" || fail "the make did not start: $(tail -n 3 "$ns/window.log")"
ps -eo uid=,pid=,ppid=,comm= >"$home/ps.txt"
for _ in $(seq 3000); do
  grep -qe 'ended without failure' -e '^reason:' "$log" && break
  sleep 0.2
done
grep -q 'ended without failure' "$log" || fail "the make did not end well: $(tail -n 4 "$log" | tr '\n' '|')"
echo "window: the make ended without failure"
RUN
timeout 900 env ACTION=$action USER_NAME=$user \
  unshare --mount --propagation private bash "$ns/run.sh" "$work" "$src" >"$work/ns.log" 2>&1 &
ns_pid=$!
pids+=("$ns_pid")
wait "$ns_pid" && made_status=0 || made_status=$?
made=$(cat "$work/ns.log")
grep -e '^window' <<<"$made" | sed 's/^/  /'
check "the installed window as the user made the stick" test "$made_status" = 0
window_pid=$(sed -n 's/^window pid //p' <<<"$made")
# The window's process and everything below it while the make ran: the
# window under the user's uid, root only for the helper and what it runs.
tree=$(python3 "$src/tests/deb/process_tree.py" "$work/home/ps.txt" "${window_pid:-0}" || true)
sed 's/^/  ps: /' <<<"$tree"
check "ps: the window is the installed program" grep -qE '^[0-9]+ [0-9]+ vostrel$' <<<"$(head -n 1 <<<"$tree")"
check "ps: the window runs under the user's uid" test "$(head -n 1 <<<"$tree" | cut -d' ' -f1)" = "$uid"
check "ps: the helper runs as root" grep -qE '^ +0 [0-9]+ vostrel-engine' <<<"$tree"
check "ps: nothing else of the window runs as root" eval '! grep -qF "<- root" <<<"$tree"'
check "no helper is left running" eval '! pgrep -f "$program_dir/$helper" >/dev/null'
check "no loop device shows the user's stick image" test -z "$(losetup -j "$user_img")"
check "the user's stick image holds a made stick" \
  test "$(sfdisk --dump "$user_img" 2>/dev/null | grep -c '^/')" = 2
check "the job log is written by the user's process" \
  test "$(stat -c %U "$work"/home/.local/share/vostrel/*-make.log 2>/dev/null | sort -u)" = "$user"

echo "== the window raised by pkexec keeps its cache in the user's cache folder"
port=$(sed -n 's/^VOSTREL_SERVICE_PORT:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$port" ] || (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "skipped: the service port ${port:-?} the program was built for is taken"
else
  python3 "$src/tests/refservice/refservice.py" --port "$port" >"$work/service.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^PORT ' "$work/service.out" && break; sleep 0.1; done
  # The environment pkexec gives the window (the display aside).
  mkdir "$work/cwd"
  root_cache_before=$(ls -d /root/.cache/vostrel 2>/dev/null || true)
  install -d -m 700 "$work/root-runtime"
  (cd "$work/cwd" && exec env -i PKEXEC_UID="$uid" HOME=/root USER=root LOGNAME=root \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin XDG_RUNTIME_DIR="$work/root-runtime" \
    QT_QPA_PLATFORM=offscreen "$program_dir/vostrel") \
    >"$work/raised.log" 2>&1 &
  raised_pid=$!
  pids+=("$raised_pid")
  cache=$work/home/.cache/vostrel
  for _ in $(seq 150); do [ -n "$(ls -A "$cache" 2>/dev/null)" ] && break; sleep 0.2; done
  kill "$raised_pid" 2>/dev/null || true
  wait "$raised_pid" 2>/dev/null || true
  check "the cache is in ~/.cache/vostrel of the user" test -n "$(ls -A "$cache" 2>/dev/null)"
  check "the user owns ~/.cache and ~/.cache/vostrel" \
    test "$(stat -c %U "$work/home/.cache" "$cache" 2>/dev/null | sort -u)" = "$user"
  check "no cache in the current folder" test ! -e "$work/cwd/cache"
  check "no new cache in root's home" test "$root_cache_before" = "$(ls -d /root/.cache/vostrel 2>/dev/null)"
fi

echo "== removing"
remove_package
check "removed" eval '! installed'
check "$program_dir is gone" test ! -e "$program_dir"

echo "$failures failed"
[ "$failures" = 0 ]
