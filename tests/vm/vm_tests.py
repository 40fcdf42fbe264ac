#!/usr/bin/env python3
"""Real USB sticks: the installed package used as a Linux user would, in a
Debian system under QEMU whose sticks are usb-storage devices on xHCI.

  vm_tests.py STATE BUILD SOURCE start     builds (or reuses) the image and the
                                           package, boots, installs, plugs the disks
  vm_tests.py STATE BUILD SOURCE TEST      one test in the booted system
  vm_tests.py STATE BUILD SOURCE stop      ends the system, removes what it made

Every test prints its timings; `start` skips (exit 77) with one line where
QEMU or mmdebstrap is missing.
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vmlib import SKIP, Vm, VmError, log, log_to  # noqa: E402

GiB = 1 << 30
MiB = 1 << 20
# Room for the lossless make's shrink (the UEFI partition and the boot area
# behind an NTFS volume), small enough for mkntfs under emulation.
STICK_SIZE = 4 * GiB
STICK_SERIAL = "VSTICK001"
FIXED_SERIAL = "VFIXED001"
REMOVED_TEXT = "U盘已被拔出"
CLI = "vostrel-cli"
MAKE_TIMEOUT = 900
HELPER = "/usr/lib/vostrel/vostrel-engine-helper"
PACKAGE = "/usr/lib/vostrel/ZQV"
TEST_RULE = "/etc/polkit-1/rules.d/49-vostrel-test.rules"
# Programs of this build run inside as the user, from the shared folder:
# the window's device watch alone, and the window's client of the helper.
USER_PROGRAMS = ("device_watch_probe", "helper_client")
# The longest the device watch runs before it ends by itself.
WATCH_SECONDS = 300


class Failed(Exception):
    pass


def check(ok, what, detail=""):
    if not ok:
        raise Failed(what + ("\n" + detail if detail else ""))


def timed(what):
    class T:
        def __enter__(self):
            self.t = time.time()

        def __exit__(self, *exc):
            log("time: %s %.1f s" % (what, time.time() - self.t))
    return T()


# ---- state kept between the tests of one run --------------------------------

def load(state):
    with open(os.path.join(state, "run.json")) as f:
        return json.load(f)


def save(state, facts):
    with open(os.path.join(state, "run.json"), "w") as f:
        json.dump(facts, f)


def stick_device(vm, serial=STICK_SERIAL):
    """The guest's whole-disk node of the USB disk with that serial ("" when none)."""
    rc, out = vm.run("lsblk -dn -o PATH,SERIAL,TRAN", 30)
    for line in out.splitlines() if rc == 0 else []:
        fields = line.split()
        if len(fields) == 3 and fields[1] == serial and fields[2] == "usb":
            return fields[0]
    return ""


def wait_stick(vm, serial=STICK_SERIAL, timeout_s=60):
    end = time.time() + timeout_s
    while time.time() < end:
        dev = stick_device(vm, serial)
        if dev:
            vm.run("udevadm settle -t 20", 40)
            return dev
        time.sleep(0.5)
    raise Failed("the stick %s did not appear in %d s" % (serial, timeout_s))


def plug_stick(vm, facts, serial=STICK_SERIAL):
    facts["plugs"] = facts.get("plugs", 0) + 1
    node = "stick%d" % facts["plugs"]
    vm.plug(node, facts["stick_image"], True, serial)
    facts["stick_node"] = node
    save(vm.state, facts)
    return wait_stick(vm, serial)


def digest16(vm, dev):
    """The first 16 MiB of DEV; of the system disk, a bare ext4 file system
    mounted read-write whose journal and superblock change on their own, its
    first 1024 bytes, which ext4 leaves alone and where a table would go."""
    size = 1024 if dev == "/dev/vda" else 16 * MiB
    return vm.must("head -c %d %s | sha256sum" % (size, dev), 120).split()[0]


# ---- start and stop ------------------------------------------------------------

def start(vm, build, source):
    for tool in ("qemu-system-x86_64", "mmdebstrap"):
        if not shutil.which(tool):
            log("SKIP: %s is not installed: the real-stick tests need QEMU and mmdebstrap "
                "(tools/install-deps.sh installs them)" % tool)
            return SKIP
    vm.stop()
    os.makedirs(vm.state, exist_ok=True)
    facts = {}
    try:
        return boot(vm, build, source, facts)
    except BaseException:
        vm.stop()
        raise


def boot(vm, build, source, facts):
    with timed("image (build or cache)"):
        t = time.time()
        r = subprocess.run(["bash", os.path.join(source, "tools/build-vm-image.sh")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(r.returncode == 0, "the image could not be built", r.stderr[-3000:])
        image_dir = r.stdout.strip().splitlines()[-1]
        facts["image_s"] = round(time.time() - t, 1)
    with timed("package"):
        deb_dir = os.path.join(vm.state, "deb")
        shutil.rmtree(deb_dir, ignore_errors=True)
        r = subprocess.run(["cpack", "-G", "DEB", "--config", "CPackConfig.cmake", "-B", deb_dir],
                           cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(r.returncode == 0, "cpack failed", r.stdout[-3000:])
        debs = [f for f in os.listdir(deb_dir) if f.startswith("vostrel_") and f.endswith(".deb")]
        check(len(debs) == 1, "no single vostrel_*.deb", str(debs))
    os.makedirs(vm.share, exist_ok=True)
    shutil.copy(os.path.join(deb_dir, debs[0]), os.path.join(vm.share, "vostrel.deb"))
    shutil.rmtree(deb_dir, ignore_errors=True)
    for name in USER_PROGRAMS:
        path = os.environ.get("VOSTREL_VM_" + name) or os.path.join(build, "tests", "vm", name)
        check(os.path.isfile(path), "the test program %s is built" % name, path)
        # Without its debugging sections: less to read through the share.
        r = subprocess.run(["strip", "-o", os.path.join(vm.share, name), path],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            shutil.copy(path, os.path.join(vm.share, name))
    os.makedirs(vm.sticks, exist_ok=True)
    extra = vm.new_image("extra", 64 * MiB)
    fixed = vm.new_image("fixed", 64 * MiB)
    stick = vm.new_image("stick", STICK_SIZE)
    facts.update(stick_image=stick, plugs=0)
    # q35 brings its CD drive (/dev/sr0) along.
    drives = ["-drive", "file=%s,if=virtio,format=raw" % extra,
              "-drive", "if=none,id=fixed,format=raw,file=%s" % fixed,
              "-device", "usb-storage,bus=xhci.0,drive=fixed,id=fixed,removable=off,serial=%s" % FIXED_SERIAL]
    with timed("boot"):
        t = time.time()
        facts["accel"] = vm.start(image_dir, drives, os.environ.get("VOSTREL_VM_ACCEL"))
        vm.wait_ready(900)
        facts["boot_s"] = round(time.time() - t, 1)
    log("accelerator: %s" % facts["accel"])
    with timed("install the package"):
        vm.must("apt-get install -y -q --no-download /host/vostrel.deb >/tmp/apt.log 2>&1 "
                "|| dpkg -i /host/vostrel.deb || { cat /tmp/apt.log; exit 1; }", 300)
    with timed("plug the stick"):
        dev = plug_stick(vm, facts)
        # A stick as it comes from the shop: one FAT32 partition "USB DISK".
        vm.must("echo 'start=2048, type=c' | sfdisk -q %s && udevadm settle && mkfs.fat -F 32 -n 'USB DISK' %s1 "
                ">/dev/null && udevadm settle" % (dev, dev), 120)
    save(vm.state, facts)
    return 0


def stop(vm, build, source):
    vm.stop()
    for name in ("run.json",):
        try:
            os.unlink(os.path.join(vm.state, name))
        except OSError:
            pass
    return 0


# ---- the tests -----------------------------------------------------------------

def test_list(vm, facts):
    """The stick is listed; the system disk, the second virtio disk, the fixed
    USB disk and the CD drive are not. No listing makes the kernel re-read a
    table (no block uevent); a user without rights is told how to get them."""
    dev = stick_device(vm)
    fixed = stick_device(vm, FIXED_SERIAL)
    check(dev and fixed, "the stick and the fixed USB disk are there", dev + " " + fixed)
    out = vm.must("%s list" % CLI)
    log(out)
    check(re.search(r"\n\d+ +%s +QEMU QEMU HARDDISK +%d\.00 GiB +普通U盘，FAT32 \"USB DISK\""
                    % (dev, STICK_SIZE // GiB), "\n" + out),
          "the stick is listed as a plain FAT32 stick", out)
    for other in ("/dev/vda", "/dev/vdb", fixed, "/dev/sr0"):
        check(other not in out, other + " is not listed", out)
    js = json.loads(vm.must("%s list --json" % CLI))
    check(len(js["sticks"]) == 1 and js["sticks"][0]["device"] == dev, "one stick in --json", str(js))
    check(js["sticks"][0]["letter"] is None, "no made-up drive letter", str(js))

    # Block uevents while listing: udevadm monitor around the listings.
    counts = []
    for command in ("%s list" % CLI, "%s list --json" % CLI, "%s list" % CLI):
        rc, out = vm.run("udevadm monitor --kernel --subsystem-match=block >/tmp/ue.txt 2>&1 & m=$!; sleep 1; "
                         "%s >/dev/null; r=$?; sleep 2; kill $m; wait $m 2>/dev/null; "
                         "echo rc=$r; grep -c '^KERNEL\\[' /tmp/ue.txt; cat /tmp/ue.txt" % command, 60)
        lines = out.splitlines()
        check(lines and lines[0] == "rc=0", command + " ran", out)
        counts.append(int(lines[1]))
        log("uevents during '%s': %s" % (command, lines[1]))
        check(int(lines[1]) == 0, "no block uevent during " + command, out)
    facts["uevents_per_list"] = counts

    rc, out = vm.run("su tester -c '%s list'" % CLI, 60)
    check(rc == 77, "a user without disk rights gets exit 77", "%d %s" % (rc, out))
    check("pkexec" in out or "sudo" in out, "and is told how to get them", out)


# What vostrel-cli says of a disk it refuses: one that is no stick, a
# partition, a device it does not look at.
REFUSAL_TEXTS = ("不是可移动U盘，未做任何改动", "没有编号为", "is a partition; give the whole disk",
                 "is not a disk the program looks at")


def test_refusals(vm, facts):
    """Every disk that is no stick, by path and by number, is refused with 66
    and "nothing was changed"; none of them changes in its first 16 MiB."""
    dev = stick_device(vm)
    fixed = stick_device(vm, FIXED_SERIAL)
    js = json.loads(vm.must("%s list --json" % CLI))
    stick_number = js["sticks"][0]["disk"]
    disks = ["/dev/vda", "/dev/vdb", fixed, dev]
    before = {d: digest16(vm, d) for d in disks}
    targets = ["/dev/vda", "/dev/vdb", fixed, dev + "1", "/dev/sr0"]
    targets += [str(n) for n in range(0, 5) if n != stick_number]
    for target in targets:
        for command in ("make --yes --disk %s" % target, "reset --yes --disk %s" % target):
            rc, out = vm.run("%s %s" % (CLI, command), 300)
            log("%s -> %d: %s" % (command, rc, out.strip().splitlines()[-1] if out.strip() else ""))
            check(rc == 66, command + " is refused with 66", out)
            check(any(text in out for text in REFUSAL_TEXTS), command + " says why, and that nothing changed", out)
    for d in disks:
        check(digest16(vm, d) == before[d], d + " is unchanged")


def make_verify_reset(vm, dev):
    with timed("make --verify"):
        rc, out = vm.run("%s make --disk %s --verify --yes" % (CLI, dev), MAKE_TIMEOUT)
    check(rc == 0, "make --verify completes", out)
    return out


def test_make(vm, facts):
    """make --verify, verify by path, by-id name and number, list says made,
    reset leaves one NTFS partition."""
    dev = stick_device(vm)
    make_verify_reset(vm, dev)
    byid = vm.must("ls /dev/disk/by-id/usb-*%s*-0:0" % STICK_SERIAL).split()[0]
    js = json.loads(vm.must("%s list --json" % CLI))
    number = js["sticks"][0]["disk"]
    check(js["sticks"][0]["made"], "list --json says made", str(js))
    for name in (dev, byid, str(number)):
        with timed("verify " + name):
            rc, out = vm.run("%s verify --disk %s" % (CLI, name), 600)
        check(rc == 0, "verify --disk " + name, out)
    out = vm.must("%s list" % CLI)
    check("已由 Vostrel 制作" in out, "list says made", out)
    with timed("reset"):
        rc, out = vm.run("%s reset --disk %s --yes" % (CLI, dev), MAKE_TIMEOUT)
    check(rc == 0, "reset completes", out)
    out = vm.must("udevadm settle; sfdisk -d %s | grep -c '^/dev'; blkid -o value -s TYPE %s1" % (dev, dev))
    check(out.split() == ["1", "ntfs"], "one NTFS partition after the reset", out)


def left_behind(vm, dev):
    """What a job left of the stick: mounts, loop devices, programs."""
    rc, out = vm.run("grep -E '^(%s|/dev/loop)' /proc/mounts; losetup -a; "
                     "ps -eo pid,comm | grep -E ' (mkntfs|ntfs-3g|mcopy|mformat|mattrib|7z|ntfsresize|vostrel-cli)$' "
                     "|| true" % dev, 60)
    return out.strip()


# A make pulled at one moment: its mode, the step it prints then, the
# program of the step that must be running (None: the step alone), and a
# wait after that.
PULL_MOMENTS = [
    ("table", "", "创建分区", None, 0.0),
    ("format", "", "格式化数据分区", "mkntfs", 0.3),
    ("UEFI copy", "", "向UEFI启动分区写入数据", None, 0.5),
    ("lossless shrink", "--lossless", "正在调整U盘分区", "ntfsresize", 0.3),
]


def wait_for_program(vm, program, job, timeout_s):
    """Waits inside until PROGRAM runs (or the job ends)."""
    watcher = vm.spawn("for i in $(seq %d); do pgrep -x %s >/dev/null && exit 0; "
                       "pgrep -x vostrel-cli >/dev/null || exit 2; sleep 0.02; done; exit 1"
                       % (timeout_s * 50, program))
    vm.wait(watcher, timeout_s + 30)


def test_pulled(vm, facts):
    """A stick pulled at a moment of a make: the reason says it was removed,
    nothing is left behind, and once it is back the listing tells the truth
    and the next make completes."""
    rows, failures = [], []
    for name, mode, marker, program, delay in PULL_MOMENTS:
        log("--- pulled during the %s" % name)
        dev = stick_device(vm)
        if not dev:
            dev = plug_stick(vm, facts)
        if mode == "--lossless":
            # A lossless make needs an NTFS stick with room: reset first.
            rc, out = vm.run("%s reset --disk %s --yes" % (CLI, dev), MAKE_TIMEOUT)
            check(rc == 0, "reset before the lossless make", out)
        job = vm.spawn("stdbuf -oL -eL %s make %s --disk %s --yes 2>&1" % (CLI, mode, dev))
        end = time.time() + MAKE_TIMEOUT
        while marker not in vm.output_so_far(job):
            check(time.time() < end and not vm.done(job), "the make reached the %s" % name, vm.output_so_far(job))
            time.sleep(0.1)
        if program:
            wait_for_program(vm, program, job, 600)
        time.sleep(delay)
        vm.pull(facts["stick_node"])
        rc, out = vm.wait(job, 300)
        reason = [l for l in out.splitlines() if REMOVED_TEXT in l]
        left = left_behind(vm, dev)
        dev = plug_stick(vm, facts)
        listed = vm.must("%s list" % CLI).strip().splitlines()
        listed = [l for l in listed if dev in l]
        # ntfs-3g's own check of the first partition's volume, if it has one.
        frc, fout = vm.run("ntfsfix -n %s1" % dev, 120)
        ntfs_whole = frc == 0 and "BAD" not in fout and "FAILED" not in fout
        with timed("next make"):
            nrc, nout = vm.run("%s make --disk %s --yes" % (CLI, dev), MAKE_TIMEOUT)
        rows.append({"moment": name, "exit": rc, "reason": reason[0] if reason else out.strip()[-300:],
                     "left": left, "list": listed[0] if listed else "(not listed)",
                     "ntfsfix -n": "whole" if ntfs_whole else "not a whole NTFS volume", "next make": nrc,
                     "next make output": nout.strip()[-400:] if nrc else ""})
        log(json.dumps(rows[-1], ensure_ascii=False))
        problems = []
        if rc == 0:
            problems.append("the pulled make did not fail")
        if not reason:
            problems.append("the reason does not say the stick was removed")
        if left:
            problems.append("left behind: " + left)
        # The listing tells the truth: a volume ntfsfix finds damaged (a
        # half-made format) is not offered for a lossless make. After a
        # pulled shrink the listing puts the volume back whole first.
        if not listed or ("可无损制作" in listed[0] and not ntfs_whole):
            problems.append("the listing offers a damaged volume: " + "\n".join(listed) + "\n" + fout)
        if nrc != 0:
            problems.append("the next make failed: " + nout)
        rows[-1]["problems"] = problems
        failures += ["%s: %s" % (name, p) for p in problems]
    facts["pulled"] = rows
    with open(os.path.join(vm.state, "pulled.json"), "w") as f:
        json.dump(rows, f, ensure_ascii=False, indent=1)
    check(not failures, "every pulled moment ends as it should", "\n".join(failures))


def as_user(vm, command, timeout_s):
    """COMMAND run inside as the ordinary user "tester"; its output and errors."""
    return vm.run("su tester -c %s 2>&1" % shlex.quote(command), timeout_s)


def watch_reports(vm, watch):
    """The lists the device watch gave after each change it reported."""
    return [l.split()[2:] for l in vm.output_so_far(watch).splitlines() if l.startswith("changed ")]


def test_hotplug(vm, facts):
    """A stick plugged in is listed within seconds, and the window's device
    watch, running as the user, reports it with the window's list then
    showing it; pulled, it goes from both."""
    watch = vm.spawn("su tester -c '/host/device_watch_probe %d' 2>&1" % WATCH_SECONDS)
    watch_pid, plugged = 0, False
    try:
        end = time.time() + 120
        while time.time() < end and not watch_pid:
            for line in vm.output_so_far(watch).splitlines():
                if line.startswith("listening "):
                    check(line.split()[1] == "1", "the device watch listens", vm.output_so_far(watch))
                    watch_pid = int(line.split()[2])
            check(not vm.done(watch), "the device watch runs", vm.output_so_far(watch))
            time.sleep(0.3)
        check(watch_pid, "the device watch started in 120 s", vm.output_so_far(watch))
        # Only what it reports after it is ready counts.
        time.sleep(1)
        image = vm.new_image("second", 1 * GiB)
        seen_before = len(watch_reports(vm, watch))
        t = time.time()
        plugged = True
        vm.plug("second", image, True, "VSECOND01")
        dev, listed_after, watched_after = "", None, None
        while time.time() - t < 60 and (listed_after is None or watched_after is None):
            dev = dev or stick_device(vm, "VSECOND01")
            if dev and listed_after is None:
                out = vm.must("%s list --json" % CLI)
                if dev in [s["device"] for s in json.loads(out)["sticks"]]:
                    listed_after = time.time() - t
            if dev and watched_after is None and any(dev in r for r in watch_reports(vm, watch)[seen_before:]):
                watched_after = time.time() - t
            time.sleep(0.3)
        check(listed_after is not None, "the plugged stick is listed", dev)
        log("time: plugged stick listed after %.1f s" % listed_after)
        check(watched_after is not None, "the device watch reports the plugged stick, the window's list showing it",
              vm.output_so_far(watch))
        log("time: plugged stick in the device watch's report after %.1f s" % watched_after)
        seen_before = len(watch_reports(vm, watch))
        plugged = False
        vm.pull("second")
        t = time.time()
        gone_after, unwatched_after = None, None
        while time.time() - t < 30 and (gone_after is None or unwatched_after is None):
            if gone_after is None and dev not in vm.must("%s list --json" % CLI):
                gone_after = time.time() - t
            reports = watch_reports(vm, watch)[seen_before:]
            if unwatched_after is None and reports and dev not in reports[-1]:
                unwatched_after = time.time() - t
            time.sleep(0.3)
        check(gone_after is not None, "the pulled stick is no longer listed")
        log("time: pulled stick gone after %.1f s" % gone_after)
        check(unwatched_after is not None, "the device watch reports the pull, the window's list without the stick",
              vm.output_so_far(watch))
        log("time: pulled stick gone from the device watch's report after %.1f s" % unwatched_after)
        log(vm.output_so_far(watch).strip())
    finally:
        if plugged:
            vm.pull("second")
        if watch_pid:
            vm.run("kill %d" % watch_pid, 30)
        vm.wait(watch, WATCH_SECONDS + 30)


def helper_client(vm, steps, timeout_s):
    """The window's client of the engine helper, as the user, taking STEPS."""
    return as_user(vm, "timeout %d /host/helper_client %d %s %s %s"
                   % (timeout_s, MAKE_TIMEOUT, HELPER, PACKAGE, " ".join(shlex.quote(s) for s in steps)),
                   timeout_s + 60)


def test_helper(vm, facts):
    """As an ordinary user a polkit rule made for the test allows, the
    window's way to the disks: pkexec starts the engine helper on a socket
    pair, the package goes over as a descriptor. The helper lists the stick
    and not the system disk, refuses every disk that is no stick by path and
    number (the disks unchanged), makes the stick and verifies it. Without
    the rule the same client is told the rights were refused."""
    dev = stick_device(vm) or plug_stick(vm, facts)
    fixed = stick_device(vm, FIXED_SERIAL)
    number = json.loads(vm.must("%s list --json" % CLI))["sticks"][0]["disk"]
    others = ["/dev/vda", "/dev/vdb", fixed]
    targets = others + [dev + "1", "/dev/sr0"] + [str(n) for n in range(0, 5) if n != number]
    vm.must("mkdir -p /etc/polkit-1/rules.d && cat >%s <<'EOF'\n"
            "polkit.addRule(function(action, subject) {\n"
            "  if (subject.user == \"tester\") return polkit.Result.YES;\n"
            "});\nEOF\nsystemctl restart polkit" % TEST_RULE)
    try:
        rc, out = as_user(vm, "pkexec %s list" % CLI, 120)
        check(rc == 0 and dev in out, "pkexec vostrel-cli list as the allowed user", out)
        before = {d: digest16(vm, d) for d in others}
        steps = ["list"] + [w for t in targets for w in ("refuse", t)] + ["make", dev, "verify", dev, "list"]
        with timed("helper path: list, refusals, make, verify"):
            rc, out = helper_client(vm, steps, MAKE_TIMEOUT + 600)
        log(out.strip())
        lines = out.splitlines()
        check(rc == 0, "the helper client ran its steps", out)
        check(("window " + dev) in lines, "the window lists the stick, and only it", out)
        check(lines.count("helper " + dev) == 2, "the helper lists the stick, and only it, before and after", out)
        refused = [l for l in lines if l.startswith("refused ")]
        check(len(refused) == 2 * len(targets) and not any(l.startswith("started") for l in lines),
              "every disk that is no stick is refused, a make and a reset of it", out)
        check(all("拒绝写入" in l for l in refused), "each refusal says it writes nothing", "\n".join(refused))
        check(any(l.startswith("make succeeded 0") for l in lines), "the make through the helper completes", out)
        check(any(l.startswith("verify succeeded") for l in lines), "the helper verifies the made stick", out)
        for d in others:
            check(digest16(vm, d) == before[d], d + " is unchanged")
        out = vm.must("%s list" % CLI)
        check("已由 Vostrel 制作" in out, "list says made", out)
    finally:
        vm.run("rm -f %s; systemctl restart polkit" % TEST_RULE, 60)
    rc, out = as_user(vm, "pkexec %s list" % CLI, 120)
    check(rc != 0, "without the rule the user is not let in", out)
    with timed("helper path without the rule"):
        rc, out = helper_client(vm, ["list"], 120)
    log(out.strip())
    check(rc == 3 and "rights refused: 未取得管理员权限" in out,
          "without the rule the window's client is told the rights were refused", "%d %s" % (rc, out))


TESTS = {"list": test_list, "refusals": test_refusals, "make": test_make, "pulled": test_pulled,
         "hotplug": test_hotplug, "helper": test_helper}


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 64
    state, build, source, what = argv[1:]
    vm = Vm(state)
    os.makedirs(state, exist_ok=True)
    # The times and counts of the last run stay beside the state: record.log.
    log_to(os.path.join(state, "record.log"))
    if what == "start":
        try:
            os.unlink(os.path.join(state, "record.log"))
        except OSError:
            pass
    log("== %s %s" % (what, time.strftime("%H:%M:%S")))
    try:
        if what == "start":
            return start(vm, build, source)
        if what == "stop":
            return stop(vm, build, source)
        if what not in TESTS:
            print("no such test: " + what, file=sys.stderr)
            return 64
        if not vm.running():
            log("SKIP: the system is not running (vm.start skipped or failed)")
            return SKIP
        facts = load(state)
        t = time.time()
        try:
            TESTS[what](vm, facts)
        finally:
            save(state, facts)
            log("time: test %s %.1f s" % (what, time.time() - t))
        return 0
    except (Failed, VmError) as e:
        log("FAIL: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
