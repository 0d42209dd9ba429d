// The drawing and colour state of a job, its glyph, pattern and grey-level
// caches, and the view of a job that the drawing code works on.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct BlitJob;
struct FrameBuffer;
using RowHandler = void (*)(BlitJob& job);

constexpr u32 GLYPH_SLOTS = 4096;
constexpr u32 PATTERN_SLOTS = 256;
constexpr u32 GREY_LEVELS = 256;

// Interpreter drawing state saved between passes of one logical page.
struct DrawingState {
    u16 curY;        // current line
    u16 curX;        // current column
    u16 spanEndX;    // right end (exclusive) of spans
    u16 barHeight;   // lines of bars
    u16 lastGlyph;   // slot drawn last
    u32 colourWord;  // current colour word
};

// Colour and raster-operation state (raster/colour_state.cpp) and the
// drawing state kept between passes (raster/interpreter.cpp).
struct ColourState {
    DrawingState saved;    // drawing state at the end of the last pass
    u8 penStyle;
    u16 dashPhase;
    u8 rasterOp;           // as received
    u8 inkRop;             // simplified, ink polarity
    RowHandler rowHandler;
    u16 monoPenMask;
    const u8* planeBrush[4];
    const u8* specialBrush;
    u8* combinedBrush;     // owned: made by monochrome hatch / null-brush colours
};

// Glyph slots (raster/blit.cpp), pattern slots (raster/scan_lines.cpp) and
// grey-level patterns (built by the job configuration).
struct Caches {
    u8* glyphSlots[GLYPH_SLOTS];
    u32 glyphBytes;        // bytes of the glyph blocks held (raster/blit.cpp)
    u8* patternSlots[PATTERN_SLOTS];
    u8* greyPatterns[GREY_LEVELS];
};

// The job's settings that decide how things are drawn, as they stand when
// the drawing is done.
struct RasterSettings {
    u16 monochrome;      // non-zero: plane K only
    u16 halftoneSelect;  // screen and tone curve selector
    u16 resolution;      // colour screens: set 1 at 1200 dpi
};

// Everything the interpreter and the drawing code may touch of a job.
struct RasterContext {
    FrameBuffer& frame;
    ColourState& colour;
    Caches& caches;
    RasterSettings settings;
};

}  // namespace drvfb
