#!/usr/bin/env python3
"""Draws the dialog's built-in images: the banner (bitmap 147), the
background (bitmap 148) and the application icon (icon 4).

Usage: make_images.py OUTPUT_FOLDER
Writes banner.bmp (335 x 41), background.bmp (691 x 691), both 24 bits per
pixel, and app.ico (32 x 32 and 16 x 16, 32 bits per pixel with alpha).
"""
import math
import os
import struct
import sys


def lerp(a, b, t):
    return int(round(a + (b - a) * t))


def mix(c1, c2, t):
    return tuple(lerp(a, b, t) for a, b in zip(c1, c2))


def bmp24(width, height, pixel):
    """A bottom-up 24-bit BMP; pixel(x, y) gives (r, g, b) with y from the top."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - width * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    return file_header + header + data


NAVY = (12, 36, 72)
TEAL = (0, 120, 150)
SKY = (0, 190, 255)


def banner(x, y):
    # Deep blue to teal, with light diagonal bands on the right and a thin
    # bright line along the bottom edge.
    w, h = 335, 41
    base = mix(NAVY, TEAL, x / (w - 1))
    if y >= h - 3:
        return SKY
    band = (x + 2 * y) % 28
    if x > w * 0.55 and band < 6:
        strength = (x - w * 0.55) / (w * 0.45) * 0.35
        base = mix(base, (255, 255, 255), strength)
    # A small card symbol on the left: rounded rectangle with a stripe.
    if 10 <= x <= 52 and 7 <= y <= 33:
        cx = min(x - 10, 52 - x)
        cy = min(y - 7, 33 - y)
        if cx + cy >= 3:
            if 13 <= y <= 17:
                return (30, 50, 80)
            if 22 <= y <= 24 and 16 <= x <= 40:
                return (120, 200, 230)
            return (235, 245, 250)
    return base


def background(x, y):
    # Soft vertical wash, white at the top to a pale blue-grey, with faint
    # concentric arcs from the lower right corner.
    t = y / 690
    base = mix((250, 252, 255), (214, 226, 238), t)
    d = math.hypot(690 - x, 690 - y)
    if int(d) % 46 < 2:
        base = mix(base, (190, 208, 226), 0.5)
    return base


def icon_image(size):
    """BGRA rows (top-down) of a card with an upward arrow."""
    px = []
    s = size / 32.0
    for y in range(size):
        row = []
        for x in range(size):
            fx, fy = (x + 0.5) / s, (y + 0.5) / s
            color = None
            # The card: rounded rectangle.
            if 2 <= fx <= 30 and 6 <= fy <= 26:
                dx = max(0, max(5 - fx, fx - 27))
                dy = max(0, max(9 - fy, fy - 23))
                if dx * dx + dy * dy <= 9:
                    color = mix(NAVY, TEAL, fx / 32)
                    if 10 <= fy <= 13:
                        color = (20, 28, 40)
            # The arrow: shaft and head, in the title colour.
            if 19 <= fx <= 23 and 14 <= fy <= 24:
                color = SKY
            if 14 <= fy <= 19 and abs(fx - 21) <= (fy - 13):
                color = SKY
            if color is None:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = color
                row.append((b, g, r, 255))
        px.append(row)
    return px


def ico(sizes):
    images = []
    for size in sizes:
        rows = icon_image(size)
        xor = b"".join(bytes(c for p in row for c in p) for row in reversed(rows))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                             len(xor) + len(mask), 0, 0, 0, 0)
        images.append((size, header + xor + bytes(mask)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "banner.bmp"), "wb") as f:
        f.write(bmp24(335, 41, banner))
    with open(os.path.join(folder, "background.bmp"), "wb") as f:
        f.write(bmp24(691, 691, background))
    with open(os.path.join(folder, "app.ico"), "wb") as f:
        f.write(ico([32, 16]))


if __name__ == "__main__":
    main()
