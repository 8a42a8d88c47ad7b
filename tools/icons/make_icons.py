#!/usr/bin/env python3
"""Draws the application icon (a white cloud on a rounded blue square) at every size the app
and its packages need, with 4x4 supersampling. Pure standard library; run from the repo root:
    python3 tools/icons/make_icons.py
Writes app/icons/{32x32.png,128x128.png,128x128@2x.png,256x256.png,icon.ico,32x32.rgba} and the
desktop icon theme sizes app/icons/hicolor/<N>x<N>.png (16 to 512), which the package installs
as share/icons/hicolor/<N>x<N>/apps/<identifier>.png."""
import os
import math
import struct
import zlib

TOP = (0x3d, 0x8b, 0xff)
BOTTOM = (0x1f, 0x5f, 0xd6)


def inside_rounded_square(x, y, r):
    # unit square [0,1]^2 with corner radius r
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_cloud(x, y):
    circles = [(0.36, 0.56, 0.17), (0.55, 0.46, 0.21), (0.71, 0.60, 0.14)]
    for cx, cy, r in circles:
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            return True
    # flat base joining the puffs
    return inside_rounded_rect(x, y, 0.19, 0.50, 0.85, 0.74, 0.12)


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render(size):
    ss = 4
    out = bytearray()
    for py in range(size):
        for px in range(size):
            bg = 0
            fg = 0
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) / size
                    y = (py + (sy + 0.5) / ss) / size
                    if inside_rounded_square(x, y, 0.22):
                        bg += 1
                        if inside_cloud(x, y):
                            fg += 1
            n = ss * ss
            t = py / max(size - 1, 1)
            base = [round(TOP[i] * (1 - t) + BOTTOM[i] * t) for i in range(3)]
            if bg == 0:
                out += bytes((0, 0, 0, 0))
                continue
            a = bg / n
            w = fg / bg
            rgb = [round(base[i] * (1 - w) + 255 * w) for i in range(3)]
            out += bytes((*rgb, round(a * 255)))
    return bytes(out)


def png(size, rgba):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def main():
    cache = {}
    for size in sorted({16, 32, 48, 128, 256, *HICOLOR_SIZES}):
        cache[size] = render(size)
    with open("app/icons/32x32.rgba", "wb") as f:
        f.write(cache[32])
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("256x256.png", 256)):
        with open("app/icons/" + name, "wb") as f:
            f.write(png(size, cache[size]))
    with open("app/icons/128x128@2x.png", "wb") as f:
        f.write(png(256, cache[256]))
    with open("app/icons/icon.ico", "wb") as f:
        f.write(ico([(s, png(s, cache[s])) for s in (16, 32, 48, 256)]))
    os.makedirs("app/icons/hicolor", exist_ok=True)
    for size in HICOLOR_SIZES:
        with open("app/icons/hicolor/%dx%d.png" % (size, size), "wb") as f:
            f.write(png(size, cache[size]))


if __name__ == "__main__":
    main()
