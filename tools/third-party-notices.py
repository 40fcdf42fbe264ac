#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for a pack: every part of someone else's
that the pack carries, with its licence text and the Debian source package
(name and version) its exact source comes from.

  third-party-notices.py OUT --pack deb
  third-party-notices.py OUT --pack windows --seven-zip SEVEN_ZIP_DIR
                         [--qt QT_PREFIX [--qt-source QTBASE_SRC]]

Without --qt (a pack whose window is a test's stand-in) Qt is not named.
QTBASE_SRC is by default the unpacked qtbase source in the cache's src/
folder beside Qt's (where tools/build-qt-windows.sh left it).

The texts come from the build machine: /usr/share/common-licenses, the
copyright files of the Debian packages the parts were taken from
(/usr/share/doc/PACKAGE/copyright), the licence files inside Qt's source and
7-Zip's licence as its build left it. Versions are the installed packages'
(dpkg-query) and those Qt's cache records (BUILD-INFO)."""
import argparse
import json
import os
import re
import subprocess
import sys

LICENSES = "/usr/share/common-licenses"
RULE = "=" * 78
INSTALLER_KERNEL = "/usr/lib/debian-installer/images/12/amd64/text/debian-installer/amd64/linux"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().rstrip() + "\n"


def installed(package):
    """(source package, source version) of an installed binary package."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Source}\t${Version}", package],
                         capture_output=True, text=True, check=True).stdout
    source, version = out.split("\t")
    m = re.match(r"^(\S+)(?: \((.*)\))?$", source.strip())
    name = m.group(1) if m and m.group(1) else package
    return name, (m.group(2) if m and m.group(2) else version)


def section(title, body):
    return f"{RULE}\n{title}\n{RULE}\n\n{body.rstrip()}\n\n"


def source_line(name, version):
    return (f"Source: Debian source package {name}, version {version}\n"
            f"  (apt-get source {name}={version}; every version is kept at\n"
            f"  https://snapshot.debian.org/package/{name}/{version}/)\n")


def demo_package():
    """The demo package ZQV: GRUB, shim, Debian's installer with its Linux kernel."""
    out = []
    grub, grub_v = installed("grub-pc-bin")
    grub_signed, grub_signed_v = installed("grub-efi-amd64-signed")
    shim, shim_v = installed("shim-signed")
    di, di_v = installed("debian-installer-12-netboot-amd64")
    kernel_v = "of the installer's kernel"
    if os.path.exists(INSTALLER_KERNEL):
        desc = subprocess.run(["file", "-b", INSTALLER_KERNEL], capture_output=True, text=True).stdout
        m = re.search(r"Debian (\S+)", desc)
        if m:
            kernel_v = m.group(1)
    out.append(section(
        "GRUB (in the package ZQV: the BIOS boot image and the UEFI GRUB program)",
        "Licence: GNU General Public License, version 3 or later (text below).\n"
        + source_line(grub, grub_v) + source_line(grub_signed, grub_signed_v)
        + "\n" + read("/usr/share/doc/grub-common/copyright")
        + "\n" + read("/usr/share/doc/grub-efi-amd64-signed/copyright")))
    out.append(section(
        "shim (in the package ZQV: the signed UEFI first-stage loader)",
        "Licence: BSD 2-clause (in the copyright file below).\n" + source_line(shim, shim_v)
        + "  and Debian source package shim, from which it is built\n\n"
        + read("/usr/share/doc/shim-signed/copyright")))
    out.append(section(
        "Linux and Debian's installer (in the package ZQV: the kernel and initrd)",
        "Licences: Linux under the GNU General Public License, version 2 (text\n"
        "below); the installer's initrd under the licences of the Debian packages\n"
        "it is built from, most of them GPL version 2 or later.\n"
        + source_line(di, di_v)
        + "  and Debian source package debian-installer at the same version\n"
        + f"Kernel: Debian source packages linux-signed-amd64 and linux, version {kernel_v}\n"
        + "  (https://snapshot.debian.org/package/linux/)\n\n"
        + read("/usr/share/doc/debian-installer-12-netboot-amd64/copyright")))
    return out


def qt_parts(qt_prefix, qt_source):
    info = read(os.path.join(qt_prefix, "BUILD-INFO"))
    m = re.search(r"qtbase-opensource-src (\S+?),", info)
    qtbase_v = m.group(1) if m else "see BUILD-INFO"
    if not qt_source:
        upstream = re.sub(r"-[^-]*$", "", qtbase_v.split(":")[-1])
        qt_source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(qt_prefix))), "src",
                                 "qtbase-opensource-src-" + upstream)
    if not os.path.isdir(os.path.join(qt_source, "src")):
        sys.exit(f"third-party-notices: no Qt source at {qt_source}")
    m = re.search(r"qttranslations-opensource-src (\S+)", info)
    qttr_v = m.group(1) if m else "see BUILD-INFO"
    out = [section(
        "Qt 5 (Qt5Core.dll, Qt5Gui.dll, Qt5Widgets.dll, Qt5Network.dll, plugins\\,\n"
        "translations\\qtbase_zh_CN.qm)",
        "Licence: GNU Lesser General Public License, version 3 (texts of the LGPL\n"
        "version 3 and of the GPL version 3 it builds on below).\n"
        + source_line("qtbase-opensource-src", qtbase_v)
        + source_line("qttranslations-opensource-src", qttr_v)
        + "\nQt is used as the DLLs beside vostrel.exe, unchanged. You may replace\n"
        "them with a Qt 5.15 of your own built for 64-bit Windows with mingw-w64\n"
        "(the configure options are in the source's build script,\n"
        "tools/build-qt-windows.sh): put its Qt5*.dll files and its plugins\\\n"
        "folder in their place.\n")]
    # The libraries inside Qt, as its source lists them (qt_attribution.json),
    # but for the parts of other systems and modules this build leaves out.
    skip = re.compile(r"android|angle|wasm|xcb|Vulkan|sqlite|gradle|dbus|/tests/|/examples/")
    seen = set()
    for folder, _, files in sorted(os.walk(os.path.join(qt_source, "src"))):
        if "qt_attribution.json" not in files or skip.search(folder):
            continue
        with open(os.path.join(folder, "qt_attribution.json"), encoding="utf-8") as f:
            data = json.loads(f.read(), strict=False)
        for item in data if isinstance(data, list) else [data]:
            name = item.get("Name", os.path.basename(folder))
            if name in seen:
                continue
            seen.add(name)
            body = f"Part of Qt's source: {os.path.relpath(folder, qt_source)}\n"
            if item.get("Version"):
                body += f"Version: {item['Version']}\n"
            body += f"Licence: {item.get('License', 'see below')}\n"
            if item.get("Copyright"):
                body += "\n" + item["Copyright"].strip() + "\n"
            for licence_file in re.split(r"\s*,\s*", item.get("LicenseFile", "")):
                path = os.path.join(folder, licence_file)
                if licence_file and os.path.isfile(path):
                    body += "\n" + read(path)
            out.append(section(f"{name} (inside Qt)", body))
    return out


def windows_parts(args):
    out = qt_parts(args.qt, args.qt_source) if args.qt else []
    gcc, gcc_v = installed("gcc-mingw-w64-x86-64-posix-runtime")
    mingw, mingw_v = installed("mingw-w64-x86-64-dev")
    out.append(section(
        "mingw-w64's runtime (in every .exe and .dll: the C runtime start-up code,\n"
        "winpthreads, and GCC's libgcc and libstdc++)",
        "Licences: mingw-w64's runtime and winpthreads under the licences in the\n"
        "first copyright file below (ZPL, MIT-style and public domain);\n"
        "libgcc and libstdc++ under the GNU General Public License, version 3\n"
        "with the GCC Runtime Library Exception (second copyright file below).\n"
        + source_line(mingw, mingw_v) + source_line(gcc, gcc_v)
        + "\n" + read("/usr/share/doc/mingw-w64-x86-64-dev/copyright")
        + "\n" + read("/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright")))
    seven_info = ""
    for name in ("BUILD-INFO",):
        path = os.path.join(args.seven_zip, name)
        if os.path.isfile(path):
            seven_info = read(path)
    body = ("Licence: GNU LGPL version 2.1 or later, with BSD-licensed parts\n"
            "(7z-License.txt and 7z-copyright.txt beside 7z.exe; LGPL-2.1 text below).\n")
    m = re.search(r"Debian's 7zip ([^\s,]+)", seven_info)
    body += source_line("7zip", m.group(1)) if m else "Source: Debian source package 7zip (see 7z-copyright.txt)\n"
    for name in ("7z-License.txt", "7z-copyright.txt"):
        path = os.path.join(args.seven_zip, name)
        if os.path.isfile(path):
            body += f"\n--- {name} ---\n" + read(path)
    out.append(section("7-Zip (7z.exe)", body))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pack", choices=["deb", "windows"], required=True)
    p.add_argument("--qt")
    p.add_argument("--qt-source")
    p.add_argument("--seven-zip")
    args = p.parse_args()
    if args.pack == "windows" and not args.seven_zip:
        p.error("--pack windows needs --seven-zip")

    parts = [section(
        "Vostrel U盘启动",
        "The program's own code: GNU General Public License, version 3 or later\n"
        "(LICENSE.txt beside this file; the text is also below). Its source is\n"
        "the repository it was built from.\n")]
    parts += demo_package()
    if args.pack == "windows":
        parts += windows_parts(args)
    texts = [("GNU General Public License, version 3", "GPL-3"),
             ("GNU General Public License, version 2", "GPL-2")]
    if args.pack == "windows":
        texts += [("GNU Lesser General Public License, version 3", "LGPL-3"),
                  ("GNU Lesser General Public License, version 2.1", "LGPL-2.1")]
    for title, name in texts:
        parts.append(section(f"Licence text: {title}", read(os.path.join(LICENSES, name))))

    head = ("Third-party parts of this pack and their licences\n\n"
            "Each part below says what it is, where it lies in this pack, its licence,\n"
            "and the Debian source package (name and version) its exact source comes\n"
            "from; Debian's archive keeps every version at https://snapshot.debian.org/.\n\n")
    text = head + "".join(parts)
    if args.pack == "windows":
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(args.out, "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    sys.exit(main())
