// BlitRect: bounds, clipping, plane passes of colour jobs, chunk commits;
// the glyph store.
#include <gtest/gtest.h>

#include "raster_fixture.h"

namespace drvfb {
namespace {

using test::RasterJob;

// Value-initialises the job, so fields not passed here are zero. The right edge is exclusive: left
// 0 and right 8 cover eight pixels. The source is held by pointer and must outlive the BlitRect
// call.
BlitJob Shape(u16 top, u16 left, u16 right, u16 rows, const u8* source = nullptr, u8 bitOffset = 0) {
    BlitJob b{};
    b.top = top;
    b.left = left;
    b.right = right;
    b.rows = rows;
    b.sourceBits = source;
    b.bitOffset = bitOffset;
    return b;
}

TEST(BlitRect, DropsShapesReachingThePageBottom) {
    RasterJob job(true, 16, 64, 16);
    SetRop(*job, 0xF0, DRVFB_COLOUR_BLACK);
    BlitJob at = Shape(64 - 10, 0, 8, 10);
    EXPECT_EQ(BlitRect(*job, at), 1);
    EXPECT_EQ(job.InkCount(0), 0u);
    BlitJob above = Shape(64 - 11, 0, 8, 10);
    EXPECT_EQ(BlitRect(*job, above), 0);
    // Ten rows of eight pixels.
    EXPECT_EQ(job.InkCount(0), 80u);
    EXPECT_TRUE(job.Pixel(0, 62, 7));
    // The sum is not taken modulo 65536.
    BlitJob wraps = Shape(60, 0, 8, 0xFFF0);
    // 60 + 65520 is 65580; cut to 16 bits it would be 44 and pass the bounds check.
    EXPECT_EQ(BlitRect(*job, wraps), 1);
}

TEST(BlitRect, EmptyWidthCommitsNothing) {
    RasterJob job(true, 16, 64, 16, /*committed=*/false);
    std::vector<u8> reserved(job->frame.geometry.chunkCount * job->frame.geometry.chunkBytes);
    SetRop(*job, 0xF0, DRVFB_COLOUR_BLACK);
    BlitJob empty = Shape(0, 5, 5, 4);
    // Left equals right, so there is nothing to paint, and the call must return 1 before it
    // commits any chunk.
    EXPECT_EQ(BlitRect(*job, empty), 1);
    for (u32 k = 0; k < job->frame.geometry.chunkCount; ++k) EXPECT_EQ(job->frame.planes[0].committed[k], 0);
}

TEST(BlitRect, NoRowsDrawsNothingButCommitsTheTopChunk) {
    RasterJob job(false, 16, 64, 16);
    // Clears the flags so that those found set below come from BlitRect alone.
    for (FramePlane& plane : job->frame.planes)
        for (u8& flag : plane.committed) flag = 0;
    const u32 colour = 0x87204080;  // RGB: all four planes get a pass
    SetBrush(*job, colour);
    SetRop(*job, 0xF0, colour);
    BlitJob flat = Shape(20, 0, 32, 0);  // line 20: chunk 1
    // Unlike an empty width, zero rows return 0, and each plane still gets the chunk of the top
    // line committed: 20 / 16 = 1.
    EXPECT_EQ(BlitRect(*job, flat), 0);
    for (u32 p = 0; p < 4; ++p) {
        EXPECT_EQ(job.InkCount(p), 0u) << p;
        for (u32 k = 0; k < job->frame.geometry.chunkCount; ++k) EXPECT_EQ(job->frame.planes[p].committed[k], k == 1) << p << ":" << k;
    }
}

TEST(BlitRect, UncommittableChunkSkipsThePlane) {
    RasterJob job(true, 16, 64, 16);
    // Chunk 1 cannot be committed (not committed, nothing reserved for it).
    job->frame.planes[0].committed[1] = 0;
    // The reservation now ends after chunk 0, so committing chunk 1 has to fail.
    job->frame.planes[0].reservedBytes = job->frame.geometry.chunkBytes;
    SetRop(*job, 0xF0, DRVFB_COLOUR_BLACK);
    BlitJob spans = Shape(10, 0, 16, 10);  // lines 10 to 19: chunks 0 and 1
    EXPECT_EQ(BlitRect(*job, spans), 0);
    EXPECT_EQ(job.InkCount(0), 0u);
}

TEST(BlitRect, ClipsAtThePageWidth) {
    RasterJob job(true, 8, 32, 16);  // 64 pixels
    SetRop(*job, 0xF0, DRVFB_COLOUR_BLACK);
    // Columns 60 to 99 are cut to 60 to 63, which leaves the four pixels counted below.
    BlitJob wide = Shape(2, 60, 100, 1);
    EXPECT_EQ(BlitRect(*job, wide), 0);
    EXPECT_EQ(job.InkCount(0), 4u);
    EXPECT_FALSE(job.Pixel(0, 3, 0));  // nothing ran into the next line
    // The left edge lies exactly at the page width, so no column remains and the result is 1.
    BlitJob beyond = Shape(5, 64, 80, 1);
    EXPECT_EQ(BlitRect(*job, beyond), 1);
    EXPECT_EQ(job.InkCount(0), 4u);
}

TEST(BlitRect, ClippedSourceKeepsItsStride) {
    RasterJob job(true, 8, 32, 16);  // 64 pixels
    SetRop(*job, 0xCC, DRVFB_COLOUR_BLACK);
    // 2 rows of 40 source bits (2 words each) at column 40: clipped to 24.
    const u8 source[16] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0, 0, 0, 0, 0, 0};
    // The stride comes from the unclipped width: 40 bits take two 32-bit words, 8 bytes a row.
    // Taken from the clipped 24 bits it would be 4, and row 1 would read the zeros at byte 4
    // instead of its own data at byte 8.
    BlitJob b = Shape(0, 40, 80, 2, source);
    EXPECT_EQ(BlitRect(*job, b), 0);
    for (u32 x = 40; x < 64; ++x) {
        EXPECT_EQ(job.Pixel(0, 0, x), x < 48) << x;
        // The set byte of row 1 is its second, so it lands on columns 48 to 55.
        EXPECT_EQ(job.Pixel(0, 1, x), x >= 48 && x < 56) << x;
    }
}

TEST(BlitRect, BitOffsetThreeAtColumnFive) {
    RasterJob job(true);
    const u8 source[4] = {0xFF, 0x80, 0, 0};  // bits 0..8
    SetRop(*job, 0xCC, DRVFB_COLOUR_BLACK);
    // The right edge of 14 includes the three offset columns. A source copy leaves columns 5 to 7
    // alone and inks 8 to 13.
    BlitJob copy = Shape(1, 5, 5 + 3 + 6, 1, source, 3);
    BlitRect(*job, copy);
    for (u32 x = 0; x < 20; ++x) EXPECT_EQ(job.Pixel(0, 1, x), x >= 8 && x <= 13) << x;
    // An operation that ignores the source paints from column 5.
    job.Clear();
    SetRop(*job, 0xF0, DRVFB_COLOUR_BLACK);
    BlitJob fill = Shape(1, 5, 5 + 3 + 6, 1, source, 3);
    BlitRect(*job, fill);
    for (u32 x = 0; x < 20; ++x) EXPECT_EQ(job.Pixel(0, 1, x), x >= 5 && x <= 13) << x;
}

TEST(BlitRect, GreyBoxUsesBrushAtPagePhase) {
    RasterJob job(true, 16, 200, 16);
    SetBrush(*job, 0x81800000);
    SetRop(*job, 0xF0, 0x81800000);
    BlitJob box = Shape(100, 3, 120, 5);
    BlitRect(*job, box);
    const u8* brush = job->drawing.planeBrush[PLANE_K];
    for (u32 y = 100; y < 105; ++y)
        for (u32 x = 0; x < 128; ++x) {
            const bool in = x >= 3 && x < 120;
            const bool p = (brush[(y % 96) * 12 + (x % 96) / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(job.Pixel(0, y, x), in && p) << y << "," << x;
        }
}

TEST(BlitRectColour, RgbBoxClearsBlackAndPaintsCmy) {
    RasterJob job(false, 16, 64, 16);
    // Starts with every plane full of ink, so that clearing shows as well as painting.
    for (auto& plane : job.planes) std::fill(plane.begin(), plane.end(), u8(0xFF));
    const u32 colour = 0x87204080;  // red 0x80, green 0x40, blue 0x20
    SetBrush(*job, colour);
    SetRop(*job, 0xF0, colour);
    BlitJob box = Shape(20, 8, 72, 3);
    BlitRect(*job, box);
    // Each ink level is the complement of its RGB part: red 0x80 gives 127, green 0x40 gives 191,
    // blue 0x20 gives 223. The black entry is null and never read, as the loop below starts at
    // plane 1.
    const u8* brushes[4] = {nullptr, job.Grey(255 - 0x80), job.Grey(255 - 0x40), job.Grey(255 - 0x20)};
    for (u32 y = 19; y < 24; ++y)
        for (u32 x = 0; x < 128; ++x) {
            const bool in = y >= 20 && y < 23 && x >= 8 && x < 72;
            // The black plane is cleared inside the box and keeps its ink outside.
            EXPECT_EQ(job.Pixel(PLANE_K, y, x), !in);
            for (u32 p = 1; p < 4; ++p) {
                // Colour passes start at brush line top mod 16.
                const u32 line = (20 % 16 + (y - 20)) % 96;
                const bool ink = (brushes[p][line * 12 + (x % 96) / 8] >> (7 - x % 8)) & 1;
                if (in)
                    ASSERT_EQ(job.Pixel(p, y, x), ink) << p << ":" << y << "," << x;
                else
                    ASSERT_TRUE(job.Pixel(p, y, x));
            }
        }
}

TEST(BlitRectColour, GreyPaintsBlackAndBlanksCmyUnderCopy) {
    RasterJob job(false, 16, 64, 16);
    for (auto& plane : job.planes) std::fill(plane.begin(), plane.end(), u8(0xFF));
    SetBrush(*job, 0x81010000);  // near black: a grey that keeps the brush under PATCOPY
    SetRop(*job, 0xF0, 0x81010000);
    BlitJob box = Shape(0, 0, 32, 1);
    BlitRect(*job, box);
    for (u32 x = 0; x < 32; ++x) {
        // The grey level 0x01 is inverted like the colour parts, so the brush is the one for 254.
        EXPECT_EQ(job.Pixel(PLANE_K, 0, x), (job.Grey(254)[x / 8] >> (7 - x % 8)) & 1);
        // These planes began full, so the copy must actively blank them, or old colour would show
        // through the grey.
        for (u32 p = 1; p < 4; ++p) EXPECT_FALSE(job.Pixel(p, 0, x));
    }
}

TEST(BlitRectColour, SpecialBrushPaintsBlackOnly) {
    RasterJob job(false, 16, 64, 16);
    SetBrush(*job, 0x85000000);
    SetRop(*job, 0xF0, 0x85000000);
    BlitJob box = Shape(0, 0, 128, 32);
    BlitRect(*job, box);
    // Only 8 of the 32 lines carry ink, each across all 128 columns.
    EXPECT_EQ(job.InkCount(PLANE_K), 8u * 128u);  // lines 12..19 of the horizontal hatch
    for (u32 p = 1; p < 4; ++p) EXPECT_EQ(job.InkCount(p), 0u);
}

TEST(GlyphStore, DefineLookUpReplaceRelease) {
    RasterJob job(true);
    // Rows are padded to 32 bits, so the second 8-pixel row starts at byte 4.
    const u8 bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
    EXPECT_EQ(DefineGlyph(*job, 7, 2, 8, bits), 1);
    const u8* g = LookUpGlyph(*job, 7);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(GlyphRows(g), 2);
    EXPECT_EQ(GlyphWidth(g), 8);
    EXPECT_EQ(GlyphBits(g)[4], 0x0F);
    // Defining slot 7 again replaces its glyph. A width of 40 pixels takes two words, so the
    // single row needs all 8 bytes.
    EXPECT_EQ(DefineGlyph(*job, 7, 1, 40, std::vector<u8>(8, 0xAA).data()), 1);
    EXPECT_EQ(GlyphWidth(LookUpGlyph(*job, 7)), 40);
    // Slots out of range are refused on definition and give null on lookup; they must not wrap
    // round to a valid slot.
    EXPECT_EQ(DefineGlyph(*job, 4096, 2, 8, bits), 0);
    EXPECT_EQ(DefineGlyph(*job, 0xFFFF, 2, 8, bits), 0);
    EXPECT_EQ(LookUpGlyph(*job, 4096), nullptr);
    EXPECT_EQ(LookUpGlyph(*job, 0xFFFF), nullptr);
    ReleaseGlyphs(*job);
    EXPECT_EQ(LookUpGlyph(*job, 7), nullptr);
}

}  // namespace
}  // namespace drvfb
