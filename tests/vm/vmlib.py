"""The Debian system the real-stick tests boot under QEMU, and its sticks.

One booted system serves every test of a run: `start` boots it (KVM when a
quick probe shows it works, else software emulation) from the cached image of tools/build-vm-image.sh, and leaves what
the next tests need in the state folder; `stop` ends it and removes what
the run made. The image itself is never written: the system's writes go to
QEMU's temporary snapshot. QEMU runs under `timeout`, so a run that never reaches `stop`
ends it anyway.

Commands run inside through the agent of the image: a script dropped into
the shared folder's cmd/ as NAME.sh, its output in NAME.out, its exit status
in NAME.rc. Sticks are QEMU usb-storage devices on the xHCI controller, over
sparse image files, plugged and pulled through QMP.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import time

SKIP = 77
# QEMU's own bound: the longest a whole run of the tests may keep it.
QEMU_LIFETIME_S = 3600


class VmError(Exception):
    pass


_log_file = None


def log_to(path):
    """Every line logged is also added to PATH (the run's record of times)."""
    global _log_file
    _log_file = path


def log(text):
    print(text, flush=True)
    if _log_file:
        with open(_log_file, "a") as f:
            f.write(text + "\n")


class Vm:
    def __init__(self, state):
        self.state = os.path.abspath(state)
        self.share = os.path.join(self.state, "share")
        self.cmd = os.path.join(self.share, "cmd")
        self.qmp_path = os.path.join(self.state, "qmp.sock")
        self.sticks = os.path.join(self.state, "sticks")
        self._seq = 0

    # ---- the machine -----------------------------------------------------

    def pid(self):
        try:
            with open(os.path.join(self.state, "qemu.pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return 0

    def running(self):
        pid = self.pid()
        if pid <= 0:
            return False
        try:
            os.kill(pid, 0)
            return True
        except OSError:
            return False

    @staticmethod
    def kvm_works(image_dir):
        """A kernel started under KVM prints its banner within seconds; on
        machines where KVM hangs it never does."""
        if not os.access("/dev/kvm", os.R_OK | os.W_OK):
            return False
        try:
            r = subprocess.run(
                ["timeout", "--signal=KILL", "20", "qemu-system-x86_64", "-accel", "kvm", "-m", "256",
                 "-nographic", "-no-reboot", "-kernel", os.path.join(image_dir, "vmlinuz"),
                 "-append", "console=ttyS0 panic=-1 earlyprintk=ttyS0", "-display", "none"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            return b"Linux version" in r.stdout
        except (subprocess.SubprocessError, OSError):
            return False

    def start(self, image_dir, extra_drives, accel=None):
        os.makedirs(self.cmd, exist_ok=True)
        os.makedirs(self.sticks, exist_ok=True)
        if accel is None:
            accel = "kvm" if self.kvm_works(image_dir) else "tcg"
        with open(os.path.join(self.state, "accel"), "w") as f:
            f.write(accel + "\n")
        args = ["timeout", "--signal=KILL", str(QEMU_LIFETIME_S), "qemu-system-x86_64",
                "-accel", accel, "-machine", "q35", "-m", "1536", "-smp", "2",
                "-display", "none", "-no-reboot",
                "-kernel", os.path.join(image_dir, "vmlinuz"),
                "-initrd", os.path.join(image_dir, "initrd.img"),
                "-append", "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=0",
                # The cached image stays as it is: the system's writes go to
                # a temporary file QEMU removes itself.
                "-drive", "file=%s,if=virtio,format=raw,snapshot=on,cache=unsafe"
                % os.path.join(image_dir, "root.img"),
                "-virtfs", "local,path=%s,mount_tag=host,security_model=none,id=host" % self.share,
                "-device", "qemu-xhci,id=xhci",
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                "-serial", "file:%s" % os.path.join(self.state, "serial.log"),
                "-nic", "none"]
        args += extra_drives
        with open(os.path.join(self.state, "qemu.log"), "w") as out:
            proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        with open(os.path.join(self.state, "qemu.pid"), "w") as f:
            f.write("%d\n" % proc.pid)
        return accel

    def wait_ready(self, timeout_s):
        ready = os.path.join(self.cmd, ".agent-ready")
        end = time.time() + timeout_s
        while time.time() < end:
            if os.path.exists(ready):
                return True
            if not self.running():
                raise VmError("QEMU ended during the boot:\n" + self.tail("qemu.log") + self.tail("serial.log"))
            time.sleep(1)
        raise VmError("the system did not come up in %d s:\n%s" % (timeout_s, self.tail("serial.log")))

    def tail(self, name, lines=30):
        try:
            with open(os.path.join(self.state, name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        pid = self.pid()
        if pid > 0:
            try:
                os.killpg(pid, signal.SIGKILL)  # timeout and QEMU, its own session
            except OSError:
                pass
            for _ in range(50):
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.1)
        for name in ("qmp.sock", "qemu.pid"):
            try:
                os.unlink(os.path.join(self.state, name))
            except OSError:
                pass
        shutil.rmtree(self.sticks, ignore_errors=True)
        shutil.rmtree(self.share, ignore_errors=True)

    # ---- commands inside ---------------------------------------------------

    def spawn(self, script):
        """Starts SCRIPT inside; returns its name for wait()."""
        self._seq += 1
        name = "c%d-%d-%d" % (os.getpid(), int(time.time() * 1000) % 10**8, self._seq)
        tmp = os.path.join(self.cmd, name + ".tmp")
        with open(tmp, "w") as f:
            f.write("set -o pipefail\n" + script + "\n")
        os.rename(tmp, os.path.join(self.cmd, name + ".sh"))
        return name

    def output_so_far(self, name):
        try:
            with open(os.path.join(self.cmd, name + ".out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def done(self, name):
        return os.path.exists(os.path.join(self.cmd, name + ".rc"))

    def wait(self, name, timeout_s):
        end = time.time() + timeout_s
        rc_path = os.path.join(self.cmd, name + ".rc")
        while time.time() < end:
            if os.path.exists(rc_path):
                with open(rc_path) as f:
                    rc = int(f.read().strip() or "-1")
                out = self.output_so_far(name)
                for ext in (".run", ".out", ".rc"):
                    try:
                        os.unlink(os.path.join(self.cmd, name + ext))
                    except OSError:
                        pass
                return rc, out
            if not self.running():
                raise VmError("QEMU is gone")
            time.sleep(0.2)
        raise VmError("command did not end in %d s; output so far:\n%s" % (timeout_s, self.output_so_far(name)))

    def run(self, script, timeout_s=120):
        return self.wait(self.spawn(script), timeout_s)

    def must(self, script, timeout_s=120):
        rc, out = self.run(script, timeout_s)
        if rc != 0:
            raise VmError("inside: %s\nexit %d:\n%s" % (script, rc, out))
        return out

    # ---- QMP ----------------------------------------------------------------

    def qmp(self, command, **arguments):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(30)
        s.connect(self.qmp_path)
        f = s.makefile("rwb")
        try:
            json.loads(f.readline())  # greeting
            f.write(b'{"execute": "qmp_capabilities"}\n')
            f.flush()
            self._qmp_reply(f)
            f.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
            f.flush()
            return self._qmp_reply(f)
        finally:
            f.close()
            s.close()

    @staticmethod
    def _qmp_reply(f):
        while True:
            line = f.readline()
            if not line:
                raise VmError("QMP closed")
            msg = json.loads(line)
            if "return" in msg:
                return msg["return"]
            if "error" in msg:
                raise VmError("QMP: %s" % msg["error"])

    # ---- sticks ---------------------------------------------------------------

    def new_image(self, node, size):
        path = os.path.join(self.sticks, node + ".img")
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def plug(self, node, image, removable=True, serial=None):
        self.qmp("blockdev-add", **{"node-name": node, "driver": "raw",
                                    "file": {"driver": "file", "filename": image}})
        args = {"driver": "usb-storage", "bus": "xhci.0", "drive": node, "id": node,
                "removable": removable}
        if serial:
            args["serial"] = serial
        self.qmp("device_add", **args)

    def pull(self, node):
        self.qmp("device_del", id=node)
        end = time.time() + 20
        while time.time() < end:
            devices = [d["name"] for d in self.qmp("qom-list", path="/machine/peripheral")]
            if node not in devices:
                break
            time.sleep(0.2)
        try:
            self.qmp("blockdev-del", **{"node-name": node})
        except VmError:
            pass

    def wait_device(self, serial_or_path, present, timeout_s=30):
        """Waits until the guest has (or no longer has) the block device."""
        end = time.time() + timeout_s
        while time.time() < end:
            rc, _ = self.run("test -b %s" % serial_or_path, 30)
            if (rc == 0) == present:
                return time.time()
            time.sleep(0.3)
        raise VmError("%s did not %s in %d s" % (serial_or_path, "appear" if present else "go", timeout_s))
