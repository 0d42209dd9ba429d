#!/usr/bin/env python3
"""Writes src/raster/halftone_tables.h: the tone curves and threshold screens.

The monochrome screens and the sample points of tone curves 0 and 1 are fixed
data of the printer; this script holds them literally. Between the sample
points the curves are interpolated linearly (rounded), which keeps them
non-decreasing and passing through every sample.

The colour screens are fixed only in their first rows. The rest of each screen
is filled so that:
  * the values form a fixed multiset: K 128 distinct values, C and M 160, Y 144,
    all within 0..254, each value used equally often (K twice, C and M ten
    times, Y once), so coverage grows evenly with the level;
  * the thresholds are dispersed over the matrix: cells are filled in rising
    threshold order, each new cell going to the free cell with the least
    "energy" from the cells already below it (a Gaussian kernel on the torus,
    since the screen is tiled), which spreads every level's dots evenly;
  * set 1 is set 0 transposed: the same values, rearranged.

Run once; the output is committed:
    python3 tools/gen_halftone_tables.py [output path]
"""

import math
import os
import sys

MONO_SCREEN_16 = [
    [9, 41, 168, 224, 250, 210, 83, 27, 11, 43, 170, 226, 248, 208, 81, 25],
    [57, 105, 128, 182, 198, 154, 123, 75, 59, 107, 130, 181, 197, 152, 121, 73],
    [200, 144, 119, 71, 55, 103, 138, 186, 202, 146, 118, 70, 54, 102, 136, 184],
    [240, 222, 95, 23, 7, 39, 166, 234, 242, 221, 94, 22, 6, 38, 165, 232],
    [252, 214, 87, 31, 15, 47, 174, 230, 252, 213, 86, 30, 14, 46, 173, 229],
    [195, 158, 127, 79, 63, 111, 134, 177, 193, 157, 126, 78, 62, 110, 133, 179],
    [52, 100, 142, 190, 206, 150, 114, 66, 50, 98, 141, 189, 205, 149, 116, 68],
    [4, 36, 163, 238, 246, 217, 90, 18, 2, 34, 161, 237, 245, 219, 92, 20],
    [12, 44, 171, 227, 249, 209, 82, 26, 10, 42, 169, 225, 251, 211, 84, 28],
    [60, 108, 131, 180, 196, 153, 122, 74, 58, 106, 129, 183, 199, 155, 124, 76],
    [203, 147, 117, 69, 53, 101, 137, 185, 201, 145, 120, 72, 56, 104, 139, 187],
    [243, 220, 93, 21, 5, 37, 164, 233, 241, 223, 96, 24, 8, 40, 167, 235],
    [252, 212, 85, 29, 13, 45, 172, 228, 252, 215, 88, 32, 16, 48, 175, 231],
    [192, 156, 125, 77, 61, 109, 132, 178, 194, 159, 128, 80, 64, 112, 135, 176],
    [49, 97, 140, 188, 204, 148, 115, 67, 51, 99, 143, 191, 207, 151, 113, 65],
    [1, 33, 160, 236, 244, 218, 91, 19, 3, 35, 162, 239, 247, 216, 89, 17],
]

MONO_SCREEN_12 = [
    [70, 84, 127, 191, 177, 134, 65, 79, 122, 185, 171, 129],
    [56, 14, 99, 205, 247, 162, 51, 8, 93, 200, 242, 157],
    [42, 28, 113, 219, 233, 148, 37, 23, 108, 214, 228, 143],
    [194, 180, 138, 63, 77, 120, 196, 182, 139, 58, 72, 115],
    [208, 251, 166, 49, 7, 92, 210, 253, 168, 44, 1, 86],
    [223, 237, 152, 35, 21, 106, 224, 239, 154, 30, 15, 100],
    [67, 81, 123, 187, 173, 131, 69, 83, 125, 189, 175, 132],
    [53, 10, 95, 201, 244, 159, 54, 12, 97, 203, 246, 161],
    [38, 24, 109, 216, 230, 145, 40, 26, 111, 217, 231, 146],
    [198, 184, 141, 60, 74, 116, 193, 178, 136, 61, 76, 118],
    [212, 254, 170, 46, 3, 88, 207, 249, 164, 47, 5, 90],
    [226, 240, 155, 31, 17, 102, 221, 235, 150, 33, 19, 104],
]

# Sample points of tone curves 0 and 1: v -> T[v].
_FIRST = list(range(12))
_STEPS = [16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255]
CURVE_POINTS = [
    dict(zip(_FIRST, [0, 35, 44, 51, 57, 61, 66, 69, 73, 76, 78, 81]))
    | dict(zip(_STEPS, [93, 118, 136, 151, 163, 174, 183, 192, 200, 208, 215, 222, 228, 234, 242, 255]))
    | {120: 188, 253: 248, 254: 252},
    dict(zip(_FIRST, [0, 10, 28, 37, 49, 57, 67, 71, 74, 77, 80, 83]))
    | dict(zip(_STEPS, [96, 114, 129, 143, 155, 164, 174, 182, 190, 198, 206, 214, 222, 229, 236, 255]))
    | {120: 178, 253: 243, 254: 250},
]

# Colour screens: (name, width, distinct values, first row).
COLOUR_SCREENS = [
    ("K", 16, 128, [182, 98, 66, 194, 186, 106, 74, 202, 180, 96, 64, 192, 184, 104, 72, 200]),
    ("C", 40, 160, [45, 128, 230, 217, 153, 88, 149, 200, 69, 5, 43, 137, 240, 227, 163, 77, 144,
                    195, 72, 8, 46, 129, 232, 219, 155, 86, 147, 198, 67, 3, 42, 139, 241, 228,
                    165, 78, 145, 196, 70, 6]),
    ("M", 40, 160, [67, 118, 157, 59, 46, 34, 142, 244, 232, 168, 73, 125, 163, 51, 38, 26, 149,
                    251, 238, 174, 69, 120, 158, 58, 45, 32, 141, 243, 230, 166, 75, 126, 165, 53,
                    40, 27, 147, 249, 236, 173]),
    ("Y", 12, 144, [240, 197, 114, 121, 187, 229, 236, 194, 117, 124, 190, 233]),
]

MAX_THRESHOLD = 254
KERNEL_SIGMA = 1.5


def tone_curve(points):
    keys = sorted(points)
    assert keys[0] == 0 and keys[-1] == 255
    curve = [0] * 256
    for lo, hi in zip(keys, keys[1:]):
        a, b = points[lo], points[hi]
        assert a <= b
        for v in range(lo, hi + 1):
            curve[v] = a + (b - a) * (v - lo) // (hi - lo) if hi > lo else a
    for v, t in points.items():
        assert curve[v] == t
    assert all(x <= y for x, y in zip(curve, curve[1:]))
    return curve


def value_set(first_row, distinct):
    """The distinct thresholds: the first row's values plus values filling the
    widest gaps of 0..254, one at a time."""
    chosen = set(first_row)
    assert len(chosen) <= distinct
    while len(chosen) < distinct:
        best, best_gap = None, -1
        for v in range(MAX_THRESHOLD + 1):
            if v in chosen:
                continue
            gap = min(abs(v - c) for c in chosen)
            if gap > best_gap:
                best, best_gap = v, gap
        chosen.add(best)
    return sorted(chosen)


def kernel(width):
    k = [[0.0] * width for _ in range(width)]
    for dy in range(width):
        for dx in range(width):
            ty = min(dy, width - dy)
            tx = min(dx, width - dx)
            k[dy][dx] = math.exp(-(tx * tx + ty * ty) / (2 * KERNEL_SIGMA * KERNEL_SIGMA))
    return k


def colour_screen(width, distinct, first_row):
    assert len(first_row) == width
    cells = width * width
    assert cells % distinct == 0
    repeat = cells // distinct
    values = value_set(first_row, distinct)
    # How often each value still has to be placed beyond the first row.
    remaining = {v: repeat for v in values}
    for v in first_row:
        remaining[v] -= 1
        assert remaining[v] >= 0

    screen = [[None] * width for _ in range(width)]
    screen[0] = list(first_row)
    fixed_by_value = {}
    for c, v in enumerate(first_row):
        fixed_by_value.setdefault(v, []).append((0, c))

    k = kernel(width)
    energy = [[0.0] * width for _ in range(width)]

    def turn_on(r, c):
        for y in range(width):
            ky = k[(y - r) % width]
            row = energy[y]
            for x in range(width):
                row[x] += ky[(x - c) % width]

    for v in values:
        # Cells of the first row with this value are switched on at this level.
        for r, c in fixed_by_value.get(v, []):
            turn_on(r, c)
        for _ in range(remaining[v]):
            best, best_e = None, None
            for y in range(1, width):
                for x in range(width):
                    if screen[y][x] is None and (best_e is None or energy[y][x] < best_e):
                        best, best_e = (y, x), energy[y][x]
            y, x = best
            screen[y][x] = v
            turn_on(y, x)

    flat = [v for row in screen for v in row]
    assert None not in flat
    assert len(set(flat)) == distinct
    assert 0 <= min(flat) and max(flat) <= MAX_THRESHOLD
    assert screen[0] == first_row
    return screen


def transpose(screen):
    return [list(col) for col in zip(*screen)]


def emit_array(out, decl, rows, indent="    "):
    out.append(f"{decl} = {{")
    for row in rows:
        out.append(indent + ", ".join(str(v) for v in row) + ",")
    out.append("};")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "raster",
                                                              "halftone_tables.h")
    curves = [tone_curve(p) for p in CURVE_POINTS] + [list(range(256))] * 6
    screens = {name: colour_screen(w, d, row) for name, w, d, row in COLOUR_SCREENS}

    out = [
        "// Tone curves and threshold screens: generated by tools/gen_halftone_tables.py.",
        "// Do not edit; change the generator and run it again.",
        "#pragma once",
        "",
        '#include "platform/bytes.h"',
        "",
        "namespace drvfb {",
        "",
        "// TONE_CURVES[m][v]: curve m applied to the value v. Curves 2..7 are the identity.",
        "inline constexpr u8 TONE_CURVES[8][256] = {",
    ]
    for curve in curves:
        out.append("    {")
        for i in range(0, 256, 16):
            out.append("        " + ", ".join(str(v) for v in curve[i:i + 16]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("// Threshold screens, row by row: entry [r][c] at [r * width + c].")
    emit_array(out, "inline constexpr u8 MONO_SCREEN_16[16 * 16]", MONO_SCREEN_16)
    out.append("")
    emit_array(out, "inline constexpr u8 MONO_SCREEN_12[12 * 12]", MONO_SCREEN_12)
    out.append("")
    out.append("// Colour screens per plane; set 0 below 1200 dpi, set 1 (set 0 transposed) at 1200.")
    for name, width, _, _ in COLOUR_SCREENS:
        out.append(f"inline constexpr u8 COLOUR_SCREEN_{name}[2][{width} * {width}] = {{")
        for screen in (screens[name], transpose(screens[name])):
            out.append("    {")
            for row in screen:
                out.append("        " + ", ".join(str(v) for v in row) + ",")
            out.append("    },")
        out.append("};")
        out.append("")
    out.append("}  // namespace drvfb")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
