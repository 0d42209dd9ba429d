#!/usr/bin/env python3
"""Writes the synthetic seed inputs of the fuzz targets into fuzz/corpus/.

Each seed is a small, valid input of its target's format (see the comment
at the top of each *_fuzz.cpp). The corpora also hold inputs the fuzzers
found and printer streams and command streams made by the drvfb command
(`drvfb run`, `drvfb asm`); this script leaves those alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)


# ---- drawing commands ------------------------------------------------------
def set_colour(c): return bytes([113]) + u32(c)
def set_rop_colour(rop, c): return bytes([117, rop]) + u32(c)
def set_rop(rop): return bytes([115, rop])
def set_y(y): return bytes([96]) + u16(y)
def set_x(x): return bytes([98]) + u16(x)
def box(rows, width): return bytes([84]) + u16(rows) + u16(width)
def box_small(rows, width): return bytes([83, rows, width])
def line_to(y, x): return bytes([80]) + u16(y) + u16(x)
def line_by(dy, dx): return bytes([81, dy & 0xFF, dx & 0xFF])
def glyph_define(slot, rows, width, fill=0xA5):
    stride = (width + 31) // 32 * 4
    return bytes([1, 0]) + u16(slot) + u16(rows) + u16(width) + bytes([fill]) * (rows * stride)
def glyph_draw(slot): return bytes([64]) + u16(slot)
def glyph_move_draw(slot, dy, dx): return bytes([65]) + u16(0) + u16(slot) + bytes([dy & 0xFF, dx & 0xFF])
def bitmap(offset, rows, width, fill=0x3C):
    stride = (width + offset + 31) // 32 * 4
    return bytes([5, offset, 0]) + u16(0) + u16(rows) + u16(width) + u32(0) + bytes([fill]) * (rows * stride)
def pattern_define(slot, fmt=0): return bytes([2, fmt]) + u32(slot) + bytes([0x55]) * (128 if fmt == 0 else 136 if fmt == 1 else 1024)
def spans(end, rows): return bytes([100]) + u16(end) + bytes([85]) * rows
def bars(height, columns): return bytes([102]) + u16(height) + bytes([87]) * columns

DRAWINGS = {
    "boxes": set_rop_colour(0xF0, 0x81000000) + set_y(10) + set_x(20) + box(30, 100) + box_small(5, 9),
    "xor": set_rop(0x5A) + set_colour(0x81800000) + box(60, 200) + set_rop(0x66) + box(20, 50),
    "rgb": set_colour(0x870080FF) + set_y(4) + box(16, 64) + set_colour(0x87FF0000) + box_small(8, 8),
    "glyphs": glyph_define(7, 12, 10) + set_y(20) + set_x(30) + glyph_draw(7) + glyph_move_draw(7, 2, 12)
              + bytes([66, 0, 1, 11]),
    "bitmap": set_y(8) + set_x(5) + bitmap(3, 6, 40),
    "lines": set_y(5) + set_x(5) + line_to(50, 80) + line_by(-3, 7) + bytes([116, 2]) + line_to(10, 200),
    "spans": set_y(30) + set_x(10) + spans(90, 12) + bytes([86, 1, 0xFF]) + bars(9, 20),
    "patterns": pattern_define(3) + set_colour(0x91000003) + box(40, 120) + pattern_define(4, 1),
    "hatch": set_colour(0x85000002) + box(30, 30) + set_colour(0x86000000) + box(8, 8),
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    for name, cmds in DRAWINGS.items():
        for colour in (0, 1):
            flags = 0 if colour else 1
            # stream_fuzz: flags, width/4, height/4, then [u16 length][u8 kind][bytes]
            half = len(cmds) // 2
            stream = bytes([flags, 60, 30])
            stream += u16(half) + bytes([0]) + cmds[:half]
            stream += u16(len(cmds) - half) + bytes([3]) + u32(0x3FE000) + cmds[half:]
            stream += u16(len(cmds)) + bytes([0]) + cmds
            write("stream_fuzz", f"{name}-{'colour' if colour else 'mono'}", stream)
            # interpreter_fuzz: mode byte, then the commands
            write("interpreter_fuzz", f"{name}-{'colour' if colour else 'mono'}", bytes([flags]) + cmds)

    # job_fuzz: [failWriteAt][flags] then operations [op][operands]
    def start(patches=(), overlay=False):
        op = 0 | (8 if overlay else 0)
        out = bytes([op, len(patches)])
        for offset, value in patches:
            out += u16(offset // 4) + u32(value)
        return out
    def write_op(cmds, pending=None):
        if pending is None:
            return bytes([2]) + u16(len(cmds)) + cmds
        return bytes([2 | 8]) + u16(len(cmds)) + u32(pending) + cmds
    page = bytes([1]) + write_op(DRAWINGS["boxes"]) + bytes([3]) + u16(1)
    jobs = {
        "plain": bytes([0, 0]) + start() + page + page + bytes([5]),
        "colour-2up": bytes([0, 0]) + start([(1228, 0), (96, 2)]) + page + page + page + bytes([5]),
        "printer-fails": bytes([3, 0]) + start() + page + page + page + bytes([5]),
        "stale-handles": bytes([0, 0]) + start() + page + bytes([5, 1, 2]) + u16(0) + bytes([3]) + u16(1) + bytes([7, 5]),
        "abort": bytes([0, 0]) + start() + bytes([1]) + write_op(DRAWINGS["xor"], 0x3FE000) + bytes([6, 2]),
        "duplex": bytes([0, 0]) + start([(1144, 1)]) + page + page + bytes([4]) + u16(96 // 4) + u32(4) + page + bytes([5]),
        "page-order": bytes([0, 0]) + start([(1188, 1), (96, 4)]) + page + page + bytes([5]),
        "booklet": bytes([0, 0]) + start([(1148, 1)]) + page + page + page + bytes([5]),
        "watermark": bytes([0, 0]) + start([(1140, 1)]) + page + bytes([5]) + start([(1140, 2)]) + page + bytes([5]),
        "overlay": bytes([0, 0]) + start([(1132, 1)], True) + page + bytes([5]) + start([(1132, 1)], True) + page + bytes([5]),
        "poster": bytes([0, 0]) + start([(1152, 2)]) + page + bytes([5]),
        "two-jobs": bytes([0, 0]) + start() + bytes([0x10]) + bytes([0]) + page + bytes([0x11]) + bytes([5, 0x15]),
    }
    for name, data in jobs.items():
        write("job_fuzz", name, data)

    # files_fuzz: [kind][section length][section][key length][key][file]
    ini = (b"; message texts\r\n[Duplex Dialog]\r\nDUPLEX_STR1=\"Turn the paper over\"\r\n"
           b"DUPLEX_STR2 = Then press OK\r\n[Booklet Dialog]\r\nBOOKLET_STR1=Booklet\r\n"
           b"[COLORFB]\r\nOVERLAY_STR1=Load the overlay?\r\n")
    utf16 = b"\xff\xfe" + ini.decode("ascii").encode("utf-16-le")
    utf8bom = b"\xef\xbb\xbf" + ini
    def files(kind, section, key, contents):
        return bytes([kind, len(section)]) + section + bytes([len(key)]) + key + contents
    write("files_fuzz", "texts-utf8", files(0, b"Duplex Dialog", b"DUPLEX_STR2", ini))
    write("files_fuzz", "texts-utf16", files(3, b"COLORFB", b"overlay_str1", utf16))
    write("files_fuzz", "texts-bom", files(0, b"booklet dialog", b"BOOKLET_STR1", utf8bom))
    write("files_fuzz", "overlay", files(1, b"", b"", u32(5) + u32(0) + DRAWINGS["boxes"][:5]))
    write("files_fuzz", "watermark", files(2, b"", b"", u32(len(DRAWINGS["glyphs"])) + u32(0) + DRAWINGS["glyphs"]))

    # recording_fuzz: [pages begun][the recording file]: page blocks of a size
    # field and records [u32 length][u32 pendingBytes][bytes]
    rec = u32(5) + u32(0) + DRAWINGS["boxes"][-5:]
    block = u32(len(rec)) + rec
    write("recording_fuzz", "one-block", bytes([1]) + block)
    write("recording_fuzz", "two-blocks", bytes([2]) + block + block)
    write("recording_fuzz", "records", bytes([0]) + rec + rec)

    # band_decode_fuzz: [method selector][lines][bytes per line][payload]
    write("band_decode_fuzz", "runs", bytes([0, 8, 16]) + bytes(range(64)))
    write("band_decode_fuzz", "byte-runs", bytes([1, 4, 8]) + bytes([0x81, 0xFF, 0x02, 1, 2, 3]) * 4)
    write("band_decode_fuzz", "dictionary", bytes([2, 16, 32]) + bytes([0, 0, 0, 0x10]) + bytes(200))


if __name__ == "__main__":
    main()
