#!/usr/bin/env python3
"""Draws the two icons a made stick carries: zqvu.ico (the drive icon that
autorun.inf names) and GHO.ico (the folder icon of the GHO folder).

Pure standard library: a few filled shapes are rasterised with supersampling
and written as ICO files. The small sizes are stored as 32-bit bitmaps (which
every Windows reads), the 256-pixel size as PNG.

    python3 tools/draw-stick-icons.py OUTDIR
writes OUTDIR/zqvu.ico and OUTDIR/GHO.ico.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


# --- shapes: each answers "is this point inside" in unit coordinates (0..1)

def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside, (x0, y0, x1, y1)


def circle(cx, cy, r):
    def inside(x, y):
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside, (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r_out, r_in):
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return r_in * r_in <= d <= r_out * r_out
    return inside, (cx - r_out, cy - r_out, cx + r_out, cy + r_out)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y):
                xc = ax + (y - ay) * (bx - ax) / (by - ay)
                if x < xc:
                    hit = not hit
        return hit
    return inside, (min(xs), min(ys), max(xs), max(ys))


def solid(rgba):
    return lambda x, y: rgba


def vertical(top, bottom, y0, y1):
    def colour(x, y):
        t = 0.0 if y1 == y0 else min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return mix(top, bottom, t)
    return colour


# --- rasteriser

def render(layers, size, ss):
    """layers: list of ((inside, bbox), colour_fn). Returns RGBA rows, straight alpha."""
    n = size * ss
    # premultiplied accumulation per supersample, then box-filtered down
    acc = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    inv = 1.0 / n
    for (inside, bbox), colour in layers:
        bx0 = max(int(bbox[0] * n) - 1, 0)
        by0 = max(int(bbox[1] * n) - 1, 0)
        bx1 = min(int(bbox[2] * n) + 2, n)
        by1 = min(int(bbox[3] * n) + 2, n)
        cover = {}
        for sy in range(by0, by1):
            y = (sy + 0.5) * inv
            for sx in range(bx0, bx1):
                x = (sx + 0.5) * inv
                if inside(x, y):
                    key = (sy // ss) * size + sx // ss
                    r, g, b, a = colour(x, y)
                    c = cover.setdefault(key, [0.0, 0.0, 0.0, 0.0])
                    fa = a / 255.0
                    c[0] += r * fa
                    c[1] += g * fa
                    c[2] += b * fa
                    c[3] += fa
        per = 1.0 / (ss * ss)
        for key, c in cover.items():
            # the shape's own premultiplied colour over this pixel, composited "over"
            sr, sg, sb, sa = c[0] * per, c[1] * per, c[2] * per, c[3] * per
            d = acc[key]
            d[0] = sr + d[0] * (1 - sa)
            d[1] = sg + d[1] * (1 - sa)
            d[2] = sb + d[2] * (1 - sa)
            d[3] = sa + d[3] * (1 - sa)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r, g, b, a = acc[py * size + px]
            if a <= 0.0:
                row.append((0, 0, 0, 0))
            else:
                row.append((min(int(round(r / a)), 255), min(int(round(g / a)), 255),
                            min(int(round(b / a)), 255), min(int(round(a * 255)), 255)))
        rows.append(row)
    return rows


# --- the two drawings

def stick_layers():
    blue_top, blue_bottom = (64, 140, 230, 255), (22, 78, 170, 255)
    return [
        # connector: metal shell with two contact windows
        (rounded_rect(0.34, 0.04, 0.66, 0.30, 0.03), vertical((215, 220, 228, 255), (160, 168, 180, 255), 0.04, 0.30)),
        (rounded_rect(0.40, 0.10, 0.47, 0.17, 0.01), solid((70, 78, 92, 255))),
        (rounded_rect(0.53, 0.10, 0.60, 0.17, 0.01), solid((70, 78, 92, 255))),
        # body
        (rounded_rect(0.24, 0.26, 0.76, 0.96, 0.09), vertical(blue_top, blue_bottom, 0.26, 0.96)),
        (rounded_rect(0.28, 0.30, 0.72, 0.40, 0.04), solid((255, 255, 255, 60))),
        # boot mark: a white disc with a green "start" triangle
        (circle(0.50, 0.64, 0.17), solid((255, 255, 255, 255))),
        (polygon([(0.45, 0.555), (0.45, 0.725), (0.60, 0.64)]), solid((40, 170, 80, 255))),
    ]


def folder_layers():
    back = (232, 160, 40, 255)
    return [
        # folder back with its tab
        (polygon([(0.06, 0.20), (0.38, 0.20), (0.46, 0.28), (0.94, 0.28), (0.94, 0.86), (0.06, 0.86)]), solid(back)),
        # a sheet peeking out
        (rounded_rect(0.14, 0.30, 0.86, 0.70, 0.02), solid((250, 250, 246, 255))),
        # folder front
        (rounded_rect(0.04, 0.40, 0.96, 0.90, 0.05), vertical((255, 206, 84, 255), (240, 170, 40, 255), 0.40, 0.90)),
        # a disc image on the front: platter, shine and hub
        (circle(0.68, 0.68, 0.22), vertical((120, 132, 150, 255), (70, 80, 98, 255), 0.46, 0.90)),
        (ring(0.68, 0.68, 0.17, 0.12), solid((200, 210, 225, 160))),
        (circle(0.68, 0.68, 0.06), solid((235, 238, 244, 255))),
        (circle(0.68, 0.68, 0.025), solid((60, 68, 84, 255))),
    ]


# --- ICO writing

def bmp_entry(rows):
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return bytes(header + pixels + mask)


def png_entry(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(raw), 9))
            + chunk(b'IEND', b''))


def write_ico(path, layers):
    images = []
    for size in SIZES:
        rows = render(layers, size, 4 if size <= 48 else 2)
        images.append((size, png_entry(rows) if size >= 256 else bmp_entry(rows)))
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, 'wb') as f:
        f.write(out)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else '.'
    os.makedirs(outdir, exist_ok=True)
    write_ico(os.path.join(outdir, 'zqvu.ico'), stick_layers())
    write_ico(os.path.join(outdir, 'GHO.ico'), folder_layers())


if __name__ == '__main__':
    main()
