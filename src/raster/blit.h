// The blitter: every rectangle of rows (glyphs, bitmaps, boxes, spans, bars,
// unscaled one-bit images) goes through BlitRect, which picks planes and
// brushes from the colour state and runs the current row handler per plane.
// Also the glyph store.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

constexpr u32 BRUSH_BYTES = 1152;        // 96 lines of 12 bytes
constexpr u32 BRUSH_LINE_BYTES = 12;
constexpr u32 BRUSH_SIZE = 96;

struct BlitJob {
    u16 top;                   // first line of the rectangle
    u16 left;                  // column of source bit 0; first destination column
    u16 right;                 // column after the last destination column
    u16 rows;                  // lines
    const u8* sourceBits;      // source rows, or null for a solid shape
    u16 rowsLeft;              // lines still to draw in this plane pass
    const u8* planeBrushes[4]; // K, C, M, Y brushes at the time of the call
    const u8* specialBrush;
    const u8* brush;           // brush of the current plane pass
    u8* dest;                  // word holding pixel (top, left) in the current plane
    u16 sourceWords;           // 32-bit words per source row
    u16 destStride;            // bytesPerLine
    u16 brushRow;              // brush line of the rectangle's first line
    u8 bitOffset;              // source bits at the start of a row that are not drawn
    u8 inkRop;                 // the raster operation in ink polarity
};

// Returns 1 when nothing is drawn because of the bounds rules, else 0.
u16 BlitRect(RasterContext& raster, BlitJob& blit);
// One plane pass of a blit with the given row handler.
void BlitPlane(FrameBuffer& frame, RowHandler handler, BlitJob& blit, u8 plane);
// One run of a line from column left to right - 1 in one plane, under the
// current raster operation with the given brush (its line brushRow), as a
// one-line blit. The line drawer hands whole runs here, never single pixels.
void BlitSpan(RasterContext& raster, u8 plane, u16 line, u16 left, u16 right, const u8* brush,
              u16 brushRow);

// Glyph store. A block is u16 rows, u16 width, then the bitmap (rows of
// ceil(width / 32) * 4 bytes). Slots of GLYPH_SLOTS and above are ignored.
// The store holds at most GLYPH_STORE_MAX_BYTES of blocks (64 MiB, some
// hundred times a real font cache): a definition that would pass it is not
// stored (0), and drawing goes on without that glyph.
constexpr u32 GLYPH_STORE_MAX_BYTES = 64u << 20;
u16 DefineGlyph(Caches& caches, u16 slot, u16 rows, u16 width, const u8* bitmap);
const u8* LookUpGlyph(const Caches& caches, u16 slot);
void ReleaseGlyphs(Caches& caches);
inline u16 GlyphRows(const u8* block) { return ReadLe16(block); }
inline u16 GlyphWidth(const u8* block) { return ReadLe16(block + 2); }
inline const u8* GlyphBits(const u8* block) { return block + 4; }

}  // namespace drvfb
