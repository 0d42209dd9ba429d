// Colour and raster-operation state: SetBrush, SetRop and the brush tables.
#include "raster/colour_state.h"

#include "platform/platform.h"
#include "raster/frame_buffer.h"
#include "raster/halftone.h"

namespace drvfb {

// Replacement codes for the null brush, row = high hexadecimal digit.
constexpr u8 NULL_BRUSH_ROP[256] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xAA,
    0x11, 0x11, 0x22, 0x11, 0x44, 0x11, 0xEE, 0x77, 0x88, 0x11, 0xEE, 0xBB, 0xEE, 0xDD, 0xEE, 0x11,
    0x22, 0x11, 0x22, 0x22, 0x44, 0xDD, 0x22, 0x77, 0x88, 0xDD, 0x22, 0xBB, 0x22, 0xDD, 0xEE, 0x22,
    0x33, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x33,
    0x44, 0x11, 0x22, 0x44, 0x44, 0x44, 0x44, 0x77, 0x88, 0xBB, 0x44, 0xBB, 0x44, 0xDD, 0xEE, 0x44,
    0x55, 0x11, 0x22, 0x55, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x55,
    0x66, 0x11, 0x22, 0x66, 0x44, 0x66, 0x66, 0x77, 0x88, 0x99, 0x66, 0xBB, 0x66, 0xDD, 0xEE, 0x66,
    0x77, 0x11, 0x22, 0x77, 0x44, 0x77, 0x77, 0x77, 0x88, 0x77, 0x77, 0xBB, 0x77, 0xDD, 0xEE, 0x77,
    0x88, 0x11, 0x22, 0x88, 0x44, 0x77, 0x88, 0x77, 0x88, 0x88, 0x88, 0xBB, 0x88, 0xDD, 0xEE, 0x88,
    0x99, 0x11, 0x22, 0x99, 0x44, 0x99, 0x66, 0x77, 0x88, 0x99, 0x99, 0xBB, 0x99, 0xDD, 0xEE, 0x99,
    0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xAA, 0xDD, 0xEE, 0xAA,
    0xBB, 0x11, 0x22, 0xBB, 0x44, 0xBB, 0x44, 0x77, 0x88, 0xBB, 0xBB, 0xBB, 0xBB, 0xDD, 0xEE, 0xBB,
    0xCC, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xCC, 0xBB, 0xCC, 0xDD, 0xEE, 0xCC,
    0xDD, 0x11, 0x22, 0xDD, 0x44, 0xDD, 0x22, 0x77, 0x88, 0xDD, 0xDD, 0xBB, 0xDD, 0xDD, 0xEE, 0xDD,
    0xEE, 0x11, 0x22, 0x11, 0x44, 0x11, 0xEE, 0x77, 0x88, 0xEE, 0xEE, 0xBB, 0xEE, 0xDD, 0xEE, 0xEE,
    0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
};

namespace {

// Holds for every entry because RopUsesPattern compares the two hexadecimal digits of a code:
// equal digits, as in 0x22, mean the result is the same for P = 0 and P = 1.
constexpr bool NullBrushTableHolds() {
    for (u32 c = 0; c < 256; ++c) {
        const u8 entry = NULL_BRUSH_ROP[c];
        if (RopUsesPattern(entry)) return false;          // every entry ignores the brush
        if (!RopUsesPattern(u8(c)) && entry != c) return false;  // brush-free codes map to themselves
    }
    return true;
}
static_assert(NullBrushTableHolds(), "null-brush codes depend on S and D only");

struct PatternSet {
    u8 bytes[6][BRUSH_BYTES];
};

// C++ % keeps the sign of the dividend, and the diagonal hatches pass negative values: -10 gives
// -10, then 22, then 22.
constexpr u32 Mod32(int v) { return u32(((v % 32) + 32) % 32); }

// Row r, column c. Styles 2 and 3 are diagonals 12 columns wide that move one column right or left
// per row: style 2 covers columns 10 to 21 in row 0 and 11 to 22 in row 1. Style 4 joins the two
// bars, and the default joins both diagonals at 7 columns wide.
constexpr bool HatchPixel(u32 style, int r, int c) {
    switch (style) {
    case 0: return Mod32(r) >= 12 && Mod32(r) <= 19;
    case 1: return Mod32(c) >= 12 && Mod32(c) <= 19;
    case 2: return Mod32(c - 10 - r) < 12;
    case 3: return Mod32(c - 20 + r) < 12;
    case 4: return HatchPixel(0, r, c) || HatchPixel(1, r, c);
    default: return Mod32(c - 2 - r) < 7 || Mod32(c - 23 + r) < 7;
    }
}

constexpr PatternSet MakeHatchPatterns() {
    PatternSet set{};
    for (u32 style = 0; style < 6; ++style)
        for (int r = 0; r < int(BRUSH_SIZE); ++r)
            for (int c = 0; c < int(BRUSH_SIZE); ++c)
                if (HatchPixel(style, r, c))
                    set.bytes[style][r * BRUSH_LINE_BYTES + c / 8] |= u8(0x80 >> (c % 8));
    return set;
}

constexpr PatternSet HATCH_SET = MakeHatchPatterns();

// A period of 32 in both directions: every brush line repeats its first word,
// and line r + 32 equals line r.
constexpr bool HatchesRepeatEvery32() {
    for (const auto& pattern : HATCH_SET.bytes)
        for (u32 i = 0; i < BRUSH_BYTES; ++i) {
            const u32 r = i / BRUSH_LINE_BYTES, b = i % BRUSH_LINE_BYTES;
            if (pattern[i] != pattern[r * BRUSH_LINE_BYTES + b % 4]) return false;
            if (pattern[i] != pattern[(r % 32) * BRUSH_LINE_BYTES + b]) return false;
        }
    return true;
}
static_assert(HatchesRepeatEvery32());
static_assert(HATCH_SET.bytes[0][12 * BRUSH_LINE_BYTES] == 0xFF && HATCH_SET.bytes[0][11 * BRUSH_LINE_BYTES] == 0);
static_assert(HATCH_SET.bytes[1][1] == 0x0F && HATCH_SET.bytes[1][2] == 0xF0);

constexpr bool InRange(u32 c, u32 low, u32 high) { return c >= low && c <= high; }

// The upper bound also keeps c & 0xF within the six hatch patterns.
bool IsHatch(u32 c) { return InRange(c, 0x85000000, 0x85000005); }
bool IsPatternSlot(u32 c) { return InRange(c, 0x91000000, 0x910000FE); }
// The level is in bits 16 to 23. The low 16 bits are ignored, except that at level 255 they must
// be zero to stay in range.
bool IsGrey(u32 c) { return InRange(c, 0x81000000, 0x81FF0000); }
bool IsRgb(u32 c) { return InRange(c, 0x87000000, 0x87FFFFFF); }

const u8* GreyPattern(const Caches& caches, u32 level) { return caches.greyPatterns[level & 0xFF]; }

// Monochrome hatch or null brush: a new block holding the pattern restricted
// to the current K brush (no K brush restricts it to nothing).
void CombineWithKBrush(ColourState& colour, const u8* pattern) {
    u8* block = static_cast<u8*>(PlatformAlloc(BRUSH_BYTES));
    const u8* current = colour.planeBrush[PLANE_K];
    if (block && current)
        for (u32 i = 0; i < BRUSH_BYTES; ++i) block[i] = u8(pattern[i] & current[i]);
    // The old block may be the K brush just combined, so it goes only now.
    PlatformFree(colour.combinedBrush);
    colour.combinedBrush = block;
    // combinedBrush owns the block and the K brush only borrows it. If the allocation failed both
    // become null, so neither is left on the freed block.
    colour.planeBrush[PLANE_K] = block;
}

void SetMonoBrush(ColourState& colour, const Caches& caches, const RasterSettings& settings, u32 c) {
    if (IsHatch(c)) {
        // Hatches build on the brush in force, so the order of colour words matters: a grey
        // followed by a hatch gives that grey inside the hatch lines only.
        CombineWithKBrush(colour, HATCH_PATTERNS[c & 0xF]);
    } else if (c == DRVFB_COLOUR_NULL_BRUSH) {
        CombineWithKBrush(colour, BLANK_PATTERN);
    } else if (IsPatternSlot(c)) {
        colour.planeBrush[PLANE_K] = caches.patternSlots[c & 0xFF];
    } else if (IsGrey(c)) {
        const u8* curve = ToneCurve(settings);
        const u32 level = (c >> 16) & 0xFF;
        // The tone curve, if there is one, is applied before the level is inverted. Without a
        // curve, 0x81400000 has level 64 and takes pattern 191.
        colour.planeBrush[PLANE_K] = GreyPattern(caches, 255 - (curve ? curve[level] : level));
    }
    // Reached for unrecognised words too: K then keeps its brush while the others are cleared.
    colour.planeBrush[PLANE_C] = colour.planeBrush[PLANE_M] = colour.planeBrush[PLANE_Y] = nullptr;
    colour.specialBrush = nullptr;
}

// What is left non-null here steers BlitRect: a K brush gives a K pass with blank C, M and Y
// passes, a special brush a K pass alone, and otherwise C, M and Y get their own brushes. All five
// pointers are therefore set together, or none for an unrecognised word.
void SetColourBrush(ColourState& colour, const Caches& caches, u32 c) {
    const u8* k = nullptr;
    const u8* cmy[3] = {};
    const u8* special = nullptr;
    if (IsHatch(c)) {
        special = HATCH_PATTERNS[c & 0xF];
    } else if (IsPatternSlot(c)) {
        special = caches.patternSlots[c & 0xFF];
    } else if (IsGrey(c)) {
        k = GreyPattern(caches, 255 - ((c >> 16) & 0xFF));
    } else if (IsRgb(c)) {
        // Bits 0 to 7 set C, 8 to 15 M and 16 to 23 Y, each inverted: 0x87FF8000 gives C pattern
        // 255, M 127 and Y 0.
        for (u32 i = 0; i < 3; ++i) cmy[i] = GreyPattern(caches, 255 - ((c >> (8 * i)) & 0xFF));
    } else if (c == DRVFB_COLOUR_NULL_BRUSH) {
        special = BLANK_PATTERN;
    } else {
        return;
    }
    colour.planeBrush[PLANE_K] = k;
    colour.planeBrush[PLANE_C] = cmy[0];
    colour.planeBrush[PLANE_M] = cmy[1];
    colour.planeBrush[PLANE_Y] = cmy[2];
    colour.specialBrush = special;
}

}  // namespace

const u8 (&HATCH_PATTERNS)[6][BRUSH_BYTES] = HATCH_SET.bytes;
// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this file.
constexpr u8 BLANK_PATTERN[BRUSH_BYTES] = {};

void SetBrush(ColourState& colour, const Caches& caches, const RasterSettings& settings, u32 colourWord) {
    if (settings.monochrome)
        SetMonoBrush(colour, caches, settings, colourWord);
    else
        SetColourBrush(colour, caches, colourWord);
}

// The high digit of a code holds the results for P = 1 and the low digit those for P = 0. White
// keeps the high digit and black the low one, copied into both halves: 0xB8 becomes 0xBB for white
// and 0x88 for black.
u8 SimplifyRop(u8 code, u32 colourWord) {
    if (colourWord == DRVFB_COLOUR_WHITE || colourWord == DRVFB_COLOUR_RGB_WHITE)
        return u8((code & 0xF0) | ((code & 0xF0) >> 4));
    if (colourWord == DRVFB_COLOUR_BLACK || colourWord == DRVFB_COLOUR_RGB_BLACK)
        return u8((code & 0x0F) | ((code & 0x0F) << 4));
    if (colourWord == DRVFB_COLOUR_NULL_BRUSH) return NULL_BRUSH_ROP[code];
    return code;
}

// The handler can be chosen before the polarity change, since inverting operands does not alter
// which of them matter. Code 0xF0 with black simplifies to 0x00, giving ink code 0xFF and the
// destination-only handler. The result depends on the colour word, so a new word needs this call
// as well as SetBrush.
void SetRop(ColourState& colour, u8 code, u32 colourWord) {
    colour.rasterOp = code;
    colour.monoPenMask = 0xFFFF;
    const u8 simple = SimplifyRop(code, colourWord);
    colour.inkRop = InkPolarity(simple);
    colour.rowHandler = HandlerFor(RopKind(simple));
}

void ReleaseCombinedBrush(ColourState& colour) {
    if (!colour.combinedBrush) return;
    // A K brush borrowed from the caches stays in place; only one pointing at the block about to
    // be freed is cleared.
    if (colour.planeBrush[PLANE_K] == colour.combinedBrush) colour.planeBrush[PLANE_K] = nullptr;
    PlatformFree(colour.combinedBrush);
    colour.combinedBrush = nullptr;
}

}  // namespace drvfb
