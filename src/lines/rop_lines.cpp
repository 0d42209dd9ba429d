// Raster-operation lines: the decision table, dash styles and the two dot
// families (steep: a pixel and its right neighbour decided together;
// shallow: a pixel and the one below, each by itself).
#include "lines/line_drawing.h"
#include "lines/line_paint.h"

namespace drvfb {
namespace {

using enum LineOp;

// Cells: solid empty, solid inked, styled empty, styled inked.
struct LineRopRow {
    u8 rasterOp;
    LineOp cells[4];
};

// Cells are picked by LineDecision, and the static_assert below checks the rows at build time, so
// a new or moved row must still pass LineRopsWellFormed.
constexpr LineRopRow LINE_ROPS[] = {
    {0x00, {PLAIN, PLAIN, HALFTONE, HALFTONE}},
    {0x05, {NOT_MERGE, NOT_MERGE, NOT_MERGE, NOT_MERGE}},
    {0x0A, {NOTHING, CLEAR, NOTHING, CLEAR}},
    {0x0F, {PLAIN, CLEAR, HALFTONE, CLEAR}},
    {0x50, {MASK_NOT_DEST, MASK_NOT_DEST, MASK_NOT_DEST, MASK_NOT_DEST}},
    {0x55, {NOT_DEST, NOT_DEST, NOT_DEST, NOT_DEST}},
    {0x5A, {NOTHING, INVERT, NOTHING, INVERT}},
    {0x5F, {PLAIN, NOT_MASK, NOT_MASK, NOT_MASK}},
    {0xA0, {CLEAR, NOTHING, CLEAR, NOTHING}},
    {0xA5, {INVERT, NOTHING, INVERT, NOTHING}},
    {0xAA, {NOTHING, NOTHING, NOTHING, NOTHING}},
    {0xAF, {PLAIN, NOTHING, SET, NOTHING}},
    {0xF0, {CLEAR, PLAIN, CLEAR, HALFTONE}},
    {0xF5, {MERGE_NOT_DEST, PLAIN, MERGE_NOT_DEST, MERGE_NOT_DEST}},
    {0xFA, {NOTHING, PLAIN, NOTHING, SET}},
    {0xFF, {CLEAR, CLEAR, CLEAR, CLEAR}},
};
// Stands in for every code the table lacks. Only its cells are read; its rasterOp of 0 is never
// compared.
constexpr LineRopRow OTHER_LINE_ROP = {0, {PLAIN, PLAIN, HALFTONE, HALFTONE}};

// The table lists the sixteen codes that depend on the pen and the plane
// alone, in order; a styled line never takes the plain path.
constexpr bool LineRopsWellFormed() {
    u32 previous = 0;
    for (u32 i = 0; i < sizeof LINE_ROPS / sizeof LINE_ROPS[0]; ++i) {
        const LineRopRow& row = LINE_ROPS[i];
        // A nibble divisible by 5 is 0, 5, A or F, so just sixteen codes pass. With the strict
        // rise and the count of 16 below, each must appear exactly once.
        if ((row.rasterOp >> 4) % 5 != 0 || (row.rasterOp & 0xF) % 5 != 0) return false;
        // The first row is exempt because its code 0x00 is not above the starting value of
        // `previous`.
        if (i > 0 && row.rasterOp <= previous) return false;
        previous = row.rasterOp;
        if (row.cells[2] == PLAIN || row.cells[3] == PLAIN) return false;
    }
    return sizeof LINE_ROPS / sizeof LINE_ROPS[0] == 16;
}
static_assert(LineRopsWellFormed());

// The operation with the pen's mask (all ones when inked) folded in.
DotRule RuleFor(LineOp op, bool inked) {
    // PLAIN and NOTHING return from RopLine before this point. With a mask of all ones or all
    // zeros, each pen-dependent operation shrinks to one without a pen: NOT_MERGE, ~(pen | dest),
    // is 0 when inked and ~dest when empty.
    switch (op) {
    case SET: return DotRule::SET;
    case INVERT: return DotRule::INVERT;
    case HALFTONE: return DotRule::HALFTONE;
    case NOT_MERGE: return inked ? DotRule::CLEAR : DotRule::NOT_DEST;
    case MASK_NOT_DEST: return inked ? DotRule::NOT_DEST : DotRule::CLEAR;
    case MERGE_NOT_DEST: return inked ? DotRule::SET : DotRule::NOT_DEST;
    case NOT_DEST: return DotRule::NOT_DEST;
    case NOT_MASK: return inked ? DotRule::NOT_DEST : DotRule::SET;
    default: return DotRule::CLEAR;
    }
}

bool PenInked(const RasterContext& raster, u8 level) {
    return raster.settings.monochrome ? raster.colour.monoPenMask != 0 : level != 0;
}

// Returns 0 when the line is left to the plain path, 1 when there is nothing to paint, and 2 when
// it was painted here.
u16 RopLine(RasterContext& raster, LineRuns& line, u8 plane, u8 level, DotShape shape) {
    ColourState& colour = raster.colour;
    const u8 style = EffectivePenStyle(colour.penStyle);
    const u16 period = DASH_STYLES[style].period;
    // The phase is brought below the period even if the line then returns early; a period of 0
    // must skip the division.
    if (period) colour.dashPhase = u16(colour.dashPhase % period);
    if (style == PEN_STYLE_NOTHING) return 1;
    const bool inked = PenInked(raster, level);
    const LineOp op = LineDecision(colour.rasterOp, style != 0, inked);
    if (op == PLAIN) return 0;
    if (op == NOTHING) return 1;
    // Must precede AdvanceDashPhase, which reads the pixel count stored here. PaintSpine still
    // gets the phase from before the advance.
    LineLength(line);
    PaintSpine(raster, plane, line, shape, RuleFor(op, inked), level, style, colour.dashPhase);
    AdvanceDashPhase(colour, line);
    return 2;
}

}  // namespace

LineOp LineDecision(u8 rasterOp, bool styled, bool inked) {
    const LineRopRow* row = &OTHER_LINE_ROP;
    for (const LineRopRow& r : LINE_ROPS)
        if (r.rasterOp == rasterOp) row = &r;
    // Styled and inked gives 2 + 1 = 3, so 0x5A yields INVERT; styled and empty gives 2, NOTHING.
    return row->cells[(styled ? 2 : 0) + (inked ? 1 : 0)];
}

// True exactly when RopLine would return nonzero, but without touching the line or the dash phase.
bool LineNeedsRop(const RasterContext& raster, u8 level) {
    const u8 style = EffectivePenStyle(raster.colour.penStyle);
    if (style == PEN_STYLE_NOTHING) return true;
    return LineDecision(raster.colour.rasterOp, style != 0, PenInked(raster, level)) != PLAIN;
}

u16 RopLineSteep(RasterContext& raster, LineRuns& line, u8 plane, u8 level) {
    return RopLine(raster, line, plane, level, DotShape::RIGHT);
}

u16 RopLineShallow(RasterContext& raster, LineRuns& line, u8 plane, u8 level) {
    return RopLine(raster, line, plane, level, DotShape::BELOW);
}

s32 LineLength(LineRuns& line) {
    line.lineLength = SpinePixels(line);
    return line.lineLength;
}

void AdvanceDashPhase(ColourState& colour, const LineRuns& line) {
    const u16 period = DASH_STYLES[EffectivePenStyle(colour.penStyle)].period;
    // The sum is taken in 32 bits so that it cannot wrap at 16 before the remainder. With a period
    // of 10, phase 7 and 25 pixels, the next phase is 32 % 10 = 2.
    if (period) colour.dashPhase = u16((u32(colour.dashPhase) + u32(line.lineLength)) % period);
}

}  // namespace drvfb
