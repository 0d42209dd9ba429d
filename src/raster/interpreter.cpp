// Drawing-command interpreter: one pass over the held bytes of the intake.
#include <cstring>

#include "raster/interpreter.h"

#include "lines/line_drawing.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/command_stream.h"
#include "raster/frame_buffer.h"
#include "raster/images.h"
#include "raster/scan_lines.h"

namespace drvfb {
namespace {

// Drawing state of one pass, kept in locals and written back at the end.
struct Pass {
    RasterContext& raster;
    ColourState& colour;
    u16 originY, originX;
    u32 width;  // page width in pixels; x positions set by 98 to 101 stay below it
    DrawingState state;
    // Read just by the box case, which uses it to tell a page-blanking box from a real white one.
    bool drawnSomething;

    // The blit carries no source bits, so the brush and the raster operation alone decide the
    // pixels. `right` is one past the last column: left 100 and right 112 cover columns 100 to
    // 111.
    void Solid(u16 top, u16 left, u32 right, u32 rows) {
        BlitJob blit{};
        blit.top = top;
        blit.left = left;
        blit.right = u16(right);
        // Longer runs than 16 bits can hold never fit on a page: drop them.
        blit.rows = rows > 0xFFFF ? u16(0xFFFF) : u16(rows);
        BlitRect(raster, blit);
    }

    // Draws the glyph with its top left corner at the current position and leaves the position
    // alone. When the lookup finds nothing it draws nothing, yet the moves in the callers still
    // take place, so later glyphs keep their spacing.
    void Glyph(u16 slot) {
        const u8* glyph = LookUpGlyph(raster.caches, slot);
        if (!glyph) return;
        BlitJob blit{};
        blit.top = state.curY;
        blit.left = state.curX;
        blit.right = u16(state.curX + GlyphWidth(glyph));
        blit.rows = GlyphRows(glyph);
        blit.sourceBits = GlyphBits(glyph);
        BlitRect(raster, blit);
    }

    // Takes y before x, as the position operands mostly come, while LineEnds is filled x first.
    // All four values are plain integers, so a swapped pair would compile unnoticed.
    void Line(u16 y, u16 x) { DrawLine(raster, LineEnds{state.curX, state.curY, x, y}, state.colourWord); }

    // The raster operation is set again with its present code because SetRop takes the colour word
    // as well. A caller that changes both must store colour.rasterOp first.
    void Colour(u32 colourWord) {
        state.colourWord = colourWord;
        SetBrush(colour, raster.caches, raster.settings, colourWord);
        SetRop(colour, colour.rasterOp, colourWord);
    }

    // An x outside the page becomes 0 and is not clamped to the right edge. This also catches
    // moves past the left edge: 5 - 10 wraps to 65531, which on a page 4800 pixels wide gives 0.
    u16 KeepInPage(u16 x) const { return x >= width ? u16(0) : x; }


    // Performs the command at p, `length` bytes long. False ends the pass.
    bool Perform(u8* p, u32 length);
};

// Offsets are signed bytes: 0xFE is -2, so a position of 100 becomes 98 once the sum is cut back
// to u16.
inline s8 S8(const u8* p) { return s8(*p); }

// Operands are read at fixed offsets with no bounds check here, so p must hold all `length` bytes.
// Only a failing image returns false.
bool Pass::Perform(u8* p, u32 length) {
    switch (p[0]) {
    // Definitions leave drawnSomething alone, so a blanking box that follows them is still
    // recognised.
    case DRVFB_CMD_GLYPH_DEFINE:
        DefineGlyph(raster.caches, ReadLe16(p + 2), ReadLe16(p + 4), ReadLe16(p + 6), p + 8);
        break;
    case DRVFB_CMD_PATTERN_DEFINE: DefinePattern(raster, p[1], p[2], p + 6); break;
    case DRVFB_CMD_IMAGE:
        drawnSomething = true;
        // The position goes into colour.saved early, where code reached through `raster` can read
        // it. The other saved fields keep their values from before this pass until it ends.
        colour.saved.curY = state.curY;
        colour.saved.curX = state.curX;
        if (!DrawImage(raster, state.curY, state.curX, p, length)) return false;
        break;
    case DRVFB_CMD_SCANLINE:
        DrawScanLine(raster, state.curY, state.curX, p[2], ReadLe16(p + 3), ReadLe16(p + 5), p + 7, length - 7);
        // Each scan line is one column, and the next one lands to its left. At column 0 the
        // position stays put, since a decrement would wrap to 65535.
        if (state.curX != 0) --state.curX;
        break;
    case DRVFB_CMD_BITMAP: {
        drawnSomething = true;
        const u8 bitOffset = p[1];
        BlitJob blit{};
        blit.top = state.curY;
        blit.left = state.curX;
        // Source bit 0 belongs to column curX, and the first bitOffset bits are skipped. With curX
        // 100, offset 3 and width 20, right is 123 and columns 103 to 122 are drawn, starting from
        // source bit 3.
        blit.right = u16(state.curX + bitOffset + ReadLe16(p + 7));
        blit.rows = ReadLe16(p + 5);
        blit.sourceBits = p + 13;
        blit.bitOffset = bitOffset;
        BlitRect(raster, blit);
        break;
    }
    case DRVFB_CMD_GLYPH_DRAW:
        drawnSomething = true;
        // Remembered for the draw-then-move command, which carries no slot of its own.
        state.lastGlyph = ReadLe16(p + 1);
        Glyph(state.lastGlyph);
        break;
    case DRVFB_CMD_GLYPH_MOVE_DRAW:
        drawnSomething = true;
        state.lastGlyph = ReadLe16(p + 3);
        state.curY = u16(state.curY + S8(p + 5));
        state.curX = u16(state.curX + S8(p + 6));
        Glyph(state.lastGlyph);
        break;
    case DRVFB_CMD_GLYPH_DRAW_MOVE:
        drawnSomething = true;
        Glyph(state.lastGlyph);
        state.curY = u16(state.curY + S8(p + 2));
        state.curX = u16(state.curX + S8(p + 3));
        break;
    case DRVFB_CMD_LINE_TO: {
        drawnSomething = true;
        const u16 y = u16(ReadLe16(p + 1) + originY), x = u16(ReadLe16(p + 3) + originX);
        Line(y, x);
        state.curY = y;
        state.curX = x;
        break;
    }
    case DRVFB_CMD_LINE_BY: {
        drawnSomething = true;
        const u16 y = u16(state.curY + S8(p + 1)), x = u16(state.curX + S8(p + 2));
        Line(y, x);
        state.curY = y;
        state.curX = x;
        break;
    }
    case DRVFB_CMD_LINE_TO_KEEP:
        drawnSomething = true;
        // Here x comes before y in the operands, the reverse of the line-to command, and the
        // current position stays at the start of the line.
        Line(u16(ReadLe16(p + 3) + originY), u16(ReadLe16(p + 1) + originX));
        break;
    case DRVFB_CMD_BOX_SMALL:
        drawnSomething = true;
        Solid(state.curY, state.curX, u16(state.curX + p[2]), p[1]);
        break;
    case DRVFB_CMD_BOX:
        // A white box under PATCOPY before anything is drawn in this pass is
        // the host blanking the page: nothing to do.
        if (colour.rasterOp == 0xF0 && state.colourWord == DRVFB_COLOUR_WHITE && !drawnSomething) break;
        drawnSomething = true;
        Solid(state.curY, state.curX, u16(state.curX + ReadLe16(p + 3)), ReadLe16(p + 1));
        break;
    case DRVFB_CMD_SPAN_ROWS:
        drawnSomething = true;
        // The command's byte length is itself the row count: 5 bytes fill 5 rows and move curY
        // down by 5.
        Solid(state.curY, state.curX, state.spanEndX, length);
        state.curY = u16(state.curY + length);
        break;
    case DRVFB_CMD_SPAN_STEP:
        drawnSomething = true;
        // Both edges move before the row is drawn, then curY steps down, so a series of these
        // commands traces a shape with slanted sides.
        state.curX = u16(state.curX + S8(p + 1));
        state.spanEndX = u16(state.spanEndX + S8(p + 2));
        Solid(state.curY, state.curX, state.spanEndX, 1);
        ++state.curY;
        break;
    case DRVFB_CMD_BAR_COLUMNS:
        drawnSomething = true;
        // A run of more than 65535 columns cannot be expressed as a right edge and is not drawn,
        // but curX still advances modulo 65536.
        if (length <= 0xFFFF) Solid(state.curY, state.curX, u16(state.curX + length), state.barHeight);
        state.curX = u16(state.curX + length);
        break;
    case DRVFB_CMD_RESERVED_88:
    case DRVFB_CMD_RESERVED_112: break;
    // Absolute positions have the origin added; relative moves do not, as the current position
    // already contains it.
    case DRVFB_CMD_SET_Y: state.curY = u16(ReadLe16(p + 1) + originY); break;
    case DRVFB_CMD_MOVE_Y: state.curY = u16(state.curY + S8(p + 1)); break;
    case DRVFB_CMD_SET_X: state.curX = KeepInPage(u16(ReadLe16(p + 1) + originX)); break;
    case DRVFB_CMD_MOVE_X: state.curX = KeepInPage(u16(state.curX + S8(p + 1))); break;
    case DRVFB_CMD_SET_SPAN_END: state.spanEndX = KeepInPage(u16(ReadLe16(p + 1) + originX)); break;
    case DRVFB_CMD_MOVE_SPAN_END: state.spanEndX = KeepInPage(u16(state.spanEndX + S8(p + 1))); break;
    case DRVFB_CMD_SET_BAR_HEIGHT: state.barHeight = ReadLe16(p + 1); break;
    case DRVFB_CMD_MOVE_BAR_HEIGHT: state.barHeight = u16(state.barHeight + S8(p + 1)); break;
    case DRVFB_CMD_SET_COLOUR:
    case DRVFB_CMD_SET_COLOUR_2: Colour(ReadLe32(p + 1)); break;
    case DRVFB_CMD_SET_ROP: SetRop(colour, p[1], state.colourWord); break;
    case DRVFB_CMD_SET_PEN_STYLE: colour.penStyle = p[1]; break;
    case DRVFB_CMD_SET_ROP_COLOUR:
        // Must precede Colour, which hands colour.rasterOp on to SetRop.
        colour.rasterOp = p[1];
        Colour(ReadLe32(p + 2));
        break;
    case DRVFB_CMD_SET_DASH_PHASE: colour.dashPhase = ReadLe16(p + 1); break;
    default: break;  // one-byte opcodes without a command
    }
    return true;
}

}  // namespace

// Commands are checked whole against the held bytes before they are
// performed: one cut off at the end, or an image of a depth that cannot be
// drawn, ends the pass.
void InterpretCommands(RasterContext& raster, u8* held, u32 used, bool resume, u16 originY, u16 originX) {
    // With no bytes the loop and the final clearing are skipped, but the state is still set up and
    // saved.
    if (!held) used = 0;
    ColourState& colour = raster.colour;
    Pass pass{raster, colour, originY, originX, u32(raster.frame.geometry.bytesPerLine) * 8, {}, false};
    if (resume) {
        pass.state = colour.saved;
        // The page may already hold drawing from the earlier pass, so a white box must be drawn.
        pass.drawnSomething = true;
    } else {
        pass.state = DrawingState{originY, originX, originX, originY, 0, DRVFB_COLOUR_BLACK};
        colour.penStyle = 0;
        SetBrush(colour, raster.caches, raster.settings, DRVFB_COLOUR_BLACK);
        SetRop(colour, 0x88, DRVFB_COLOUR_BLACK);
    }

    const bool monochrome = raster.settings.monochrome != 0;
    u32 at = 0;
    while (at < used) {
        u8* command = held + at;
        const u32 length = CommandLength(command, used - at, monochrome);
        // A length of 0 has to stop the loop, as `at` would never advance.
        if (length == 0 || !pass.Perform(command, length)) break;
        at += length;
    }

    // Reached after an early end too, so a resumed pass continues from the last state.
    colour.saved = pass.state;
    // Clears all used bytes, including commands that were not performed.
    if (used) std::memset(held, 0, used);
}

}  // namespace drvfb
