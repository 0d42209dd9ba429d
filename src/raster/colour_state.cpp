// Colour and raster-operation state. (stub)
#include "raster/colour_state.h"

#include "driver/job_state.h"

namespace drvfb {

const u8 NULL_BRUSH_ROP[256] = {};
const u8 HATCH_PATTERNS[6][1152] = {};
const u8 BLANK_PATTERN[1152] = {};

void SetBrush(JobState&, u32) {}
void SetRop(JobState&, u8, u32) {}
void ReleaseCombinedBrush(JobState&) {}
RowKind RopKind(u8) { return RowKind::DEST_ONLY; }
u8 InkPolarity(u8 code) { return code; }
RowHandler HandlerFor(RowKind) { return RowDestOnly; }
void RowDestOnly(BlitJob&) {}
void RowSourceDest(BlitJob&) {}
void RowPatternDest(BlitJob&) {}
void RowPatternSourceDest(BlitJob&) {}
u32 CombineRop(u8, u32, u32, u32) { return 0; }

}  // namespace drvfb
