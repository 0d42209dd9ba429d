// Colour and raster-operation state: brushes per plane from the colour word,
// the ROP3 code simplified for solid colours and turned to ink polarity, and
// the row handler chosen for it.
#pragma once

#include "platform/bytes.h"
#include "raster/blit.h"

namespace drvfb {

struct JobState;

enum class RowKind : u8 { DEST_ONLY, SOURCE_DEST, PATTERN_DEST, PATTERN_SOURCE_DEST };

constexpr u32 COLOUR_BLACK = 0x81000000;
constexpr u32 COLOUR_WHITE = 0x81FF0000;
constexpr u32 COLOUR_RGB_BLACK = 0x87000000;
constexpr u32 COLOUR_RGB_WHITE = 0x87FFFFFF;
constexpr u32 COLOUR_NULL_BRUSH = 0x86000000;

void SetBrush(JobState& job, u32 colourWord);
void SetRop(JobState& job, u8 code, u32 colourWord);
void ReleaseCombinedBrush(JobState& job);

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
