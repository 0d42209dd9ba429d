// Painting a line's dots along its spine, for the plain plot and the
// raster-operation routines.
#pragma once

#include "lines/line_drawing.h"
#include "lines/line_runs.h"

namespace drvfb {

// Where the second pixel of a dot lies.
enum class DotShape : u8 {
    RIGHT,  // (x + 1, y): steep lines; the two pixels are decided together
    BELOW,  // (x, y + 1): each pixel decided by itself
    ABOVE,  // (x, y - 1): each pixel decided by itself
};

// What a dot becomes, the pen already folded in.
enum class DotRule : u8 {
    SET,
    CLEAR,
    INVERT,    // each pixel inverted
    NOT_DEST,  // not D; a RIGHT dot turns fully set when that gives ink in either pixel, else clear
    HALFTONE,  // set where the pen's halftone inks the spine pixel, else clear
};

// Paints the dots of the whole spine into one plane (dashed when `style`
// has a period, starting at pattern position `phase`). Rows are committed
// first; nothing is drawn when a chunk cannot be had.
void PaintSpine(RasterContext& raster, u8 plane, const LineRuns& line, DotShape shape, DotRule rule,
                u8 level, u8 style, u16 phase);

}  // namespace drvfb
