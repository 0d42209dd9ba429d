// Colour and raster-operation state: brushes per plane from the colour word,
// the ROP3 code simplified for solid colours and turned to ink polarity, and
// the row handler chosen for it.
#pragma once

#include "drvfb/commands.h"
#include "platform/bytes.h"
#include "raster/blit.h"

namespace drvfb {

enum class RowKind : u8 { DEST_ONLY, SOURCE_DEST, PATTERN_DEST, PATTERN_SOURCE_DEST };

// Brushes per plane for a colour word (the colour-word forms are in
// drvfb/commands.h).
void SetBrush(ColourState& colour, const Caches& caches, const RasterSettings& settings, u32 colourWord);
void SetRop(ColourState& colour, u8 code, u32 colourWord);
void ReleaseCombinedBrush(ColourState& colour);

// Bit index of a code is 4P + 2S + D.
constexpr bool RopUsesPattern(u8 code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }
constexpr bool RopUsesSource(u8 code) { return ((code >> 2) & 0x33) != (code & 0x33); }

constexpr RowKind RopKind(u8 code) {
    const bool p = RopUsesPattern(code), s = RopUsesSource(code);
    return p ? (s ? RowKind::PATTERN_SOURCE_DEST : RowKind::PATTERN_DEST)
             : (s ? RowKind::SOURCE_DEST : RowKind::DEST_ONLY);
}

// All three operands and the result inverted: bit i = NOT bit (7 - i).
constexpr u8 InkPolarity(u8 code) {
    u8 out = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (!((code >> (7 - i)) & 1)) out = u8(out | (1u << i));
    return out;
}
static_assert(InkPolarity(0x88) == 0xEE && InkPolarity(0xF0) == 0xF0 && InkPolarity(0x00) == 0xFF &&
              InkPolarity(0xCC) == 0xCC);

// The code with the brush operand fixed for solid black and white colours
// and replaced for the null brush, in the host's polarity.
u8 SimplifyRop(u8 code, u32 colourWord);

RowHandler HandlerFor(RowKind kind);

void RowDestOnly(BlitJob& job);
void RowSourceDest(BlitJob& job);
void RowPatternDest(BlitJob& job);
void RowPatternSourceDest(BlitJob& job);

// Every result bit is bit (4P + 2S + D) of inkRop.
u32 CombineRop(u8 inkRop, u32 s, u32 p, u32 d);

extern const u8 NULL_BRUSH_ROP[256];
extern const u8 (&HATCH_PATTERNS)[6][BRUSH_BYTES];
extern const u8 BLANK_PATTERN[BRUSH_BYTES];

}  // namespace drvfb
