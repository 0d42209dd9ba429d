#!/usr/bin/env python3
"""Writes the instruction pages of the two-pass modes (lumo3le.hlp,
lumo3se.hlp, lumo3bo.hlp): files of command records that the driver prints
as the first page of a manual-duplex or booklet job when the user asks for
it. Each record is a 4-byte length, 4 bytes of announced pending bytes (0)
and the commands, little-endian. The page is A4 at 600 dpi: a title, what to
do with the printed stack, and a picture of the stack being turned over.

Run it from anywhere: python3 examples/make_instructions.py
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_samples import FONT  # noqa: E402

BLACK = 0x81000000
ACCENT = 0x81600000  # dark grey
PATCOPY = 0xF0
TEXT_ROP = 0xB8


class Page:
    """Drawing commands of one page, as bytes."""

    def __init__(self):
        self.out = bytearray()
        self.slots = {}

    def op(self, fmt, *values):
        self.out += struct.pack("<" + fmt, *values)

    def colour(self, rop, word):
        self.op("BBI", 117, rop, word)

    def at(self, y, x):
        self.op("BH", 96, y)
        self.op("BH", 98, x)

    def box(self, y, x, rows, width):
        self.at(y, x)
        self.op("BHH", 84, rows, width)

    def glyph(self, ch, scale):
        key = (ch, scale)
        if key in self.slots:
            return self.slots[key]
        slot = len(self.slots)
        self.slots[key] = slot
        rows = FONT[ch]
        width = 5 * scale
        stride = (width + 31) // 32 * 4
        bitmap = bytearray()
        for row in rows:
            bits = "".join(c * scale for c in row)
            line = bytearray(stride)
            for i, c in enumerate(bits):
                if c == '#':
                    line[i // 8] |= 0x80 >> (i % 8)
            bitmap += line * scale
        self.op("BBHHH", 1, 0, slot, len(rows) * scale, width)
        self.out += bitmap
        return slot

    def text(self, y, x, s, scale):
        for ch in s:
            if FONT[ch]:
                self.glyph(ch, scale)
        advance = 6 * scale
        for ch in s:
            if FONT[ch]:
                self.at(y, x)
                self.op("BH", 64, self.slots[(ch, scale)])
            x += advance

    def frame(self, y, x, rows, width, t):
        self.box(y, x, t, width)
        self.box(y + rows - t, x, t, width)
        self.box(y, x, rows, t)
        self.box(y, x + width - t, rows, t)

    def arrow_right(self, y, x, length, shaft, head):
        """A right-pointing arrow centred on line y: a shaft, then a head of
        one-column boxes shortening by 2 a column."""
        self.box(y - shaft // 2, x, shaft, length)
        for k in range(head // 2):
            half = head // 2 - k
            self.box(y - half, x + length + k, 2 * half, 1)

    def records(self):
        data = bytes(self.out)
        out = bytearray()
        for at in range(0, len(data), 60000):
            piece = data[at:at + 60000]
            out += struct.pack("<II", len(piece), 0) + piece
        return bytes(out)


def instruction(title, lines, edge):
    p = Page()
    p.colour(TEXT_ROP, BLACK)
    p.text(300, 300, title, 12)
    p.colour(PATCOPY, BLACK)
    p.box(420, 300, 8, 4160)
    p.colour(TEXT_ROP, BLACK)
    y = 600
    for line in lines:
        p.text(y, 300, line, 6)
        y += 90
    # The printed stack, face up; an arrow; the stack turned over.
    p.colour(PATCOPY, BLACK)
    sheet_w, sheet_h = (1100, 1500) if edge == "long" else (1500, 1100)
    top = 2600
    p.frame(top, 700, sheet_h, sheet_w, 12)
    for k in range(1, 4):
        p.box(top + sheet_h + 10 * k, 700 + 10 * k, 6, sheet_w)
    p.colour(TEXT_ROP, BLACK)
    p.text(top + sheet_h // 2 - 100, 700 + sheet_w // 2 - 90, "1", 40)
    p.colour(PATCOPY, ACCENT)
    p.arrow_right(top + sheet_h // 2, 1950, 700, 60, 240)
    p.colour(TEXT_ROP, BLACK)
    p.text(top + sheet_h // 2 + 200, 2000, "turn over", 6)
    p.colour(PATCOPY, BLACK)
    p.frame(top, 2960, sheet_h, sheet_w, 12)
    p.colour(TEXT_ROP, BLACK)
    p.text(top + sheet_h // 2 - 100, 2960 + sheet_w // 2 - 90, "2", 40)
    p.text(6300, 300, "drvfb - this page is printed before your document when you ask for it.", 5)
    return p.records()


FILES = {
    "lumo3le.hlp": instruction(
        "Manual duplex printing",
        ["The front sides of your document are printed first.",
         "When a message asks you to, take the printed stack from",
         "the output tray. Keep the order of the sheets.",
         "Turn the stack over along its long edge, as shown below,",
         "and put it into the manual feed, printed side down.",
         "Then close the message: the back sides are printed."],
        "long"),
    "lumo3se.hlp": instruction(
        "Manual duplex printing",
        ["The front sides of your document are printed first.",
         "When a message asks you to, take the printed stack from",
         "the output tray. Keep the order of the sheets.",
         "Turn the stack over along its short edge, top to bottom,",
         "and put it into the manual feed, printed side down.",
         "Then close the message: the back sides are printed."],
        "short"),
    "lumo3bo.hlp": instruction(
        "Booklet printing",
        ["Your booklet is printed two pages on each side of a sheet.",
         "The outer sides are printed first. When a message asks",
         "you to, take the printed stack from the output tray,",
         "keep its order, turn it over along its long edge and put",
         "it into the manual feed. Close the message: the inner",
         "sides are printed. Fold the stack in the middle to read it."],
        "long"),
}


if __name__ == "__main__":
    for name, data in FILES.items():
        path = os.path.join(HERE, name)
        with open(path, "wb") as f:
            f.write(data)
        print(f"wrote {path} ({len(data)} bytes)")
