#!/usr/bin/env python3
"""Reads a wall's web page (scrawlix-wall html) with Python's own HTML parser and prints it row
by row: for every row of the wall a line of its text, then a line of its colours, two hex
digits a cell (the PC's foreground 0-f and background 0-7, by the page's CSS classes).
Anything the page should not hold (a script, an element other than spans in the wall, text
outside a span, a second wall, a row wider than 80 cells) is printed as a line beginning with
"ERROR". The page leaves out the blanks on black at a row's end: they are read as blanks,
each row 80 cells."""
import re
import sys
from html.parser import HTMLParser


class WallPage(HTMLParser):
    def __init__(self):
        super().__init__()
        self.walls = 0
        self.in_wall = False
        self.span = None  # (fg, bg) of the span being read
        self.rows = [[]]
        self.errors = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "script":
            self.errors.append("a script element")
        if tag == "pre" and "wall" in (attrs.get("class") or "").split():
            self.walls += 1
            self.in_wall = True
        elif self.in_wall:
            if tag != "span" or self.span is not None:
                self.errors.append("element %s in the wall" % tag)
                return
            classes = (attrs.get("class") or "").split()
            fg = [int(c[1:]) for c in classes if re.fullmatch(r"f\d+", c)]
            bg = [int(c[1:]) for c in classes if re.fullmatch(r"b\d", c)]
            if len(fg) != 1 or len(bg) != 1:
                self.errors.append("span without its colours: %r" % classes)
                fg, bg = [7], [0]
            self.span = (fg[0], bg[0])

    def handle_endtag(self, tag):
        if tag == "pre" and self.in_wall:
            self.in_wall = False
        elif tag == "span" and self.in_wall:
            self.span = None

    def handle_data(self, data):
        if not self.in_wall:
            return
        for ch in data:
            if ch == "\n":
                if self.span is not None:
                    self.errors.append("a line end inside a span")
                self.rows.append([])
            elif self.span is None:
                self.errors.append("text outside a span: %r" % ch)
            else:
                self.rows[-1].append((ch, self.span))


def main():
    page = WallPage()
    with open(sys.argv[1], encoding="utf-8") as f:
        page.feed(f.read())
    page.close()
    if page.walls != 1:
        page.errors.append("%d walls" % page.walls)
    out = sys.stdout
    for e in page.errors:
        out.write("ERROR " + e + "\n")
    for row in page.rows:
        if len(row) > 80:
            out.write("ERROR a row of %d cells\n" % len(row))
        row = row + [(" ", (7, 0))] * (80 - len(row))
        out.write("".join(ch for ch, _ in row) + "\n")
        out.write("".join("%x%x" % colours for _, colours in row) + "\n")


main()
