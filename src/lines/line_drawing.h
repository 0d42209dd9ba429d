// Pen lines of the line commands: two pixels wide, in every plane, under the
// raster operation and the pen style of the colour state.
//
// A line is set up once as runs (lines/line_runs.h) and then drawn plane by
// plane by one of three paths: a raster-operation routine with dashes (steep
// or shallow family), a pattern fill through the current row handler for
// horizontal and vertical lines, or the plain halftoned plot.
//
// Every pixel is clipped to the plane: columns 0 .. bytesPerLine * 8 - 1 and
// the lines the plane reserves (whole chunks, so a few lines below the page
// may be drawn). A line is walked only where its dots meet the plane, so a
// line that reaches far beyond the page costs no more than its part on it.
#pragma once

#include "lines/line_runs.h"
#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

struct PageGeometry;

struct LineEnds {
    u16 x1, y1, x2, y2;  // frame-buffer pixels, origin already added
};

// Draws the line into every plane (plane K only in monochrome jobs) and
// advances the dash phase once.
void DrawLine(RasterContext& raster, const LineEnds& line, u32 colourWord);

// Ink level per plane (K, C, M, Y), 0 none .. 255 full. Monochrome: K =
// 255 - T[bits 16-23]. Colour: a grey word 0x81LL0000 gives K = LL; any other
// word gives C, M, Y = 255 minus bits 16-23, 8-15, 0-7.
struct LineInks {
    u8 level[4];
};
LineInks LineInkLevels(const RasterSettings& settings, u32 colourWord);

// Reads the commands' 16-bit end points. A value reads as a signed 16-bit
// number (65535 is one pixel left of or above the page), except that on a
// page wider or taller than 32768 pixels the values inside the page are
// positions on it.
s32 LineCoordinate(u16 value, u32 extent);

// The end points as a line record: a vertical line ordered top down, then
// ClampLineEnd.
LineRuns OrderLine(const LineEnds& ends, const PageGeometry& geometry);

// Exchanges the end points so that x1 <= x2, then clamps the end point x2/y2:
// a shallow line that climbs to row 0 ends on row 1, one that descends below
// the page ends on its last line; a steep line ending right of the page ends
// on its last column.
void ClampLineEnd(LineRuns& line, const PageGeometry& geometry);

// Pen styles: segments alternately drawn and skipped, starting with a drawn
// one; a period of 0 means the pattern never repeats within a line. Styles
// above 7 are drawn as style 0.
struct DashStyle {
    u32 segments[6];
    u8 segmentCount;
    u16 period;
};
constexpr u8 PEN_STYLE_COUNT = 8;
constexpr u8 PEN_STYLE_NOTHING = 5;
inline constexpr DashStyle DASH_STYLES[PEN_STYLE_COUNT] = {
    {{16777215, 0}, 2, 0},
    {{40, 16}, 2, 56},
    {{8, 8}, 2, 16},
    {{28, 15, 8, 15}, 4, 66},
    {{28, 15, 8, 8, 8, 15}, 6, 82},
    {{0, 16777215}, 2, 0},
    {{16777215, 0}, 2, 0},
    {{16777215, 0}, 2, 0},
};
inline u8 EffectivePenStyle(u8 penStyle) { return penStyle < PEN_STYLE_COUNT ? penStyle : 0; }

// What a raster operation does to a plane's line (the pen inked or empty,
// solid or styled).
enum class LineOp : u8 {
    PLAIN,           // the plain path: pattern fill or halftoned plot, no dashes
    NOTHING,         // the plane is left alone
    SET,
    CLEAR,
    INVERT,          // each pixel inverted
    NOT_MERGE,       // not (D or P)
    MASK_NOT_DEST,   // (not D) and P
    MERGE_NOT_DEST,  // (not D) or P
    NOT_DEST,        // (not D) or P with P = 0
    NOT_MASK,        // not (D and P)
    HALFTONE,        // the halftoned pen, with dashes
};
LineOp LineDecision(u8 rasterOp, bool styled, bool inked);

// True when the plane's line goes to a raster-operation routine (an
// operation of its own, or nothing to draw).
bool LineNeedsRop(const RasterContext& raster, u8 level);

// Draws one plane of the line (a fresh copy of its set-up). Returns what the
// raster-operation routine returned (1 nothing, 2 drawn), or 0 for the plain
// path.
u16 DrawLinePlane(RasterContext& raster, LineRuns line, u8 plane, u8 level);

// The plain halftoned plot of a line that is neither horizontal nor vertical.
void PlotLineRuns(RasterContext& raster, const LineRuns& line, u8 plane, u8 level);

// 1 when a pixel of that ink level at (x, y) is inked: the tone curve of
// halftoneSelect against MONO_SCREEN_12 (halftoneSelect 1) or MONO_SCREEN_16
// read transposed, at row x, column y.
u16 HalftonePixel(const RasterSettings& settings, s32 x, s32 y, u8 level);

// Raster-operation routines: 0 not handled (plain path), 1 nothing to draw,
// 2 drawn. They reduce the dash phase to its period, and after drawing
// advance it by the line's pixel count.
u16 RopLineSteep(RasterContext& raster, LineRuns& line, u8 plane, u8 level);
u16 RopLineShallow(RasterContext& raster, LineRuns& line, u8 plane, u8 level);

// Stores the spine's pixel count in lineLength and returns it.
s32 LineLength(LineRuns& line);
// dashPhase = (dashPhase + lineLength) mod the style's period, when it has one.
void AdvanceDashPhase(ColourState& colour, const LineRuns& line);

}  // namespace drvfb
