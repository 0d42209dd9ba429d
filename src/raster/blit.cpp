// Bitmap and glyph blitting: BlitRect's plane passes and the glyph store.
#include "raster/blit.h"

#include <cstring>

#include "platform/platform.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"

namespace drvfb {
namespace {

constexpr u32 GLYPH_HEADER_BYTES = 4;  // u16 rows, u16 width
constexpr u32 GLYPH_SPARE_BYTES = 8;
constexpr u8 COLOUR_PASS_ORDER[3] = {PLANE_Y, PLANE_M, PLANE_C};

u32 GlyphStride(u16 width) { return (u32(width) + 31) / 32 * 4; }

// Commits every chunk from the rectangle's top to the line below it first;
// a plane with any chunk that cannot be had is skipped whole.
void BlitPlaneWith(FrameBuffer& frame, RowHandler handler, BlitJob& blit, u8 plane, bool keepMirrors) {
    const PageGeometry& g = frame.geometry;
    if (!handler || g.chunkLines == 0 || plane >= 4) return;
    const u32 firstChunk = blit.top / g.chunkLines;
    const u32 lastChunk = (u32(blit.top) + blit.rows) / g.chunkLines;
    if (!ChargeWork(frame, u64(blit.rows) * u16(blit.right - blit.left))) return;
    for (u32 k = firstChunk; k <= lastChunk; ++k) {
        u8* at = keepMirrors && plane == PLANE_K ? EnsureBlackChunkKeepingMirrors(frame, u16(k))
                                                 : EnsureChunk(frame, plane, u16(k));
        if (!at) return;
    }
    blit.dest = frame.planes[plane].base + u32(blit.top) * g.bytesPerLine + (blit.left / 32) * 4;
    blit.rowsLeft = blit.rows;
    handler(blit);
}

void PlanePass(RasterContext& raster, BlitJob& blit, u8 plane, const u8* brush, u16 brushRow) {
    blit.brush = brush;
    blit.brushRow = brushRow;
    BlitPlaneWith(raster.frame, raster.colour.rowHandler, blit, plane, false);
}

// A black pass whose operation takes no pattern gives the C, M and Y passes
// that follow it (same rows, source and operation, blank brush) the result
// it gives K. Where a colour plane's chunks hold what K's hold (mirrors, or
// both blank), they go on mirroring K instead of being written: emission
// knocks them out whole. Other planes' mirrors in the rectangle get memory of
// their own (K before the pass) first.
void BlackAndMirroredPasses(RasterContext& raster, BlitJob& blit, u16 phase96, u16 phase16) {
    FrameBuffer& frame = raster.frame;
    const PageGeometry& g = frame.geometry;
    const u32 firstChunk = blit.top / g.chunkLines;
    const u32 lastChunk = (u32(blit.top) + blit.rows) / g.chunkLines;
    bool mirrored[4] = {};
    for (u8 p : COLOUR_PASS_ORDER) {
        mirrored[p] = true;
        for (u32 k = firstChunk; k <= lastChunk && mirrored[p]; ++k) mirrored[p] = MayMirrorBlack(frame, p, u16(k));
        if (mirrored[p]) continue;
        for (u32 k = firstChunk; k <= lastChunk; ++k)
            if (k < FB_MAX_CHUNKS && frame.planes[p].mirror[k]) EnsureChunk(frame, p, u16(k));
    }
    blit.brush = blit.planeBrushes[PLANE_K];
    blit.brushRow = phase96;
    BlitPlaneWith(frame, raster.colour.rowHandler, blit, PLANE_K, true);
    bool blackDrawn = true;
    for (u32 k = firstChunk; k <= lastChunk && blackDrawn; ++k)
        blackDrawn = k < FB_MAX_CHUNKS && frame.planes[PLANE_K].committed[k];
    for (u8 p : COLOUR_PASS_ORDER) {
        if (mirrored[p] && blackDrawn) {
            for (u32 k = firstChunk; k <= lastChunk; ++k) MirrorBlackChunk(frame, p, u16(k));
            continue;
        }
        PlanePass(raster, blit, p, BLANK_PATTERN, phase16);
    }
}

}  // namespace

u16 BlitRect(RasterContext& raster, BlitJob& blit) {
    const PageGeometry& frame = raster.frame.geometry;
    const ColourState& colour = raster.colour;
    if (blit.left >= blit.right) return 1;
    // A shape of no rows is not dropped: its plane passes still commit the
    // chunk of its top line.
    if (u32(blit.top) + blit.rows >= frame.pageLines) return 1;
    // Source rows keep the stride of the whole shape; only the drawn part is
    // clipped at the page width.
    blit.sourceWords = u16((u32(u16(blit.right - blit.left)) + 31) / 32);
    const u32 width = u32(frame.bytesPerLine) * 8;
    if (blit.right > width) blit.right = u16(width);
    if (blit.left >= blit.right) return 1;

    blit.destStride = frame.bytesPerLine;
    blit.inkRop = colour.inkRop;
    for (u32 p = 0; p < 4; ++p) blit.planeBrushes[p] = colour.planeBrush[p];
    blit.specialBrush = colour.specialBrush;

    const u16 phase96 = u16(blit.top % BRUSH_SIZE);
    const u16 phase16 = u16(blit.top % 16);
    if (raster.settings.monochrome) {
        PlanePass(raster, blit, PLANE_K, blit.planeBrushes[PLANE_K], phase96);
    } else if (blit.planeBrushes[PLANE_K] && (raster.colour.rowHandler == RowSourceDest ||
                                              raster.colour.rowHandler == RowDestOnly)) {
        BlackAndMirroredPasses(raster, blit, phase96, phase16);
    } else if (blit.planeBrushes[PLANE_K]) {
        PlanePass(raster, blit, PLANE_K, blit.planeBrushes[PLANE_K], phase96);
        for (u8 p : COLOUR_PASS_ORDER) PlanePass(raster, blit, p, BLANK_PATTERN, phase16);
    } else if (blit.specialBrush) {
        PlanePass(raster, blit, PLANE_K, blit.specialBrush, phase96);
    } else {
        PlanePass(raster, blit, PLANE_K, BLANK_PATTERN, phase16);
        for (u8 p : COLOUR_PASS_ORDER) PlanePass(raster, blit, p, blit.planeBrushes[p], phase16);
    }
    return 0;
}

void BlitPlane(FrameBuffer& frame, RowHandler handler, BlitJob& blit, u8 plane) {
    BlitPlaneWith(frame, handler, blit, plane, false);
}

void BlitSpan(RasterContext& raster, u8 plane, u16 line, u16 left, u16 right, const u8* brush, u16 brushRow) {
    const PageGeometry& g = raster.frame.geometry;
    const u32 width = u32(g.bytesPerLine) * 8;
    if (line >= g.pageLines) return;
    if (right > width) right = u16(width);
    if (left >= right) return;
    BlitJob blit{};
    blit.top = line;
    blit.left = left;
    blit.right = right;
    blit.rows = 1;
    blit.destStride = g.bytesPerLine;
    blit.inkRop = raster.colour.inkRop;
    blit.brush = brush;
    blit.brushRow = brushRow;
    BlitPlane(raster.frame, raster.colour.rowHandler, blit, plane);
}

u32 GlyphBlockBytes(const u8* block) {
    return GLYPH_HEADER_BYTES + u32(GlyphRows(block)) * GlyphStride(GlyphWidth(block)) + GLYPH_SPARE_BYTES;
}

// A definition replaces what the slot held, also when it is itself refused.
u16 DefineGlyph(Caches& caches, u16 slot, u16 rows, u16 width, const u8* bitmap) {
    if (slot >= GLYPH_SLOTS) return 0;
    if (u8* old = caches.glyphSlots[slot]) {
        caches.glyphBytes -= GlyphBlockBytes(old);
        PlatformFree(old);
        caches.glyphSlots[slot] = nullptr;
    }
    const u32 bitmapBytes = u32(rows) * GlyphStride(width);
    const u32 blockBytes = GLYPH_HEADER_BYTES + bitmapBytes + GLYPH_SPARE_BYTES;
    if (u64(caches.glyphBytes) + blockBytes > GLYPH_STORE_MAX_BYTES) return 0;
    u8* block = static_cast<u8*>(PlatformAlloc(blockBytes));
    if (!block) return 0;
    caches.glyphBytes += blockBytes;
    WriteLe16(block, rows);
    WriteLe16(block + 2, width);
    if (bitmapBytes) std::memcpy(block + GLYPH_HEADER_BYTES, bitmap, bitmapBytes);
    caches.glyphSlots[slot] = block;
    return 1;
}

const u8* LookUpGlyph(const Caches& caches, u16 slot) {
    return slot < GLYPH_SLOTS ? caches.glyphSlots[slot] : nullptr;
}

void ReleaseGlyphs(Caches& caches) {
    for (u8*& slot : caches.glyphSlots) {
        PlatformFree(slot);
        slot = nullptr;
    }
    caches.glyphBytes = 0;
}

}  // namespace drvfb
