#!/usr/bin/env python3
"""Reads a screenshot (PNG, 8-bit RGB or RGBA, not interlaced) with nothing but zlib and looks
at the area of one colour (argv[2], as rrggbb) in it: prints the bounding box of the pixels of
that colour (x0 y0 x1 y1, x1 and y1 one past the end), how many pixels inside the box are of
another colour, and the first few of them. A solid block area has none."""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def pixels(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("ERROR no PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, bits, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if bits != 8 or colour_type not in (2, 6) or interlace:
        raise SystemExit("ERROR a PNG of another kind")
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
        rows.append([bytes(line[x * bpp:x * bpp + 3]) for x in range(width)])
        previous = line
    return rows


def main():
    rows = pixels(sys.argv[1])
    colour = bytes.fromhex(sys.argv[2])
    ys = [y for y, row in enumerate(rows) if colour in row]
    if not ys:
        print("ERROR no pixel of that colour")
        return
    xs = [x for row in rows for x, p in enumerate(row) if p == colour]
    x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    off = [(x, y, rows[y][x].hex()) for y in range(y0, y1) for x in range(x0, x1)
           if rows[y][x] != colour]
    print(x0, y0, x1, y1, len(off))
    for x, y, p in off[:10]:
        print("at %d,%d: %s" % (x, y, p))


main()
