#!/usr/bin/env python3
"""Writes the reference service's sample data into data/: the catalogue, the
tutorials, the start-page tips, the update reply, pages with pictures, and the
icons (drawn here as plain PNGs). Run it again after changing it; the output is
kept in the repository so the service needs nothing but Python."""
import json
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
B = "{{BASE}}"  # replaced by the service with its own address


# ---------------------------------------------------------------- drawing

class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def blend(self, x, y, rgba, cover=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return
        a = rgba[3] / 255.0 * cover
        p = self.px[y * self.w + x]
        out_a = a + p[3] / 255.0 * (1 - a)
        if out_a <= 0:
            return
        for i in range(3):
            p[i] = int((rgba[i] * a + p[i] * p[3] / 255.0 * (1 - a)) / out_a + 0.5)
        p[3] = int(out_a * 255 + 0.5)

    def shape(self, inside, rgba, box=None):
        """Fills the points for which inside(x, y) holds, 4x4 supersampled."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                hits = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
                if hits:
                    self.blend(x, y, rgba, hits / 16.0)

    def rounded_rect(self, x0, y0, x1, y1, r, rgba):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        self.shape(inside, rgba, (int(x0), int(y0), int(x1) + 1, int(y1) + 1))

    def circle(self, cx, cy, r, rgba):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgba,
                   (int(cx - r), int(cy - r), int(cx + r) + 2, int(cy + r) + 2))

    def polygon(self, pts, rgba):
        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, rgba, (int(min(xs)), int(min(ys)), int(max(xs)) + 2, int(max(ys)) + 2))

    def png(self):
        raw = b"".join(b"\x00" + bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in p)
                       for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


WHITE = (255, 255, 255, 255)


def windows_icon(bg, panes, tilt=0.0):
    """A rounded tile with a four-pane window; tilt bends the panes like a flag."""
    c = Canvas(64, 64)
    c.rounded_rect(2, 2, 62, 62, 12, bg)
    for i, colour in enumerate(panes):
        col, row = i % 2, i // 2
        x0, y0 = 15 + col * 18, 15 + row * 18
        w = 16
        bend = tilt * (1 if col == 0 else -1)
        c.polygon([(x0, y0 + bend), (x0 + w, y0 - bend), (x0 + w, y0 + w - bend), (x0, y0 + w + bend)], colour)
    return c.png()


def tip_icon(bg, glyph):
    c = Canvas(96, 96)
    c.circle(48, 48, 45, bg)
    glyph(c)
    return c.png()


def glyph_stick(c):
    c.rounded_rect(36, 20, 60, 70, 6, WHITE)
    c.rounded_rect(40, 70, 56, 82, 2, WHITE)


def glyph_power(c):
    c.shape(lambda x, y: 18 ** 2 <= (x - 48) ** 2 + (y - 52) ** 2 <= 25 ** 2 and not (abs(x - 48) < 9 and y < 48), WHITE)
    c.rounded_rect(44, 18, 52, 52, 4, WHITE)


def glyph_disc(c):
    c.shape(lambda x, y: 8 ** 2 <= (x - 48) ** 2 + (y - 48) ** 2 <= 28 ** 2, WHITE)


def glyph_arrow(c):
    c.rounded_rect(42, 18, 54, 54, 3, WHITE)
    c.polygon([(28, 50), (68, 50), (48, 72)], WHITE)
    c.rounded_rect(26, 74, 70, 80, 3, WHITE)


def glyph_question(c):
    c.shape(lambda x, y: 9 ** 2 <= (x - 48) ** 2 + (y - 38) ** 2 <= 17 ** 2 and not (x < 44 and y > 38), WHITE)
    c.rounded_rect(44, 50, 52, 62, 3, WHITE)
    c.circle(48, 72, 5, WHITE)


def glyph_box(c):
    c.rounded_rect(24, 36, 72, 74, 4, WHITE)
    c.rounded_rect(20, 26, 76, 38, 3, WHITE)


def glyph_globe(c):
    c.shape(lambda x, y: 24 ** 2 <= (x - 48) ** 2 + (y - 48) ** 2 <= 29 ** 2, WHITE)
    c.shape(lambda x, y: abs(x - 48) < 3 and abs(y - 48) < 27, WHITE)
    c.shape(lambda x, y: abs(y - 48) < 3 and abs(x - 48) < 27, WHITE)
    c.shape(lambda x, y: 10 ** 2 <= ((x - 48) * 2.2) ** 2 + (y - 48) ** 2 <= 14 ** 2 * 1.0 + 200, WHITE)


def picture(w, h, sky, ground, sun):
    c = Canvas(w, h, sky)
    c.circle(w * 0.75, h * 0.3, h * 0.12, sun)
    c.polygon([(0, h), (w * 0.35, h * 0.45), (w * 0.7, h)], ground)
    c.polygon([(w * 0.4, h), (w * 0.7, h * 0.55), (w, h * 0.85), (w, h)], tuple(max(0, v - 30) for v in ground[:3]) + (255,))
    return c.png()


# ---------------------------------------------------------------- sample data

GENERATIONS = {
    "7": ("Windows 7", "win7.png", [("旗舰版", "Ultimate"), ("专业版", "Professional"), ("家庭高级版", "Home Premium"),
                                     ("企业版", "Enterprise")]),
    "8": ("Windows 8.1", "win8.png", [("专业版", "Pro"), ("核心版", "Core"), ("企业版", "Enterprise")]),
    "10": ("Windows 10", "win10.png", [("专业版", "Pro"), ("家庭版", "Home"), ("企业版 LTSC", "Enterprise LTSC"),
                                       ("教育版", "Education")]),
    "xp": ("Windows XP", "xp.png", [("专业版 SP3", "Professional SP3"), ("家庭版 SP3", "Home SP3")]),
}


def catalogue():
    entries = []
    plan = [("10", "1809"), ("10", "1803"), ("7", "SP1"), ("10", "1709"), ("8", "Update"), ("xp", ""),
            ("7", "SP1 纯净"), ("10", "LTSC 2019"), ("8", "With Update")]
    n = 0
    for round_ in range(3):
        for gen, tag in plan:
            title, icon, editions = GENERATIONS[gen]
            for bits in ("64位", "32位"):
                if len(entries) >= 48:
                    break
                cn, en = editions[(n + round_) % len(editions)]
                n += 1
                ident = "%s%03d" % ("xp" if gen == "xp" else "w" + gen, n)
                name = "%s %s %s %s" % (title, cn, tag, bits) if tag else "%s %s %s" % (title, cn, bits)
                if gen == "xp":
                    info = "经典XP系统 %s，适合老旧电脑。" % en
                elif gen == "7":
                    info = "%s 原版，集成USB3.0驱动，兼容Xp老软件。" % en
                elif gen == "8":
                    info = "%s 原版，磁贴开始屏幕，启动快。" % en
                else:
                    info = "%s 原版，按月更新补丁，推荐新电脑。" % en
                size_gb = {"7": 3.1, "8": 3.9, "10": 4.6, "xp": 0.6}[gen] + (0.0 if bits == "64位" else -0.8 if gen != "xp" else 0.0)
                entries.append({
                    "id": ident,
                    "name": name,
                    "info": info,
                    "icon": "%s/icons/%s" % (B, icon),
                    "time": "2019-01-%02d" % (27 - (n % 26)),
                    "url": "%s/download/%s.html" % (B, ident),
                    "size": "%.1fGB" % max(size_gb, 0.5),
                })
    return {"code": 0, "list": entries[:48]}


TUTORIALS = [
    ("U盘启动盘制作教程", "一步一步把普通U盘做成启动盘，BIOS和UEFI电脑都能启动。", "make-stick.html"),
    ("设置电脑从U盘启动", "开机时按哪个键进入启动菜单，常见品牌电脑一览。", "boot-menu.html"),
    ("重装系统前的准备", "备份数据、准备驱动，重装前需要检查的几件事。", "before-install.html"),
    ("用PE备份和恢复数据", "系统进不去时，从U盘启动PE，把重要文件拷出来。", "backup.html"),
    ("无损制作是什么", "保留U盘里的文件，只在末尾腾出启动分区。", "lossless.html"),
    ("重置U盘", "不再需要启动功能时，把U盘恢复成一个普通分区。", "reset.html"),
    ("常见问题解答", "制作失败、无法启动、容量变小等问题的处理办法。", "faq.html"),
]

TIPS = [
    ("一键制作启动U盘", "tip-make.png", "make-stick.html", 1),
    ("设置U盘启动", "tip-boot.png", "boot-menu.html", 1),
    ("重装系统", "tip-install.png", "before-install.html", 1),
    ("Windows系统下载", "tip-download.png", None, 0),
    ("常见问题", "tip-faq.png", "faq.html", 1),
    ("数据备份与恢复教程", "tip-backup.png", "backup.html", 1),
    ("官方网站", "tip-site.png", None, 0),
    ("第八条提示不显示", "tip-site.png", "faq.html", 1),
]


def page(title, paragraphs, pictures):
    body = "".join("<p>%s</p>\n" % p for p in paragraphs)
    body += "".join('<p><img src="%s" width="320"></p>\n' % src for src in pictures)
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>\n<body>\n<h2>%s</h2>\n%s"
            "<p><a href=\"faq.html\">常见问题</a> · <a href=\"../pages/make-stick.html\">制作教程</a></p>\n"
            "</body></html>\n" % (title, title, body))


def write(rel, data):
    path = os.path.join(DATA, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
        f.write(data)


def main():
    blue, sky = (43, 128, 236, 255), (0, 120, 215, 255)
    write("icons/win7.png", windows_icon((30, 70, 130, 255),
          [(240, 80, 40, 255), (120, 190, 40, 255), (30, 150, 230, 255), (250, 190, 20, 255)], 2.5))
    write("icons/win8.png", windows_icon((40, 40, 120, 255), [WHITE] * 4))
    write("icons/win10.png", windows_icon(sky, [WHITE] * 4, -1.5))
    write("icons/xp.png", windows_icon((20, 90, 60, 255),
          [(230, 60, 30, 255), (90, 180, 40, 255), (40, 120, 220, 255), (250, 200, 30, 255)], 4.0))
    tips = [((43, 128, 236, 255), glyph_stick), ((255, 140, 40, 255), glyph_power),
            ((120, 90, 220, 255), glyph_disc), ((30, 170, 110, 255), glyph_arrow),
            ((240, 90, 90, 255), glyph_question), ((60, 160, 200, 255), glyph_box),
            ((90, 100, 120, 255), glyph_globe)]
    names = ["tip-make", "tip-boot", "tip-install", "tip-download", "tip-faq", "tip-backup", "tip-site"]
    for name, (bg, glyph) in zip(names, tips):
        write("icons/%s.png" % name, tip_icon(bg, glyph))

    write("pages/img/boot-menu.png", picture(320, 180, (190, 220, 250, 255), (70, 150, 80, 255), (250, 210, 60, 255)))
    write("pages/img/stick.png", picture(320, 180, (230, 230, 245, 255), blue, (255, 150, 60, 255)))
    write("pages/img/backup.png", picture(320, 180, (250, 235, 210, 255), (150, 110, 70, 255), (240, 90, 60, 255)))

    write("systemlist.json", json.dumps(catalogue(), ensure_ascii=False, indent=1) + "\n")
    write("jclist.json", json.dumps({"code": 0, "list": [
        {"title": t, "description": d, "url": "%s/pages/%s" % (B, p)} for t, d, p in TUTORIALS]},
        ensure_ascii=False, indent=1) + "\n")
    tip_list = []
    for title, icon, target, kind in TIPS:
        url = "%s/pages/%s" % (B, target) if target else "%s/?src=zere_client" % B
        tip_list.append({"title": title, "icon": "%s/icons/%s" % (B, icon), "url": url, "type": kind})
    write("index.json", json.dumps({"code": 0, "list": tip_list}, ensure_ascii=False, indent=1) + "\n")
    write("update.json", json.dumps({"status": False, "must": False, "version": "20190127", "vername": "1.0.1",
                                     "description": "当前已是最新版本。", "url": B + "/?src=zere_client"},
                                    ensure_ascii=False, indent=1) + "\n")
    write("update-available.json", json.dumps({"status": True, "must": False, "version": "20190301",
                                               "vername": "1.0.2", "description": "修复若干问题。",
                                               "url": B + "/download/update-1.0.2.html"},
                                              ensure_ascii=False, indent=1) + "\n")

    pics = {"make-stick.html": ["img/stick.png", B + "/pages/img/boot-menu.png"],
            "boot-menu.html": ["img/boot-menu.png"],
            "backup.html": ["img/backup.png", "img/stick.png"],
            # The second picture does not exist: the page shows with its tag unchanged.
            "faq.html": ["img/boot-menu.png", "img/removed.png"]}
    for title, desc, name in TUTORIALS:
        write("pages/" + name, page(title, [desc, "本页由参考服务提供，用于演示和测试。"], pics.get(name, [])))
    write("site/index.html", page("VostrelU盘启动", ["最简单的U盘制作工具。"], []))


if __name__ == "__main__":
    main()
