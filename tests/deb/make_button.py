#!/usr/bin/env python3
"""Reads an xwd dump of the window (ZPixmap, 32 bits a pixel) and prints
"X Y", the centre of the make button ("一键制作") in window coordinates,
once the window lists a stick the make will empty: the button is the region
of rows with runs of its colour rgb(43, 128, 236) wider than 60 pixels,
which nothing else in the window has, and such a stick shows the hint under
the list in rgb(255, 103, 103) (with no stick listed the hint is empty).
Exit status 1 while there is no button or no such stick.
    make_button.py WINDOW.xwd"""
import struct
import sys

BUTTON = (43, 128, 236)
WIPE_HINT = (255, 103, 103)
MIN_RUN = 60

data = open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header_size, width, height, byte_order, bytes_per_line, bits_per_pixel, colours = (
    fields[0], fields[4], fields[5], fields[7], fields[12], fields[11], fields[19])
if bits_per_pixel != 32:
    sys.exit("make_button.py: %d bits a pixel, 32 expected" % bits_per_pixel)
pixels = data[header_size + 12 * colours:]
# The colour in the low three bytes of each pixel: blue first, or last
# after the unused byte when the most significant byte comes first.
at = 0 if byte_order == 0 else 1


def pattern(rgb):
    return bytes(reversed(rgb)) if byte_order == 0 else bytes(rgb)


button, hint = pattern(BUTTON), pattern(WIPE_HINT)
left, right, rows, hinted = width, 0, [], False
for y in range(height):
    row = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
    x = 0
    while x < width:
        colour = row[4 * x + at:4 * x + at + 3]
        if colour == hint:
            hinted = True
        if colour != button:
            x += 1
            continue
        start = x
        while x < width and row[4 * x + at:4 * x + at + 3] == button:
            x += 1
        if x - start >= MIN_RUN:
            rows.append(y)
            left, right = min(left, start), max(right, x)
if not rows or not hinted:
    sys.exit(1)
print((left + right) // 2, (rows[0] + rows[-1]) // 2)
