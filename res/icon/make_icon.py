#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico in every size the
shell asks for (16 to 256 pixels, PNG entries), with no library beyond the
standard one. Usage: make_icon.py OUT.ico"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
SAMPLES = 4  # per axis: each pixel is the mean of 16 points, for smooth edges

TOP = (0xFF, 0x4E, 0x45)      # the screen's accent, lighter at the top
BOTTOM = (0xC8, 0x1E, 0x2A)
MARK = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, r):
    # The tile spans 0.04..0.96 with corners of radius r.
    lo, hi = 0.04, 0.96
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_mark(x, y):
    # A play triangle above a download bar.
    if 0.34 <= x <= 0.70 and abs(y - 0.42) <= (x - 0.34) * -0.64 + 0.23:
        return True
    return 0.26 <= x <= 0.74 and 0.72 <= y <= 0.80


def pixel(px, py, size):
    tile = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if inside_rounded_square(x, y, 0.2):
                tile += 1
                if inside_mark(x, y):
                    mark += 1
    n = SAMPLES * SAMPLES
    if tile == 0:
        return (0, 0, 0, 0)
    t = py / max(size - 1, 1)
    base = [round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3)]
    m = mark / tile
    rgb = [round(base[i] * (1 - m) + MARK[i] * m) for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(255 * tile / n))


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # no filter
        for px in range(size):
            rows.extend(pixel(px, py, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(ico([(s, png(s)) for s in SIZES]))


if __name__ == "__main__":
    main()
