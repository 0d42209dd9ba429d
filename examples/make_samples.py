#!/usr/bin/env python3
"""Writes the sample job scripts of this directory (*.job).

The samples draw text with glyphs made from a small hand-made 5 x 7 bitmap
font, scaled up by whole pixels, plus boxes and rules in black, grey and
colour. Run it from anywhere: python3 examples/make_samples.py
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# 5 x 7 font: one string of five characters per row, '#' set. Lower-case
# letters with descenders have two more rows below the baseline.
FONT = {
    ' ': [],
    'A': [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'B': ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    'C': [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    'D': ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    'E': ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    'F': ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    'G': [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    'H': ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'I': [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    'J': ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    'K': ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    'M': ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    'N': ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"],
    'O': [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'P': ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    'Q': [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    'R': ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    'S': [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    'T': ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    'U': ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    'V': ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    'W': ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."],
    'X': ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    'Y': ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    'Z': ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    'a': [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    'b': ["#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."],
    'c': [".....", ".....", ".###.", "#....", "#....", "#...#", ".###."],
    'd': ["....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"],
    'e': [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    'f': ["..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."],
    'g': [".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    'h': ["#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    'i': ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    'j': ["...#.", ".....", "..##.", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    'k': ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    'l': [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    'm': [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"],
    'n': [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    'o': [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    'p': [".....", ".....", "####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    'q': [".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "....#", "....#"],
    'r': [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    's': [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    't': [".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."],
    'u': [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    'v': [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    'w': [".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."],
    'x': [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    'y': [".....", ".....", "#...#", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    'z': [".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"],
    '0': [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    '1': ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    '2': [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    '3': ["#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."],
    '4': ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    '5': ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    '6': ["..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."],
    '7': ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    '8': [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    '9': [".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."],
    '.': [".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    ',': [".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."],
    ':': [".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."],
    ';': [".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."],
    '-': [".....", ".....", ".....", "#####", ".....", ".....", "....."],
    '+': [".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."],
    '=': [".....", ".....", "#####", ".....", "#####", ".....", "....."],
    '!': ["..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."],
    '?': [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    "'": ["..#..", "..#..", ".#...", ".....", ".....", ".....", "....."],
    '"': [".#.#.", ".#.#.", ".....", ".....", ".....", ".....", "....."],
    '(': ["...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."],
    ')': [".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."],
    '/': [".....", "....#", "...#.", "..#..", ".#...", "#....", "....."],
    '%': ["##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"],
    '&': [".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"],
    '#': [".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."],
    '*': [".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."],
    '<': ["...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."],
    '>': [".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."],
    '_': [".....", ".....", ".....", ".....", ".....", ".....", "#####"],
    '@': [".###.", "#...#", "....#", ".##.#", "#.#.#", "#.#.#", ".###."],
}

for ch, rows in FONT.items():
    assert all(len(r) == 5 for r in rows), ch
    assert len(rows) in (0, 7, 9), ch

BLACK = 0x81000000
WHITE = 0x81FF0000


def grey(level):
    """Grey colour word: 0 black, 255 white."""
    return 0x81000000 | (level << 16)


def rgb(r, g, b):
    """Colour word of a colour job."""
    return 0x87000000 | (b << 16) | (g << 8) | r


class Job:
    """Collects the lines of one job script."""

    def __init__(self, title):
        self.lines = [f"# {title}", "# Generated by make_samples.py; edit that script, not this file.", ""]
        self.defined = set()

    def add(self, *lines):
        self.lines.extend(lines)

    def glyph(self, ch, scale, slot):
        """Defines the glyph of `ch` at `scale` in `slot` once."""
        if slot in self.defined:
            return
        self.defined.add(slot)
        rows = FONT[ch]
        if not rows:
            return
        self.add(f"GLYPH_DEFINE slot={slot}    # '{ch}' x{scale}")
        for row in rows:
            line = "".join(c * scale for c in row)
            for _ in range(scale):
                self.add("  " + line)

    def text(self, y, x, s, scale, slot_base):
        """Draws `s` with its top-left corner at (y, x)."""
        advance = 6 * scale
        for ch in s:
            if FONT[ch]:
                self.glyph(ch, scale, slot_base + ord(ch))
        self.add(f"SET_Y {y}", f"SET_X {x}")
        pending = None  # columns to move before the next glyph; None = at the line start
        for ch in s:
            if not FONT[ch]:
                pending = (pending or 0) + advance
                continue
            slot = slot_base + ord(ch)
            if pending is None:
                self.add(f"GLYPH_DRAW {slot}")
            else:
                while pending > 127:
                    self.add("MOVE_X 120")
                    pending -= 120
                self.add(f"GLYPH_MOVE_DRAW {slot} 0 {pending}")
            pending = advance
        return x + advance * len(s)

    def box_text(self, y, x, s, scale):
        """Draws `s` in large letters, every run of font pixels a box."""
        for ch in s:
            for r, row in enumerate(FONT[ch]):
                c = 0
                while c < 5:
                    if row[c] != '#':
                        c += 1
                        continue
                    run = 1
                    while c + run < 5 and row[c + run] == '#':
                        run += 1
                    self.box(y + r * scale, x + c * scale, scale, run * scale)
                    c += run
            x += 6 * scale
        return x

    def box(self, y, x, rows, width):
        self.add(f"SET_Y {y}", f"SET_X {x}", f"BOX {rows} {width}")

    def frame(self, y, x, rows, width, t):
        """A rectangle outline of thickness t."""
        self.box(y, x, t, width)
        self.box(y + rows - t, x, t, width)
        self.box(y, x, rows, t)
        self.box(y, x + width - t, rows, t)

    def write(self, name):
        path = os.path.join(HERE, name)
        with open(path, "w") as f:
            f.write("\n".join(self.lines) + "\n")
        print(f"wrote {path}")


BODY = 0     # glyph slots of the body text: 0 + character code
TITLE = 128  # title text: 128 + character code
LARGE = 256  # text between body and title size: 256 + character code
PATCOPY = 0xF0  # paint the brush
TEXT_ROP = 0xB8  # paint the brush where the glyph is set, keep the page elsewhere


def sample():
    """The main sample: A4 at 600 dpi, colour job."""
    j = Job("drvfb sample: text, boxes and rules in black, grey and colour (A4, 600 dpi, colour job)")
    j.add("settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=0",
          'startdoc name="drvfb sample"', "page", "")
    left = 300
    j.add("# Title")
    j.text(300, left, "drvfb sample page", 12, TITLE)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.box(420, left, 8, 4160)
    j.add("", "# Body text in black")
    body = [
        "Text made of glyphs: a 5 x 7 bitmap font scaled up six times,",
        "drawn at 600 dots per inch on an A4 sheet of 4760 x 6814 pixels.",
        "Boxes, rules and swatches below: grey levels and colours.",
    ]
    y = 520
    for line in body:
        j.add("SET_ROP_COLOUR 0x88 0x81000000")
        j.text(y, left, line, 6, BODY)
        y += 80
    j.add("", "# Rules of growing thickness")
    y = 820
    for t in (1, 2, 4, 8, 16):
        j.add("SET_ROP_COLOUR 0xF0 0x81000000")
        j.box(y, left, t, 2000)
        y += t + 40
    j.add("", "# Grey swatches: 0x81GG0000, GG from black to white")
    y = 1150
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(y, left, "Grey levels", 6, BODY)
    y += 70
    for i, level in enumerate((0x00, 0x30, 0x60, 0x90, 0xC0, 0xE0)):
        x = left + i * 560
        j.add(f"SET_ROP_COLOUR 0xF0 0x{grey(level):08X}")
        j.box(y, x, 400, 480)
        j.add("SET_ROP_COLOUR 0xF0 0x81000000")
        j.frame(y, x, 400, 480, 4)
        j.add("SET_ROP_COLOUR 0x88 0x81000000")
        j.text(y + 430, x, f"0x{level:02X}", 6, BODY)
    j.add("", "# Colour swatches: 0x87BBGGRR")
    y = 1800
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(y, left, "Colours", 6, BODY)
    y += 70
    colours = [("red", (255, 0, 0)), ("green", (0, 160, 0)), ("blue", (0, 0, 255)),
               ("cyan", (0, 255, 255)), ("magenta", (255, 0, 255)), ("yellow", (255, 255, 0)),
               ("orange", (255, 128, 0))]
    for i, (name, c) in enumerate(colours):
        x = left + i * 600
        j.add(f"SET_ROP_COLOUR 0xF0 0x{rgb(*c):08X}    # {name}")
        j.box(y, x, 400, 520)
        j.add("SET_ROP_COLOUR 0x88 0x81000000")
        j.text(y + 430, x, name, 6, BODY)
    j.add("", "# Coloured text")
    y = 2450
    x = left
    for word, c in (("Red", (220, 0, 0)), ("green", (0, 150, 0)), ("and blue", (0, 0, 230)),
                    ("text.", (0, 0, 0))):
        j.add(f"SET_ROP_COLOUR 0x{TEXT_ROP:02X} 0x{rgb(*c):08X}")
        x = j.text(y, x, word, 12, TITLE) + 72
    j.add("", "# A framed panel with a grey background and a coloured bar chart")
    top, panel_left, panel_rows, panel_width = 2800, left, 1600, 4160
    j.add(f"SET_ROP_COLOUR 0xF0 0x{grey(0xF0):08X}")
    j.box(top, panel_left, panel_rows, panel_width)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(top, panel_left, panel_rows, panel_width, 12)
    base = top + panel_rows - 200
    j.box(base, panel_left + 200, 6, panel_width - 400)
    bars = [520, 880, 640, 1100, 760, 1240, 980]
    for i, h in enumerate(bars):
        c = colours[i][1]
        x = panel_left + 320 + i * 520
        j.add(f"SET_ROP_COLOUR 0xF0 0x{rgb(*c):08X}")
        j.box(base - h, x, h, 320)
        j.add("SET_ROP_COLOUR 0xF0 0x81000000")
        j.frame(base - h, x, h, 320, 4)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    for i, day in enumerate(("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")):
        j.text(base + 60, panel_left + 320 + i * 520 + 106, day, 6, BODY)
    j.add("", "# The whole font")
    y = 4600
    for line in ("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                 "0123456789 .,:;-+=!?'\"()/%&#*<>_@"):
        j.text(y, left, line, 6, BODY)
        y += 90
    j.add("", "# Spans: a wedge of one-row spans drawn with SPAN_STEP, each 20 pixels longer")
    j.add(f"SET_ROP_COLOUR 0xF0 0x{rgb(0, 120, 200):08X}", "SET_Y 5000", "SET_X 300", "SET_SPAN_END 301")
    for _ in range(100):
        j.add("SPAN_STEP 0 20")
    j.add("", "# Footer")
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.box(6400, left, 4, 4160)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(6440, left, "drvfb demo: drvfb inspect checks this stream and writes its page image.", 6, BODY)
    j.add("endpage", "enddoc")
    j.write("sample.job")


def letter():
    """A monochrome letter page."""
    j = Job("A monochrome Letter page with a grey box (600 dpi)")
    j.add("settings resolution=600 paperKind=1 copies=1 pagesPerSheet=1 monochrome=1",
          'startdoc name="letter"', "page", "")
    j.text(400, 400, "Dear reader,", 6, BODY)
    lines = ["this page is printed in black only: the job is monochrome,",
             "so the stream carries one plane and no plane headers.",
             "The box below is grey level 0x80, halftoned."]
    y = 520
    for line in lines:
        j.text(y, 400, line, 6, BODY)
        y += 80
    j.add("SET_ROP_COLOUR 0xF0 0x81800000")
    j.box(900, 400, 600, 2000)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(900, 400, 600, 2000, 6)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(1600, 400, "Yours, drvfb", 6, BODY)
    j.add("endpage", "enddoc")
    j.write("letter-mono.job")


def two_pages():
    """Two pages, the second sent in several chunks."""
    j = Job("Two A4 pages; the second is sent in three chunks, with pendingBytes announced")
    j.add("settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=1",
          'startdoc name="two pages"', "", "page")
    j.text(400, 400, "Page one: one chunk.", 6, BODY)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(300, 300, 6200, 4160, 8)
    j.add("endpage", "", "page")
    j.text(400, 400, "Page two: the first chunk.", 6, BODY)
    j.add("chunk pending=4096")
    j.text(500, 400, "Page two: the second chunk.", 6, BODY)
    j.add("chunk")
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(300, 300, 6200, 4160, 8)
    j.add("endpage", "enddoc")
    j.write("two-pages-chunks.job")


def poster():
    """One page printed as a poster of 2 x 2 sheets."""
    j = Job("A poster of 2 x 2 A4 sheets (tilesPerSide=2): the page is twice as wide and tall")
    j.add("settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=1 tilesPerSide=2 tileOverlap=0",
          'startdoc name="poster"', "page", "")
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.frame(200, 200, 13200, 9100, 40)
    j.add("SET_ROP_COLOUR 0xF0 0x81600000")
    j.box(6000, 200, 1600, 9100)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.box_text(2000, 1300, "POSTER", 200)
    j.add("endpage", "enddoc")
    j.write("poster-2x2.job")


def read_pnm(name):
    """A binary PGM (P5) or PPM (P6) of examples/photos: (width, height, channels, bytes)."""
    data = open(os.path.join(HERE, "photos", name), "rb").read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    kind, width, height = fields[0], int(fields[1]), int(fields[2])
    channels = 1 if kind == b"P5" else 3
    return width, height, channels, data[i + 1:i + 1 + width * height * channels]


def data_lines(job, payload):
    for i in range(0, len(payload), 48):
        job.add("  data " + payload[i:i + 48].hex())


def scan_picture(job, top, left, width, height, pixel, repeat, stretch):
    """A picture as scan lines: one column per command, written upwards from
    its bottom line, right to left; each source column sent `repeat` times and
    stretched from `height` to `height * stretch` lines."""
    job.add(f"SET_Y {top + height * stretch - 1}", f"SET_X {left + width * repeat - 1}")
    for column in reversed(range(width)):
        values = b"".join(pixel(height - 1 - k, column) for k in range(height))
        for _ in range(repeat):
            job.add(f"SCANLINE 8 {height} {height * stretch}")
            data_lines(job, values)


def kymc_bytes(r, g, b):
    """The four bytes of a colour scan-line pixel (K, Y, M, C), 0 = full ink.
    All four planes share one screen and black knocks the others out, so the
    picture is made of C, M and Y alone."""
    return bytes((255, b, g, r))


def caption(job, y, x, s):
    job.add("SET_ROP_COLOUR 0x88 0x81000000")
    job.text(y, x, s, 3, BODY)


def patterns(job, top, left):
    """Three downloaded patterns, one of each format, filling framed boxes."""
    brick = []
    for r in range(32):
        if r % 16 == 0:
            brick.append("#" * 32)
        else:
            brick.append("".join("#" if (c % 32 == 0 if r < 16 else c % 32 == 16) else "." for c in range(32)))
    job.add("PATTERN_DEFINE 0 1    # one-bit tile: bricks")
    for row in brick:
        job.add("  " + row)
    # Two-colour tile: diagonal stripes of dark and light grey (blue, green, red, reserved).
    tile = bytearray(128)
    for r in range(32):
        for c in range(32):
            if (r + c) % 16 < 6:
                tile[r * 4 + c // 8] |= 0x80 >> (c % 8)
    job.add("PATTERN_DEFINE 1 2    # two-colour tile: stripes")
    data_lines(job, bytes((200, 200, 200, 0, 40, 40, 40, 0)) + bytes(tile))
    # Eight-bit tile of ink values: rings.
    rings = bytes(int(127.5 + 127.5 * math.cos(math.hypot(r - 15.5, c - 15.5) / 2.6)) for r in range(32) for c in range(32))
    job.add("PATTERN_DEFINE 2 3    # eight-bit tile: rings")
    data_lines(job, rings)
    for i, name in enumerate(("one-bit", "two-colour", "eight-bit")):
        x = left + i * 560
        job.add(f"SET_ROP_COLOUR 0xF0 0x{0x91000001 + i:08X}")
        job.box(top, x, 320, 480)
        job.add("SET_ROP_COLOUR 0xF0 0x81000000")
        job.frame(top, x, 320, 480, 3)
        caption(job, top + 340, x, name + " pattern")


def images():
    """Scan lines, images and patterns: a monochrome and a colour job at 300 dpi."""
    gw, gh, _, grey = read_pnm("camera-64.pgm")
    cw, ch, _, colour = read_pnm("chelsea-72x48.ppm")

    j = Job("drvfb scan lines, images and patterns: a monochrome and a colour A4 job at 300 dpi. "
            "Photographs: examples/photos (CC0)")
    j.add("settings resolution=300 paperKind=5 copies=1 pagesPerSheet=1 monochrome=1",
          'startdoc name="images, monochrome"', "page", "")
    j.text(100, 150, "Scan lines, images and patterns (monochrome)", 5, TITLE)
    j.add("", "# A greyscale photograph as eight-bit scan lines, 64 x 64 to 256 x 256",
          "SET_ROP_COLOUR 0xCC 0x81000000")
    top = 300
    scan_picture(j, top, 150, gw, gh, lambda r, c: grey[r * gw + c:r * gw + c + 1], 4, 4)
    caption(j, top + 276, 150, "scan lines")
    j.add("", "# The same photograph as an eight-bit image, scaled to 256 x 256",
          "SET_ROP_COLOUR 0xCC 0x81000000", f"SET_Y {top}", "SET_X 550",
          f"IMAGE 0 8 0 0 {gh} {gw} 256 256")
    data_lines(j, grey)
    caption(j, top + 276, 550, "image")
    j.add("", "# Scaled to 256 x 512", "SET_ROP_COLOUR 0xCC 0x81000000", f"SET_Y {top}", "SET_X 950",
          f"IMAGE 0 8 0 0 {gh} {gw} 256 512")
    data_lines(j, grey)
    caption(j, top + 276, 950, "scaled")
    j.add("", "# Rotated by 90 degrees (flags bit 0)", "SET_ROP_COLOUR 0xCC 0x81000000", f"SET_Y {top}",
          "SET_X 1600", f"IMAGE 0 8 0 1 {gh} {gw} 256 256")
    data_lines(j, grey)
    caption(j, top + 276, 1600, "rotated")
    j.add("", "# Downloaded patterns as brushes")
    patterns(j, 750, 150)
    j.add("endpage", "enddoc", "")

    j.defined = set()  # a new job starts with empty glyph slots
    j.add("settings resolution=300 paperKind=5 copies=1 pagesPerSheet=1 monochrome=0",
          'startdoc name="images, colour"', "page", "")
    j.text(100, 150, "Colour scan lines (K, Y, M, C bytes)", 5, TITLE)
    j.add("", "# A colour photograph as scan lines, 72 x 48 to 288 x 192", "SET_ROP_COLOUR 0xCC 0x81000000")
    scan_picture(j, 300, 150, cw, ch,
                 lambda r, c: kymc_bytes(*colour[(r * cw + c) * 3:(r * cw + c) * 3 + 3]), 4, 4)
    caption(j, 300 + 212, 150, "colour scan lines")
    j.add("", "# A downloaded pattern in a colour job paints black alone")
    j.add("PATTERN_DEFINE 0 1    # one-bit tile: checks")
    for r in range(32):
        j.add("  " + "".join("#" if (r // 8 + c // 8) % 2 == 0 else "." for c in range(32)))
    j.add("SET_ROP_COLOUR 0xF0 0x91000001")
    j.box(300, 600, 192, 400)
    caption(j, 300 + 212, 600, "pattern")
    j.add("endpage", "enddoc")
    j.write("images.job")
def pen_lines(monochrome):
    """Pen lines: rules, a grid, the pen styles, diagonals in every octant and
    raster-operation lines over text (A4, 600 dpi)."""
    kind = "monochrome" if monochrome else "colour"
    j = Job(f"Pen lines in a {kind} job: rules, a grid, dashes, diagonals and raster-operation lines (A4, 600 dpi)")
    j.add(f"settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome={1 if monochrome else 0}",
          f'startdoc name="pen lines {kind}"', "page", "")
    # Line ink comes from the colour word itself: a monochrome job halftones
    # 255 - bits 16-23 in K; a colour job takes C, M and Y from bits 16-23,
    # 8-15 and 0-7 (the reverse of the brushes), so these words keep red and
    # blue equal and give the same colour to rules and to slanted lines.
    black = BLACK if monochrome else rgb(0, 0, 0)
    mid = grey(0x80) if monochrome else rgb(0x80, 0x80, 0x80)
    green = grey(0x60) if monochrome else rgb(0, 160, 0)
    magenta = grey(0xA0) if monochrome else rgb(200, 0, 200)
    left = 300
    j.add("# Title")
    j.text(300, left, f"Pen lines, {kind} job", 12, TITLE)

    def pen(rop, colour, style=0, phase=None):
        j.add(f"SET_ROP_COLOUR 0x{rop:02X} 0x{colour:08X}", f"SET_PEN_STYLE {style}")
        if phase is not None:
            j.add(f"SET_DASH_PHASE {phase}")

    def line(x1, y1, x2, y2):
        j.add(f"SET_Y {y1}", f"SET_X {x1}", f"LINE_TO {y2} {x2}")

    j.add("", "# Rules: horizontal and vertical lines, filled with the brush")
    y = 500
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(y, left, "Rules and a frame drawn as one path", 6, BODY)
    y += 80
    for i, colour in enumerate((black, mid, green, magenta)):
        pen(PATCOPY, colour)
        line(left, y + i * 40, left + 1800, y + i * 40)
        line(left + 2000 + i * 60, y, left + 2000 + i * 60, y + 400)
    pen(PATCOPY, black)
    j.add(f"SET_Y {y + 200}", f"SET_X {left + 2400}", f"LINE_TO {y + 200} {left + 4100}",
          f"LINE_TO {y + 400} {left + 4100}", f"LINE_TO {y + 400} {left + 2400}", f"LINE_TO {y + 200} {left + 2400}")

    j.add("", "# A grid of 100-pixel cells")
    top = 1100
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(top, left, "Grid", 6, BODY)
    top += 80
    pen(PATCOPY, mid)
    for i in range(11):
        line(left, top + i * 100, left + 1000, top + i * 100)
        line(left + i * 100, top, left + i * 100, top + 1000)

    j.add("", "# Diagonals in every octant: 32 spokes from one centre, every 11.25 degrees")
    cx, cy, r = left + 2900, top + 500, 480
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(top - 80, left + 1800, "Diagonals in every octant", 6, BODY)
    for k in range(32):
        a = math.radians(k * 11.25 + 3)
        x, y = round(cx + r * math.cos(a)), round(cy - r * math.sin(a))
        pen(PATCOPY, (black, green, magenta, mid)[k % 4])
        j.add(f"SET_Y {cy}", f"SET_X {cx}", f"LINE_TO_KEEP {x} {y}")
    pen(PATCOPY, black)
    j.add(f"SET_Y {cy + 560}", f"SET_X {left + 1900}")
    for dy, dx in ((-40, 120), (40, 120), (-120, 40), (120, 40)) * 4:
        j.add(f"LINE_BY {dy} {dx}")

    j.add("", "# Pen styles 0 to 7, with the dash phase carried from line to line")
    top = 2500
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(top, left, "Pen styles 0 to 7: solid, dash, dot, dash-dot, dash-dot-dot, none, solid, solid", 6, BODY)
    top += 90
    for style in range(8):
        y = top + style * 70
        j.add("SET_ROP_COLOUR 0x88 0x81000000")
        j.text(y - 10, left, f"{style}", 6, BODY)
        pen(PATCOPY, black, style, 0)
        line(left + 100, y + 10, left + 1900, y + 10)
        line(left + 2000, y, left + 2600, y + 60)
        j.add(f"LINE_BY 0 120", f"LINE_BY 0 120", f"LINE_BY 0 120")
        line(left + 3100, y + 60, left + 4100, y)

    j.add("", "# Raster-operation lines over text")
    top = 3300
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(top, left, "Raster operations over text: invert (0x5A), not D (0x55), clear (0xFF)", 6, BODY)
    top += 100
    j.add(f"SET_ROP_COLOUR 0xF0 0x{grey(0xC0):08X}")
    j.box(top, left, 300, 4160)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    for i in range(3):
        j.text(top + 20 + i * 100, left + 40, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789", 9, LARGE)
    for k, (rop, style) in enumerate(((0x5A, 0), (0x5A, 3), (0x55, 0), (0x55, 1), (0xFF, 0), (0xFF, 2))):
        x = left + 200 + k * 640
        pen(rop, black, style, 0)
        line(x, top - 20, x + 500, top + 320)
        line(x, top + 150, x + 560, top + 150)
        line(x + 560, top + 320, x + 560, top - 20)

    j.add("", "# Footer")
    pen(PATCOPY, black)
    line(left, 6400, left + 4160, 6400)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(6440, left, "Every line is two pixels wide; dashes continue from one line to the next.", 6, BODY)
    j.add("endpage", "enddoc")
    j.write(f"lines-{'mono' if monochrome else 'colour'}.job")
# N-up layouts, as the library places them (at 600 dpi): the margin factors
# of the 4-, 9- and 16-up grids and the paper sizes of the samples.
MARGIN_FACTORS = {
    4: (0.011554015020219527, 0.01100594320933304, 0.009453582907922102, 0.00880514220304658),
    16: (0.009873617693522907, 0.00983284169124877, 0.009873617693522907, 0.00983284169124877),
}
PAPER = {1: (4900, 6400, 616), 5: (4760, 6814, 596)}  # kind: width, lines, bytes per line


def fit_two_up(a, b):
    c, d = min(a, b), max(a, b)
    e = (c - 256) * 100 // d
    f = (d // 2 - 256) * 100 // c
    return min(e, f) if e < f else f


def page_area(paper, n, landscape):
    """The framed area of a logical page relative to its origin:
    (top, left, bottom, right), as the page border draws it."""
    pw, pl, bpl = PAPER[paper]
    w, lines = bpl * 8, pl
    if n == 2:
        s = fit_two_up(pl, pw)
        ex, ey = pl * s // 100, pw * s // 100
        return (pl - ey, 0, pl, ex) if landscape else (0, 0, ey, ex)
    k = {4: 2, 16: 4}[n]
    fx, fy = MARGIN_FACTORS[n][2:] if landscape else MARGIN_FACTORS[n][:2]
    mx = int(pw * fx)
    my = int(-pl * fy) if landscape else int(pl * fy)
    ex, ey = (w - 32 * k) // k, (lines - 32 * k) // k
    if landscape:
        bottom = lines - 16 - my
        return (bottom - ey, 16 - mx, bottom, ex + 16 - mx)
    return (16 - my, 16 - mx, ey + 16 - my, ex + 16 - mx)


def nup_page(j, number, area, landscape, scale):
    """One logical page drawn inside its area (coordinates relative to the
    page's origin; the host renders it reduced)."""
    top, left, bottom, right = area
    # Commands take unsigned coordinates: keep inside the positive part.
    top, left = max(top, 0) + 20 * scale, max(left, 0) + 20 * scale
    bottom, right = bottom - 20 * scale, right - 20 * scale
    kind = "landscape" if landscape else "portrait"
    j.add("", f"# Logical page {number} ({kind})")
    j.add(f"SET_ROP_COLOUR 0xF0 0x{grey(0xE0):08X}")
    j.box(top, left, 40 * scale, right - left)
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    j.text(top + 6 * scale, left + 6 * scale, f"Page {number}", 4 * scale, TITLE)
    y = top + 60 * scale
    for line in (f"A {kind} page,", "placed by the driver", "on a shared sheet."):
        if y + 10 * scale > bottom:
            break
        j.text(y, left + 6 * scale, line, 2 * scale, BODY)
        y += 16 * scale
    box_top = y + 10 * scale
    if box_top + 40 * scale < bottom:
        j.add(f"SET_ROP_COLOUR 0xF0 0x{grey(0x60 + 0x18 * (number % 6)):08X}")
        j.box(box_top, left + 6 * scale, bottom - box_top, (right - left) // 3)


def nup_job(name, title, paper, n, orientations, borders, scale):
    j = Job(title)
    j.add(f"settings resolution=600 paperKind={paper} copies=1 pagesPerSheet={n} monochrome=1 "
          f"pageBorders={1 if borders else 0} orientation=0",
          f'startdoc name="{name}"')
    for number, landscape in enumerate(orientations, 1):
        j.add("", f"settings orientation={1 if landscape else 0}", "page")
        nup_page(j, number, page_area(paper, n, landscape), landscape, scale)
        j.add("endpage")
    j.add("enddoc")
    j.write(name + ".job")


def nup():
    nup_job("nup-4up-borders", "4-up A4 with page borders: six pages on two sheets, pages 3 and 6 landscape",
            5, 4, [False, False, True, False, False, True], True, 4)
    nup_job("nup-2up-borders", "2-up Letter with page borders: three pages, the second landscape",
            1, 2, [False, True, False], True, 4)
    nup_job("nup-16up", "16-up A4 without borders: twenty pages, page 6 landscape", 5, 16,
            [i == 5 for i in range(20)], False, 2)


def letter_body(j, top, lines):
    j.add("SET_ROP_COLOUR 0x88 0x81000000")
    y = top
    for line in lines:
        j.text(y, 400, line, 6, BODY)
        y += 80


def watermark():
    """A watermark recorded by one job and printed over the pages of the next."""
    j = Job("Watermark: the first job records DRAFT as the portrait watermark, the second prints over it")
    j.add("# Job 1: watermarkMode=1 records the commands into <system dir>/lumo3.wmp; nothing is printed.",
          "settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=1 watermarkMode=1 orientation=0",
          'startdoc name="watermark record"', "page", "")
    j.add(f"SET_ROP_COLOUR 0xA0 0x{grey(0xB0):08X}    # grey, added to the page's ink")
    j.box_text(2600, 560, "DRAFT", 120)
    j.add("endpage", "enddoc", "")
    j.add("# Job 2: watermarkMode=2 draws the recorded watermark over every page.",
          "settings watermarkMode=2",
          'startdoc name="watermark apply"')
    for number in (1, 2):
        j.add("", "page")
        j.text(300, 400, f"Quarterly report, page {number}", 12, TITLE)
        letter_body(j, 600, [f"Line {k} of the report body: the watermark is drawn after the page." for k in
                             range(1, 40)])
        j.add("endpage")
    j.add("enddoc")
    j.write("watermark.job")


def overlay():
    """A letterhead recorded as an overlay form and printed under a letter."""
    j = Job("Overlay letterhead: the first job records the form, the second prints a letter on it")
    j.add("# Job 1: the overlay file does not exist and overlayMode=1 asks for it: after the",
          "# OK/Cancel prompt the job's commands are recorded into letterhead.ovl (in the",
          "# working directory); nothing is printed. Delete the file to record it again.",
          'settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=0 overlayPath="letterhead.ovl" '
          "overlayMode=1 overlayConfirm=1",
          'startdoc name="letterhead"', "page", "")
    j.add(f"SET_ROP_COLOUR 0xF0 0x{rgb(0, 90, 170):08X}")
    j.box(200, 300, 260, 4160)
    j.add(f"SET_ROP_COLOUR 0xB8 0x{rgb(255, 255, 255):08X}")
    j.text(260, 420, "DRVFB PRINTING WORKS", 16, TITLE)
    j.add(f"SET_ROP_COLOUR 0xF0 0x{rgb(240, 140, 0):08X}")
    j.box(470, 300, 16, 4160)
    j.add("SET_ROP_COLOUR 0xF0 0x81000000")
    j.box(6300, 300, 4, 4160)
    j.add(f"SET_ROP_COLOUR 0x88 0x{rgb(0, 90, 170):08X}")
    j.text(6340, 300, "drvfb printing works - 1 Raster Lane - Bandwidth - tel. 0600 600 600", 6, BODY)
    j.add("endpage", "enddoc", "")
    j.add("# Job 2: the file exists, so the job loads it (overlayMode becomes 2); with",
          "# overlayConfirm=1 a Yes/No prompt asks first. The form is drawn under each sheet.",
          'settings overlayMode=0 overlayConfirm=1',
          'startdoc name="letter on letterhead"')
    for number, body in ((1, ["Dear customer,", "",
                              "this letter is printed on the letterhead form, which the",
                              "driver recorded once and now draws under every sheet.",
                              "The form lies under the text: it is drawn first."]),
                         (2, ["Page two carries the same form.", "", "Yours sincerely,", "drvfb"])):
        j.add("", "page")
        letter_body(j, 800, body)
        j.add("endpage")
    j.add("enddoc")
    j.write("overlay-letterhead.job")


if __name__ == "__main__":
    sample()
    letter()
    two_pages()
    poster()
    images()
    pen_lines(True)
    pen_lines(False)
    nup()
    watermark()
    overlay()
