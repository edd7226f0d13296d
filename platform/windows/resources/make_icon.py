#!/usr/bin/env python3
"""Draws the helper's icon, a round badge with three level bars, into norva-helper.ico.

Each size is drawn on its own with 4x4 supersampling, so that the small ones stay sharp. The
images are stored as PNG, which every supported Windows reads from an icon file.
"""
import struct
import zlib

SIZES = (16, 20, 24, 32, 48, 256)
BADGE = (0x2b, 0x4c, 0xd9)
BARS = (0xff, 0xff, 0xff)
# Bars as (centre x, half height), in units of the badge's radius.
LEVELS = ((-0.42, 0.28), (0.0, 0.52), (0.42, 0.38))
HALF_WIDTH = 0.13


def coverage(x, y):
    """What covers the point (x, y), in radius units from the centre: None, "badge" or "bar"."""
    if x * x + y * y > 1.0:
        return None
    for centre, half in LEVELS:
        if abs(x - centre) <= HALF_WIDTH and abs(y) <= half:
            return "bar"
    return "badge"


def draw(size):
    rows = []
    steps = 4
    for row in range(size):
        line = bytearray([0])
        for column in range(size):
            red = green = blue = alpha = 0.0
            for sub_y in range(steps):
                for sub_x in range(steps):
                    x = ((column + (sub_x + 0.5) / steps) / size) * 2 - 1
                    y = ((row + (sub_y + 0.5) / steps) / size) * 2 - 1
                    what = coverage(x / 0.94, y / 0.94)
                    if what is None:
                        continue
                    colour = BARS if what == "bar" else BADGE
                    red += colour[0]
                    green += colour[1]
                    blue += colour[2]
                    alpha += 1
            if alpha:
                line += bytes((round(red / alpha), round(green / alpha), round(blue / alpha),
                               round(255 * alpha / steps**2)))
            else:
                line += bytes(4)
        rows.append(bytes(line))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [draw(size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open("norva-helper.ico", "wb") as icon:
        icon.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
