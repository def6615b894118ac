#!/usr/bin/env python3
"""Reads a PNG of palette or grey colours (any bit depth up to 8, not interlaced) with nothing
but zlib, and prints its width, its height and how many different colours its pixels have."""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        print("ERROR no PNG")
        return
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, bits, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if colour_type not in (0, 3) or bits > 8 or interlace:
        print("ERROR a PNG of another kind")
        return
    raw = zlib.decompress(idat)
    stride = (width * bits + 7) // 8
    previous = bytearray(stride)
    used = set()
    at = 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - 1] if i else 0
            b = previous[i]
            c = previous[i - 1] if i else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(width):
            bit = x * bits
            used.add(line[bit // 8] >> (8 - bits - bit % 8) & ((1 << bits) - 1))
        previous = line
    print(width, height, len(used))


main()
