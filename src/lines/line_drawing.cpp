// Pen lines: ink levels, ordering and clamping, the per-plane path choice,
// the pattern-filled rules and the plain halftoned plot.
#include "lines/line_drawing.h"

#include "lines/line_paint.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/halftone.h"

namespace drvfb {
namespace {

// The mask leaves bits 16-23 out of the comparison, as they carry the level. 0x81400000 passes and
// gives K = 64; 0x81400001 fails on its last bit and is read as a colour, C = 191, M = 255, Y =
// 254.
constexpr u32 GREY_WORD_MASK = 0xFF00FFFFu;
constexpr u32 GREY_WORD = 0x81000000u;
constexpr s32 BLIT_LIMIT = 0xFFFF;  // blit jobs hold 16-bit lines and columns

void Swap(s32& a, s32& b) {
    const s32 t = a;
    a = b;
    b = t;
}

s32 PlaneRows(const PageGeometry& g) { return s32(g.chunkCount) * g.chunkLines; }

// The brush of a pattern-filled rule in one plane: the K brush or the special
// brush for every plane when there is one, else the plane's own, and the
// blank grey pattern for K.
const u8* RuleBrush(const RasterContext& raster, u8 plane) {
    const ColourState& colour = raster.colour;
    if (colour.planeBrush[PLANE_K]) return colour.planeBrush[PLANE_K];
    if (colour.specialBrush) return colour.specialBrush;
    if (plane != PLANE_K) return colour.planeBrush[plane];
    const u8* blank = raster.caches.greyPatterns[0];
    return blank ? blank : BLANK_PATTERN;
}

// Columns [left, right) of lines top .. bottom through the current row
// handler, clipped to the plane.
void FillRule(RasterContext& raster, u8 plane, s32 left, s32 right, s32 top, s32 bottom) {
    FrameBuffer& frame = raster.frame;
    const PageGeometry& g = frame.geometry;
    const ColourState& colour = raster.colour;
    if (!colour.rowHandler || plane >= frame.planeCount || plane >= 4 || !frame.planes[plane].base) return;
    s32 width = s32(g.bytesPerLine) * 8, rows = PlaneRows(g);
    // Limits the clip box before any narrowing: the job's fields are 16 bits, and a plane of 9000
    // bytes a line has 72000 columns, which would wrap.
    if (width > BLIT_LIMIT) width = BLIT_LIMIT;
    if (rows > BLIT_LIMIT) rows = BLIT_LIMIT;
    if (left < 0) left = 0;
    if (right > width) right = width;
    if (top < 0) top = 0;
    if (bottom > rows - 1) bottom = rows - 1;
    if (left >= right || top > bottom) return;
    for (s32 k = top / g.chunkLines; k <= bottom / g.chunkLines; ++k)
        if (!EnsureChunk(frame, plane, u16(k))) return;

    BlitJob job{};
    job.top = u16(top);
    job.left = u16(left);
    job.right = u16(right);
    job.rows = u16(bottom - top + 1);
    job.rowsLeft = job.rows;
    for (u32 p = 0; p < 4; ++p) job.planeBrushes[p] = colour.planeBrush[p];
    job.specialBrush = colour.specialBrush;
    job.brush = RuleBrush(raster, plane);
    // Address of the 32-bit word that holds column left; bitOffset carries the rest. Column 70
    // lies in word 2, 8 bytes into the line, at bit 6.
    job.dest = frame.planes[plane].base + u32(top) * g.bytesPerLine + u32(left / 32) * 4;
    job.sourceWords = u16((right - left + 31) / 32);
    job.destStride = g.bytesPerLine;
    job.brushRow = u16(top % BRUSH_SIZE);
    job.bitOffset = u8(left % 32);
    job.inkRop = colour.inkRop;
    colour.rowHandler(job);
}

}  // namespace

LineInks LineInkLevels(const RasterSettings& settings, u32 colourWord) {
    LineInks inks{};
    const u8 high = u8(colourWord >> 16), mid = u8(colourWord >> 8), low = u8(colourWord);
    if (settings.monochrome) {
        inks.level[PLANE_K] = u8(255 - ToneCurve(settings)[high]);
    } else if ((colourWord & GREY_WORD_MASK) == GREY_WORD) {
        inks.level[PLANE_K] = high;
    } else {
        inks.level[PLANE_C] = u8(255 - high);
        inks.level[PLANE_M] = u8(255 - mid);
        inks.level[PLANE_Y] = u8(255 - low);
    }
    return inks;
}

s32 LineCoordinate(u16 value, u32 extent) {
    // With an extent of 5000, 65535 gives -1. With an extent of 40000, 39999 stays as it is, while
    // 40000 gives -25536.
    return (value < 0x8000u || value < extent) ? s32(value) : s32(value) - 0x10000;
}

void ClampLineEnd(LineRuns& line, const PageGeometry& geometry) {
    if (line.x2 < line.x1) {
        Swap(line.x1, line.x2);
        Swap(line.y1, line.y2);
    }
    const s32 dx = line.x2 - line.x1;
    const s32 ady = line.y2 >= line.y1 ? line.y2 - line.y1 : line.y1 - line.y2;
    if (dx >= ady) {
        const s32 pageLines = geometry.pageLines;
        // Only the end point moves, so the slope changes. A line from (0, 1) to (9, 0) ends on row
        // 1 and is then horizontal.
        if (line.y2 < line.y1 && line.y2 == 0) line.y2 = 1;
        if (line.y2 >= line.y1 && line.y2 >= pageLines) line.y2 = pageLines - 1;
    } else {
        const s32 width = s32(geometry.bytesPerLine) * 8;
        // x1 is not touched, so it can now lie right of x2; DrawLine tests for that before it sets
        // up the runs.
        if (line.x2 >= width) line.x2 = width - 1;
    }
}

LineRuns OrderLine(const LineEnds& ends, const PageGeometry& geometry) {
    const u32 width = u32(geometry.bytesPerLine) * 8;
    LineRuns line{};
    line.x1 = LineCoordinate(ends.x1, width);
    line.x2 = LineCoordinate(ends.x2, width);
    line.y1 = LineCoordinate(ends.y1, geometry.pageLines);
    line.y2 = LineCoordinate(ends.y2, geometry.pageLines);
    // ClampLineEnd exchanges the ends only when x2 < x1, so a vertical line has to be put in order
    // here.
    if (line.x1 == line.x2 && line.y1 > line.y2) Swap(line.y1, line.y2);
    ClampLineEnd(line, geometry);
    return line;
}

void PlotLineRuns(RasterContext& raster, const LineRuns& line, u8 plane, u8 level) {
    const DotShape shape = LineIsSteep(line) ? DotShape::RIGHT
                           : line.y2 >= line.y1 ? DotShape::BELOW
                                                : DotShape::ABOVE;
    PaintSpine(raster, plane, line, shape, DotRule::HALFTONE, level, 0, 0);
}

u16 DrawLinePlane(RasterContext& raster, LineRuns line, u8 plane, u8 level) {
    if (LineNeedsRop(raster, level))
        return LineIsSteep(line) ? RopLineSteep(raster, line, plane, level)
                                 : RopLineShallow(raster, line, plane, level);
    // Tested before the horizontal case, so a single point becomes a rule two columns wide and one
    // line high.
    if (line.x1 == line.x2) {
        const s32 top = line.y1 < line.y2 ? line.y1 : line.y2;
        const s32 bottom = line.y1 < line.y2 ? line.y2 : line.y1;
        FillRule(raster, plane, line.x1, line.x1 + 2, top, bottom);
    } else if (line.y1 == line.y2) {
        // x2 is passed as the exclusive right edge: a line from 10 to 20 fills columns 10 .. 19 on
        // lines y1 and y1 + 1.
        FillRule(raster, plane, line.x1, line.x2, line.y1, line.y1 + 1);
    } else {
        PlotLineRuns(raster, line, plane, level);
    }
    return 0;
}

void DrawLine(RasterContext& raster, const LineEnds& ends, u32 colourWord) {
    const PageGeometry& g = raster.frame.geometry;
    // FillRule divides by chunkLines, and the clamps subtract 1 from the page's width and height,
    // so none of these may be zero.
    if (!g.usable || g.bytesPerLine == 0 || g.pageLines == 0 || g.chunkLines == 0) return;
    const LineInks inks = LineInkLevels(raster.settings, colourWord);
    LineRuns line = OrderLine(ends, g);
    if (line.x2 < line.x1) return;  // a steep line wholly right of the page
    SetUpLineRuns(line);

    ColourState& colour = raster.colour;
    // Kept so that each plane starts at the same place in the pattern; otherwise the dashes of one
    // plane would follow on from those of the plane before, and the inks would not coincide.
    const u16 startPhase = colour.dashPhase;
    u16 endPhase = startPhase;
    bool drawn = false;
    const u8 planes = raster.settings.monochrome ? 1 : 4;
    for (u8 plane = 0; plane < planes; ++plane) {
        colour.dashPhase = startPhase;
        const u16 result = DrawLinePlane(raster, line, plane, inks.level[plane]);
        // The first plane that draws settles the phase, and later planes cannot change it. With
        // period 56, start phase 50 and a line of 20 pixels it becomes 14, however many planes are
        // drawn.
        if (result == 2 && !drawn) {
            endPhase = colour.dashPhase;
            drawn = true;
        } else if (result == 1 && !drawn) {
            endPhase = colour.dashPhase;  // reduced to the style's period
        }
    }
    colour.dashPhase = endPhase;
}

}  // namespace drvfb
