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
constexpr u32 COLOUR_NULL_BRUSH = 0x86000000;

void SetBrush(JobState& job, u32 colourWord);
void SetRop(JobState& job, u8 code, u32 colourWord);
void ReleaseCombinedBrush(JobState& job);

RowKind RopKind(u8 code);
u8 InkPolarity(u8 code);
RowHandler HandlerFor(RowKind kind);

void RowDestOnly(BlitJob& job);
void RowSourceDest(BlitJob& job);
void RowPatternDest(BlitJob& job);
void RowPatternSourceDest(BlitJob& job);

// Every result bit is bit (4P + 2S + D) of inkRop.
u32 CombineRop(u8 inkRop, u32 s, u32 p, u32 d);

extern const u8 NULL_BRUSH_ROP[256];
extern const u8 HATCH_PATTERNS[6][1152];
extern const u8 BLANK_PATTERN[1152];

}  // namespace drvfb
