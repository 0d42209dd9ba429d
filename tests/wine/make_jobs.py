#!/usr/bin/env python3
"""Writes COUNT job scripts of random but reproducible content into DIR.

    make_jobs.py DIR COUNT

Job i is drawn from a generator seeded with i, so the same COUNT gives the
same files on every machine. The jobs mix what the two builds of the library
could disagree on: page sizes and resolutions, monochrome and colour jobs,
posters, copies, settings changes between pages, chunks with pendingBytes,
every raster operation and colour form, glyphs and bitmaps at every bit
offset, boxes, spans and bars, positions off the page, raster of every
density (so that each band codec wins somewhere), overlay paths that exist
or not, aborts, and stray bytes that the interpreter must get past.
"""

import os
import random
import sys

ROPS = [0xF0, 0xCC, 0x66, 0x88, 0xEE, 0x5A, 0x00, 0xFF, 0xBB, 0x22, 0x33, 0x55, 0xA0, 0x0F, 0xFA]


def colour(rng):
    kind = rng.randrange(7)
    if kind == 0:
        return 0x81000000 | rng.randrange(256) << 16          # grey
    if kind in (1, 2):
        return 0x87000000 | rng.randrange(1 << 24)            # RGB
    if kind == 3:
        return 0x85000000 + rng.randrange(6)                  # hatch
    if kind == 4:
        return rng.choice([0x81000000, 0x81FF0000, 0x87000000, 0x87FFFFFF, 0x86000000])
    if kind == 5:
        return rng.choice([0x870000FF, 0x8700FF00, 0x87FF0000, 0x8700FFFF, 0x87FF00FF, 0x87FFFF00])
    return rng.randrange(1 << 32)                             # any word


def raster(rng, size):
    """size bytes of one of several textures."""
    texture = rng.randrange(6)
    if texture == 0:                                          # noise
        return bytes(rng.randrange(256) for _ in range(size))
    if texture == 1:                                          # sparse noise
        return bytes(rng.choice([0] * 12 + [rng.randrange(256)]) for _ in range(size))
    if texture == 2:                                          # runs
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.choice([0x00, 0xFF, rng.randrange(256)])]) * rng.randrange(1, 40)
        return bytes(out[:size])
    if texture == 3:                                          # a repeated word
        word = bytes(rng.randrange(256) for _ in range(rng.choice([1, 2, 4, 8])))
        return (word * (size // len(word) + 1))[:size]
    if texture == 4:
        return bytes([0xFF]) * size
    return bytes(size)


def data_lines(blob):
    return ["data " + blob[i:i + 48].hex() for i in range(0, len(blob), 48)]


def page_commands(rng, width, lines):
    out = []
    slots = []
    for _ in range(rng.randrange(10, 60)):
        what = rng.randrange(14)
        if what == 0:
            out.append("SET_ROP_COLOUR 0x%02X 0x%08X" % (rng.choice(ROPS + [rng.randrange(256)]), colour(rng)))
        elif what == 1:
            out.append("SET_COLOUR 0x%08X" % colour(rng))
            out.append("SET_ROP 0x%02X" % rng.choice(ROPS))
        elif what in (2, 3):
            out.append("SET_Y %d" % min(65535, rng.randrange(-50, lines + 100) % 65536))
            out.append("SET_X %d" % min(65535, rng.randrange(-50, width + 100) % 65536))
        elif what == 4:
            out.append("BOX %d %d" % (rng.randrange(1, 1200), rng.randrange(1, 3000)))
        elif what == 5:
            out.append("BOX_SMALL %d %d" % (rng.randrange(256), rng.randrange(256)))
        elif what in (6, 7):
            bit_offset = rng.randrange(32)
            rows, w = rng.choice([(rng.randrange(1, 160), rng.randrange(1, 700)),
                                  (rng.randrange(100, 400), rng.randrange(600, 1600))])
            size = rows * ((w + bit_offset + 31) // 32) * 4
            out.append("BITMAP %d %d %d" % (bit_offset, rows, w))
            out += data_lines(raster(rng, size))
        elif what == 8:
            slot = rng.randrange(1, 300)
            rows, w = rng.randrange(1, 80), rng.randrange(1, 90)
            out.append("GLYPH_DEFINE %d %d %d" % (slot, rows, w))
            out += data_lines(raster(rng, rows * ((w + 31) // 32) * 4))
            slots.append(slot)
        elif what == 9 and slots:
            for _ in range(rng.randrange(1, 12)):
                step = rng.randrange(3)
                if step == 0:
                    out.append("GLYPH_DRAW %d" % rng.choice(slots))
                elif step == 1:
                    out.append("GLYPH_MOVE_DRAW %d %d %d" % (rng.choice(slots), rng.randrange(-128, 128),
                                                             rng.randrange(-128, 128)))
                else:
                    out.append("GLYPH_DRAW_MOVE %d %d" % (rng.randrange(-128, 128), rng.randrange(-128, 128)))
        elif what == 10:
            out.append("SET_SPAN_END %d" % rng.randrange(0, width + 200))
            out.append("SPAN_ROWS %d" % rng.randrange(1, 60))
            out.append("SPAN_STEP %d %d" % (rng.randrange(-128, 128), rng.randrange(-128, 128)))
            out.append("SPAN_ROWS %d" % rng.randrange(1, 30))
        elif what == 11:
            out.append("SET_BAR_HEIGHT %d" % rng.randrange(0, 800))
            out.append("BAR_COLUMNS %d" % rng.randrange(1, 50))
            out.append("MOVE_BAR_HEIGHT %d" % rng.randrange(-128, 128))
            out.append("BAR_COLUMNS %d" % rng.randrange(1, 20))
        elif what == 12:
            out.append("LINE_TO %d %d" % (rng.randrange(lines), rng.randrange(width)))
            out.append("LINE_BY %d %d" % (rng.randrange(-128, 128), rng.randrange(-128, 128)))
        elif what == 13 and rng.random() < 0.3:
            out.append("bytes " + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 24))).hex())
        if rng.random() < 0.05:
            out.append("chunk pending=%d" % rng.randrange(0, 100000))
    return out


def job(rng, index):
    resolution = rng.choice([300, 600, 600, 600, 1200])
    paper = rng.randrange(15)
    settings = {
        "resolution": resolution,
        "paperKind": paper,
        "copies": rng.choice([1, 1, 2, 3]),
        "monochrome": rng.choice([0, 1]),
        "pagesPerSheet": rng.choice([1, 1, 1, 2, 4]),
        "orientation": rng.choice([0, 0, 1]),
        "economode": rng.choice([0, 0, 1]),
        "density": rng.randrange(6),
        "mediaType": rng.randrange(4),
        "paperSource": rng.randrange(4),
        "retMode": rng.choice([0, 0, 1, 2]),
        "colorMatching": rng.choice([0, 0, 2]),
    }
    if resolution == 1200:
        settings["paperKind"] = rng.choice([7, 8, 10, 13])       # small sheets keep the job quick
    elif rng.random() < 0.2:
        settings["tilesPerSide"] = rng.choice([2, 3])
        settings["tileOverlap"] = rng.choice([0, 0, 40, 100])
    if rng.random() < 0.15:
        settings["overlayPath"] = '"%s"' % rng.choice(["present.ovl", "absent.ovl"])
        settings["overlayMode"] = rng.choice([0, 1])
    row_width = [4900, 4900, 4900, 4150, 4900, 4760, 4098, 3354, 2280, 2274, 2124, 2398, 3626, 2552, 3956]
    row_lines = [8200, 6400, 8200, 6100, 7600, 6814, 5870, 4816, 3296, 5500, 4300, 4996, 5208, 3684, 5706]
    scale = resolution / 600
    width = int(row_width[settings["paperKind"]] * scale)
    lines = int(row_lines[settings["paperKind"]] * scale)

    out = ["# Generated job %d (tests/wine/make_jobs.py); regenerated at every build." % index, ""]
    out.append("settings " + " ".join("%s=%s" % kv for kv in settings.items()))
    out.append('startdoc name="generated %d"' % index)
    pages = rng.randrange(1, 4)
    for page in range(pages):
        if page and rng.random() < 0.3:
            field = rng.choice(["copies=%d" % rng.randrange(1, 4), "monochrome=%d" % rng.randrange(2),
                                "economode=%d" % rng.randrange(2), "pagesPerSheet=%d" % rng.choice([1, 2])])
            out.append("update " + field)
        out.append("page")
        out += page_commands(rng, width, lines)
        out.append("endpage")
    ending = rng.random()
    out.append("enddoc" if ending < 0.85 else "abort %d" % rng.randrange(3))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_jobs.py DIR COUNT")
    directory, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    for i in range(count):
        text = job(random.Random(i), i)
        with open(os.path.join(directory, "generated-%d.job" % i), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
