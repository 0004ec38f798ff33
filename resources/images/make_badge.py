#!/usr/bin/env python3
"""Draws the order badge: a 40 x 40 RGBA PNG of two overlapping blue discs (a large one
at the upper right, a small one at the lower left) on a transparent background.

Standard library only (zlib, struct). Run from anywhere; writes order_badge.png next to
this script. The output is deterministic, so the committed PNG can be checked against a
fresh run. The editors draw it at 30 x 30 with the order number (white, bold) centred
on the whole badge, so the large disc stays dark enough behind white text.
"""
import os
import struct
import zlib

SIZE = 40
SUPERSAMPLES = 4  # per axis, for anti-aliased disc edges

# (centre x, centre y, radius, (r, g, b), alpha), in pixels; drawn in this order.
DISCS = [
    (23.0, 18.0, 16.0, (0x00, 0x7a, 0x96), 0.95),  # large disc, upper right, dark behind the number
    (9.0, 31.0, 8.0, (0x00, 0xd6, 0xd6), 0.90),    # small disc, lower left (customBlue)
]


def coverage(cx, cy, r, px, py):
    """Fraction of pixel (px, py) inside the disc, by supersampling."""
    inside = 0
    for sy in range(SUPERSAMPLES):
        for sx in range(SUPERSAMPLES):
            x = px + (sx + 0.5) / SUPERSAMPLES
            y = py + (sy + 0.5) / SUPERSAMPLES
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                inside += 1
    return inside / (SUPERSAMPLES * SUPERSAMPLES)


def render():
    # premultiplied float RGBA, composited with "over"
    pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(SIZE)] for _ in range(SIZE)]
    for cx, cy, r, rgb, alpha in DISCS:
        for py in range(SIZE):
            for px in range(SIZE):
                a = coverage(cx, cy, r, px, py) * alpha
                if a <= 0.0:
                    continue
                dr, dg, db, da = pixels[py][px]
                sr, sg, sb = (c / 255.0 * a for c in rgb)
                pixels[py][px] = (sr + dr * (1 - a), sg + dg * (1 - a),
                                  sb + db * (1 - a), a + da * (1 - a))
    rows = []
    for row in pixels:
        out = bytearray()
        for r, g, b, a in row:
            if a > 0.0:
                out += bytes(min(255, int(round(c / a * 255))) for c in (r, g, b))
            else:
                out += b"\0\0\0"
            out.append(min(255, int(round(a * 255))))
        rows.append(bytes(out))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def encode_png(rows):
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "order_badge.png")
    with open(path, "wb") as f:
        f.write(encode_png(render()))
    print(path)


if __name__ == "__main__":
    main()
