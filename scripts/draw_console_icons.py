#!/usr/bin/env python3
"""Draws the console's icons (PNG, RGBA) into src/ctl_ng/static/icons.

Run once; the images are kept in the tree. The mark is an envelope on a
rounded blue square; the help icon is a question mark in a grey disc.
"""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parents[1] / "src" / "ctl_ng" / "static" / "icons"
BLUE = (0x1f, 0x5f, 0xa8, 255)
WHITE = (255, 255, 255, 255)
GREY = (0x6c, 0x75, 0x7d, 255)
CLEAR = (0, 0, 0, 0)


def png(size, pixel):
    """PNG bytes of a size x size image; pixel(x, y) gives RGBA in 0..1 units."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel((x + 0.5) / size, (y + 0.5) / size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def near_segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) <= width


def mark(x, y):
    r = 0.18  # corner radius of the square
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if math.hypot(x - cx, y - cy) > r:
        return CLEAR
    left, right, top, bottom = 0.2, 0.8, 0.3, 0.7
    if left <= x <= right and top <= y <= bottom:
        edge = 0.035
        if (x - left < edge or right - x < edge or y - top < edge or bottom - y < edge
                or near_segment(x, y, left, top, 0.5, 0.52, edge / 1.4)
                or near_segment(x, y, right, top, 0.5, 0.52, edge / 1.4)):
            return WHITE
    return BLUE


def help_icon(x, y):
    d = math.hypot(x - 0.5, y - 0.5)
    if d > 0.48:
        return CLEAR
    w = 0.06
    on_arc = abs(math.hypot(x - 0.5, y - 0.37) - 0.14) <= w and not (x < 0.5 and y > 0.37)
    on_stem = near_segment(x, y, 0.5, 0.51, 0.5, 0.6, w)
    on_dot = math.hypot(x - 0.5, y - 0.75) <= w * 1.1
    return WHITE if on_arc or on_stem or on_dot else GREY


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for size in (32, 180, 192, 270):
        (OUT / f"favicon-{size}x{size}.png").write_bytes(png(size, mark))
    (OUT / "logo-200x200.png").write_bytes(png(200, mark))
    for size in (30, 40, 80):
        (OUT / f"icons8-help-{size}.png").write_bytes(png(size, help_icon))


if __name__ == "__main__":
    main()
