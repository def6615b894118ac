#!/usr/bin/env python3
# An ANSI wall of SIZE bytes for the benches: lines of 78 coloured CP437 blocks, a colour
# change every six, CR LF line ends.
#   make_wall.py SIZE PATH
import sys


def write(size, path):
    colours = [b"\x1b[0;1;31m", b"\x1b[0;33m", b"\x1b[1;32;44m", b"\x1b[0;36m", b"\x1b[5;35m",
               b"\x1b[0;1;37;41m"]
    blocks = b"\xdb\xdc\xdf\xb0\xb1\xb2"
    lines = []
    for i in range(6):
        line = b""
        for cell in range(78):
            if cell % 6 == 0:
                line += colours[(cell // 6 + i) % 6]
            line += blocks[(cell + i) % 6 : (cell + i) % 6 + 1]
        lines.append(line + b"\x1b[0m\r\n")
    cycle = b"".join(lines)
    with open(path, "wb") as out:
        whole, rest = divmod(size, len(cycle))
        for _ in range(whole):
            out.write(cycle)
        out.write(cycle[:rest])


if __name__ == "__main__":
    write(int(sys.argv[1]), sys.argv[2])
