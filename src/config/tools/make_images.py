#!/usr/bin/env python3
"""Draws the program's icon files and the loading pages' logos.

Run once by hand when the artwork changes; the results are committed:
  src/config/icons/{32x32.png,128x128.png,128x128@2x.png,icon.png,icon.ico}
  the logo data URIs inside src/config/frontend/{index,splash}.html
Only the standard library is used (zlib for PNG, struct for ICO).
"""
import base64
import pathlib
import re
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent.parent
TOP = (0x22, 0xd3, 0xee)     # gradient start, top-left
BOTTOM = (0x0e, 0x74, 0x90)  # gradient end, bottom-right
CROSS = (0xf8, 0xfa, 0xfc)


def coverage_rounded_square(px, py, size, radius):
    """1.0 inside a rounded square [0,size]^2, else 0.0."""
    if radius <= 0:
        return 1.0 if 0 <= px <= size and 0 <= py <= size else 0.0
    cx = min(max(px, radius), size - radius)
    cy = min(max(py, radius), size - radius)
    return 1.0 if (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2 else 0.0


def in_cross(px, py, size):
    arm = size * 0.11
    half = size * 0.30
    c = size / 2
    return (abs(px - c) <= arm and abs(py - c) <= half) or \
           (abs(py - c) <= arm and abs(px - c) <= half)


def draw(width, height, radius_ratio=0.2, samples=4):
    """RGBA rows of a rounded square with a diagonal gradient and a cross,
    centred in a width x height canvas."""
    size = min(width, height)
    ox = (width - size) / 2
    oy = (height - size) / 2
    radius = size * radius_ratio if size > 16 else 0
    rows = []
    step = 1.0 / samples
    for y in range(height):
        row = bytearray()
        for x in range(width):
            acc = [0.0, 0.0, 0.0]
            alpha = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) * step - ox
                    py = y + (sy + 0.5) * step - oy
                    cov = coverage_rounded_square(px, py, size, radius)
                    if cov == 0.0:
                        continue
                    if in_cross(px, py, size):
                        colour = CROSS
                    else:
                        t = max(0.0, min(1.0, (px + py) / (2 * size)))
                        colour = tuple(a + (b - a) * t for a, b in zip(TOP, BOTTOM))
                    for i in range(3):
                        acc[i] += colour[i]
                    alpha += 1.0
            n = samples * samples
            if alpha:
                row += bytes(int(round(c / alpha)) for c in acc)
            else:
                row += b"\0\0\0"
            row.append(int(round(255 * alpha / n)))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(size, rows):
    """32-bit BMP image as stored inside an .ico: bottom-up BGRA plus AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for r in reversed(rows):
        for i in range(0, len(r), 4):
            red, green, blue, alpha = r[i:i + 4]
            pixels += bytes((blue, green, red, alpha))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def ico(images):
    """images: list of (size, bytes); the first entry is the first image."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + data


def main():
    icons = HERE / "icons"
    for name, size in (("32x32.png", 32), ("128x128.png", 128),
                       ("128x128@2x.png", 256), ("icon.png", 512)):
        (icons / name).write_bytes(png(size, size, draw(size, size)))
    images = [(16, dib(16, draw(16, 16))), (32, dib(32, draw(32, 32))),
              (48, dib(48, draw(48, 48))), (256, png(256, 256, draw(256, 256)))]
    (icons / "icon.ico").write_bytes(ico(images))

    for page, (w, h) in (("index.html", (205, 212)), ("splash.html", (500, 500))):
        path = HERE / "frontend" / page
        uri = "data:image/png;base64," + base64.b64encode(png(w, h, draw(w, h, samples=3))).decode()
        text = path.read_text(encoding="utf-8")
        text, n = re.subn(r'src="data:image/png;base64,[^"]*"', f'src="{uri}"', text)
        if n != 1:
            raise SystemExit(f"{page}: expected one logo, found {n}")
        path.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
