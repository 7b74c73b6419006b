#!/usr/bin/env python3
"""Draws the studio's own icons (logo, zoom, run and stop glyphs) as PNG files.

Pure standard library, so the icons can be regenerated on any machine:
    python3 tools/draw_icons.py resources/images
The other icons come from the public-domain Tango set.
"""
import math
import struct
import sys
import zlib


def write_png(path, size, pixels):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw.extend(pixels[y * size + x])
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(size, shade):
    """shade(x, y) -> (r, g, b, a) in 0..1 for a point in unit coordinates; 4x4 supersampling."""
    pixels = []
    n = 4
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if a > 0:
                col = [acc[i] / acc[3] for i in range(3)]
            else:
                col = [0, 0, 0]
            pixels.append(bytes([round(c * 255) for c in col] + [round(a * 255)]))
    return pixels


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def logo(x, y):
    # Rounded dark-blue tile with two wandering trace lines: a chain plot.
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if math.hypot(x - cx, y - cy) > r:
        return (0, 0, 0, 0)
    base = (0.11, 0.23, 0.42, 1)
    t1 = [(0.12, 0.62), (0.25, 0.38), (0.36, 0.55), (0.48, 0.30), (0.60, 0.50), (0.72, 0.34), (0.88, 0.44)]
    t2 = [(0.12, 0.70), (0.24, 0.52), (0.37, 0.66), (0.50, 0.45), (0.62, 0.60), (0.74, 0.48), (0.88, 0.56)]
    for pts, col in ((t2, (0.98, 0.62, 0.18, 1)), (t1, (0.55, 0.85, 1.0, 1))):
        d = min(seg_dist(x, y, *pts[i], *pts[i + 1]) for i in range(len(pts) - 1))
        if d < 0.035:
            return col
    if abs(y - 0.82) < 0.018 and 0.12 < x < 0.88:
        return (0.85, 0.9, 0.95, 1)
    return base


def magnifier(plus):
    def shade(x, y):
        cx, cy, rad = 0.42, 0.42, 0.27
        d = math.hypot(x - cx, y - cy)
        if abs(d - rad) < 0.05:
            return (0.25, 0.25, 0.3, 1)
        if seg_dist(x, y, 0.62, 0.62, 0.88, 0.88) < 0.07:
            return (0.35, 0.22, 0.1, 1)
        if d < rad:
            glyph = abs(y - cy) < 0.04 and abs(x - cx) < 0.16
            if plus:
                glyph = glyph or (abs(x - cx) < 0.04 and abs(y - cy) < 0.16)
            if glyph:
                return (0.1, 0.3, 0.7, 1)
            return (0.9, 0.95, 1.0, 0.85)
        return (0, 0, 0, 0)
    return shade


def run_glyph(x, y):
    # A green "play" triangle.
    if 0.22 < x < 0.82 and abs(y - 0.5) < (0.82 - x) * 0.62:
        return (0.2, 0.62, 0.2, 1)
    return (0, 0, 0, 0)


def stop_glyph(x, y):
    # A red rounded square.
    if 0.2 < x < 0.8 and 0.2 < y < 0.8:
        return (0.8, 0.15, 0.12, 1)
    return (0, 0, 0, 0)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/images"
    write_png(f"{out}/iLOGO.png", 128, render(128, logo))
    write_png(f"{out}/iZOOM_IN.png", 32, render(32, magnifier(True)))
    write_png(f"{out}/iZOOM_OUT.png", 32, render(32, magnifier(False)))
    write_png(f"{out}/iRUN.png", 32, render(32, run_glyph))
    write_png(f"{out}/iSTOP.png", 32, render(32, stop_glyph))
    if len(sys.argv) > 2:
        write_png(sys.argv[2], 256, render(256, logo))


if __name__ == "__main__":
    main()
