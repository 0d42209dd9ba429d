// Drawing-command interpreter: one pass over the held bytes of the intake.
#include <cstring>

#include "driver/job_state.h"
#include "lines/line_drawing.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/command_stream.h"
#include "raster/raster_extras.h"

namespace drvfb {
namespace {

// Drawing state of one pass, kept in locals and written back at the end.
struct Pass {
    JobState& job;
    u16 originY, originX;
    u32 width;  // page width in pixels; x positions set by 98 to 101 stay below it
    u16 curY, curX, spanEndX, barHeight, lastGlyph;
    u32 colourWord;
    bool drawnSomething;

    void Solid(u16 top, u16 left, u32 right, u32 rows) {
        BlitJob blit{};
        blit.top = top;
        blit.left = left;
        blit.right = u16(right);
        // Longer runs than 16 bits can hold never fit on a page: drop them.
        blit.rows = rows > 0xFFFF ? u16(0xFFFF) : u16(rows);
        BlitRect(job, blit);
    }

    void Glyph(u16 slot) {
        const u8* glyph = LookUpGlyph(job, slot);
        if (!glyph) return;
        BlitJob blit{};
        blit.top = curY;
        blit.left = curX;
        blit.right = u16(curX + GlyphWidth(glyph));
        blit.rows = GlyphRows(glyph);
        blit.sourceBits = GlyphBits(glyph);
        BlitRect(job, blit);
    }

    void Line(u16 y, u16 x) { DrawLine(job, LineEnds{curX, curY, x, y}, colourWord); }

    void Colour(u32 colour) {
        colourWord = colour;
        SetBrush(job, colour);
        SetRop(job, job.rasterOp, colour);
    }

    u16 KeepInPage(u16 x) const { return x >= width ? u16(0) : x; }

    void Save() const { job.saved = DrawingState{curY, curX, spanEndX, barHeight, lastGlyph, colourWord}; }

    // Performs the command at p, `length` bytes long. False ends the pass.
    bool Perform(u8* p, u32 length);
};

inline s8 S8(const u8* p) { return s8(*p); }

bool Pass::Perform(u8* p, u32 length) {
    switch (p[0]) {
    case CMD_GLYPH_DEFINE:
        DefineGlyph(job, ReadLe16(p + 2), ReadLe16(p + 4), ReadLe16(p + 6), p + 8);
        break;
    case CMD_PATTERN_DEFINE: DefinePattern(job, p[1], p[2], p + 6); break;
    case CMD_IMAGE:
        drawnSomething = true;
        job.saved.curY = curY;
        job.saved.curX = curX;
        if (!DrawImage(job, curY, curX, p, length)) return false;
        break;
    case CMD_SCANLINE:
        DrawScanLine(job, curY, curX, p[2], ReadLe16(p + 3), ReadLe16(p + 5), p + 7);
        if (curX != 0) --curX;
        break;
    case CMD_BITMAP: {
        drawnSomething = true;
        const u8 bitOffset = p[1];
        BlitJob blit{};
        blit.top = curY;
        blit.left = curX;
        blit.right = u16(curX + bitOffset + ReadLe16(p + 7));
        blit.rows = ReadLe16(p + 5);
        blit.sourceBits = p + 13;
        blit.bitOffset = bitOffset;
        BlitRect(job, blit);
        break;
    }
    case CMD_GLYPH_DRAW:
        drawnSomething = true;
        lastGlyph = ReadLe16(p + 1);
        Glyph(lastGlyph);
        break;
    case CMD_GLYPH_MOVE_DRAW:
        drawnSomething = true;
        lastGlyph = ReadLe16(p + 3);
        curY = u16(curY + S8(p + 5));
        curX = u16(curX + S8(p + 6));
        Glyph(lastGlyph);
        break;
    case CMD_GLYPH_DRAW_MOVE:
        drawnSomething = true;
        Glyph(lastGlyph);
        curY = u16(curY + S8(p + 2));
        curX = u16(curX + S8(p + 3));
        break;
    case CMD_LINE_TO: {
        drawnSomething = true;
        const u16 y = u16(ReadLe16(p + 1) + originY), x = u16(ReadLe16(p + 3) + originX);
        Line(y, x);
        curY = y;
        curX = x;
        break;
    }
    case CMD_LINE_BY: {
        drawnSomething = true;
        const u16 y = u16(curY + S8(p + 1)), x = u16(curX + S8(p + 2));
        Line(y, x);
        curY = y;
        curX = x;
        break;
    }
    case CMD_LINE_TO_KEEP:
        drawnSomething = true;
        Line(u16(ReadLe16(p + 3) + originY), u16(ReadLe16(p + 1) + originX));
        break;
    case CMD_BOX_SMALL:
        drawnSomething = true;
        Solid(curY, curX, u16(curX + p[2]), p[1]);
        break;
    case CMD_BOX:
        // A white box under PATCOPY before anything is drawn in this pass is
        // the host blanking the page: nothing to do.
        if (job.rasterOp == 0xF0 && colourWord == COLOUR_WHITE && !drawnSomething) break;
        drawnSomething = true;
        Solid(curY, curX, u16(curX + ReadLe16(p + 3)), ReadLe16(p + 1));
        break;
    case CMD_SPAN_ROWS:
        drawnSomething = true;
        Solid(curY, curX, spanEndX, length);
        curY = u16(curY + length);
        break;
    case CMD_SPAN_STEP:
        drawnSomething = true;
        curX = u16(curX + S8(p + 1));
        spanEndX = u16(spanEndX + S8(p + 2));
        Solid(curY, curX, spanEndX, 1);
        ++curY;
        break;
    case CMD_BAR_COLUMNS:
        drawnSomething = true;
        if (length <= 0xFFFF) Solid(curY, curX, u16(curX + length), barHeight);
        curX = u16(curX + length);
        break;
    case CMD_RESERVED_88:
    case CMD_RESERVED_112: break;
    case CMD_SET_Y: curY = u16(ReadLe16(p + 1) + originY); break;
    case CMD_MOVE_Y: curY = u16(curY + S8(p + 1)); break;
    case CMD_SET_X: curX = KeepInPage(u16(ReadLe16(p + 1) + originX)); break;
    case CMD_MOVE_X: curX = KeepInPage(u16(curX + S8(p + 1))); break;
    case CMD_SET_SPAN_END: spanEndX = KeepInPage(u16(ReadLe16(p + 1) + originX)); break;
    case CMD_MOVE_SPAN_END: spanEndX = KeepInPage(u16(spanEndX + S8(p + 1))); break;
    case CMD_SET_BAR_HEIGHT: barHeight = ReadLe16(p + 1); break;
    case CMD_MOVE_BAR_HEIGHT: barHeight = u16(barHeight + S8(p + 1)); break;
    case CMD_SET_COLOUR:
    case CMD_SET_COLOUR_2: Colour(ReadLe32(p + 1)); break;
    case CMD_SET_ROP: SetRop(job, p[1], colourWord); break;
    case CMD_SET_PEN_STYLE: job.penStyle = p[1]; break;
    case CMD_SET_ROP_COLOUR:
        job.rasterOp = p[1];
        Colour(ReadLe32(p + 2));
        break;
    case CMD_SET_DASH_PHASE: job.dashPhase = ReadLe16(p + 1); break;
    default: break;  // one-byte opcodes without a command
    }
    return true;
}

}  // namespace

// Commands are checked whole against the held bytes before they are
// performed: one cut off at the end, or an image of a depth that cannot be
// drawn, ends the pass.
void InterpretCommands(JobState& job, u16 originY, u16 originX) {
    u8* const held = job.intakeBuffer;
    const u32 used = held ? job.intakeUsed : 0;
    Pass pass{job, originY, originX, u32(job.frame.bytesPerLine) * 8, 0, 0, 0, 0, 0, COLOUR_BLACK, false};
    if (job.interpreterResume) {
        const DrawingState& s = job.saved;
        pass.curY = s.curY;
        pass.curX = s.curX;
        pass.spanEndX = s.spanEndX;
        pass.barHeight = s.barHeight;
        pass.lastGlyph = s.lastGlyph;
        pass.colourWord = s.colourWord;
        pass.drawnSomething = true;
        job.interpreterResume = 0;
    } else {
        pass.curY = originY;
        pass.curX = originX;
        pass.spanEndX = originX;
        pass.barHeight = originY;
        job.penStyle = 0;
        SetBrush(job, COLOUR_BLACK);
        SetRop(job, 0x88, COLOUR_BLACK);
    }

    const bool monochrome = job.monochrome != 0;
    u32 at = 0;
    while (at < used) {
        u8* command = held + at;
        const u32 length = CommandLength(command, used - at, monochrome);
        if (length == 0 || !pass.Perform(command, length)) break;
        at += length;
    }

    pass.Save();
    if (used) std::memset(held, 0, used);
}

}  // namespace drvfb
