// Scan lines (columns written upwards) and downloaded patterns.
#include <gtest/gtest.h>

#include "raster/halftone.h"
#include "raster_fixture.h"

namespace drvfb {
namespace {

using test::Bytes;
using test::RasterJob;

// The code is a truth table over pattern P, source S and destination D, with bit number P*4 + S*2
// + D. 0xCC has bits 2, 3, 6 and 7 set, where S is 1, so the result is the source. 0xF0 has bits 4
// to 7 set, where P is 1, so the result is the brush.
constexpr u8 SRCCOPY = 0xCC;
constexpr u8 PATCOPY = 0xF0;

// Source pixel i is repeated count * (i + 1) / source - count * i / source times, in whole
// numbers. For 4 to 10 the quotients run 0, 2, 5, 7, 10, which gives 2, 3, 2, 3. For 5 to 2 they
// run 0, 0, 0, 1, 1, 2, which gives 0, 0, 1, 0, 1.
TEST(StretchCounts, RepeatEverySourcePixelByTheIntegerRule) {
    struct Case {
        u32 sourceCount, count;
        std::vector<u32> repeats;
    };
    const Case cases[] = {
        {4, 10, {2, 3, 2, 3}}, {3, 7, {2, 2, 3}}, {5, 2, {0, 0, 1, 0, 1}},
        {3, 3, {1, 1, 1}},     {1, 9, {9}},       {2, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<u32> got;
        // The callback has to be called for dropped pixels too, because the expected lists contain
        // their zero repeats.
        ForEachRepeat(c.sourceCount, c.count, [&](u32, u32 n) { got.push_back(n); });
        EXPECT_EQ(got, c.repeats) << c.sourceCount << " -> " << c.count;
    }
    // Products beyond 16 bits: the counts still add up and match the rule.
    u64 total = 0;
    u32 k = 0;
    bool exact = true;
    ForEachRepeat(300, 65535, [&](u32 i, u32 n) {
        // i == k demands ascending indices without a gap. The repeats telescope to the full count,
        // so the total of 65535 also shows that the last source pixels were visited.
        exact = exact && i == k && n == u32(u64(65535) * (i + 1) / 300 - u64(65535) * i / 300);
        total += n;
        ++k;
    });
    EXPECT_TRUE(exact);
    EXPECT_EQ(total, 65535u);
}

TEST(ScanLine, OneBitColumnConsumesItsBytesAndGoesUp) {
    for (bool monochrome : {true, false}) {
        RasterJob job(monochrome, 16, 64, 16);
        SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
        RasterContext raster = RasterOf(*job);
        const u8 data[2] = {0xB3, 0xC0};  // pixels 0, 2, 3, 6, 7, 8, 9
        EXPECT_EQ(DrawScanLine(raster, 20, 5, 1, 10, 0, data, 2), 2u);
        for (u32 i = 0; i < 10; ++i) EXPECT_EQ(job.Pixel(0, 20 - i, 5), ((data[i / 8] >> (7 - i % 8)) & 1) != 0) << i;
        EXPECT_EQ(job.InkCount(0), 7u);
        for (u32 p = 1; p < job->frame.planeCount; ++p) EXPECT_EQ(job.InkCount(p), 0u);
        // Too few data bytes: nothing is drawn or consumed.
        job.Clear();
        // Ten one-bit pixels need two bytes, so with one byte available the call returns 0 and
        // must not draw even the eight pixels it does have.
        EXPECT_EQ(DrawScanLine(raster, 20, 5, 1, 10, 0, data, 1), 0u);
        EXPECT_EQ(job.InkCount(0), 0u);
    }
}

TEST(ScanLine, EightBitValuesRepeatAndScreen) {
    // 0 is ink and 255 never is, on every curve and both screens.
    for (u16 select : {0, 1, 2}) {
        RasterJob job(true, 16, 64, 16);
        job->settings.halftoneSelect = select;
        SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
        RasterContext raster = RasterOf(*job);
        const u8 data[4] = {0, 255, 0, 255};
        EXPECT_EQ(DrawScanLine(raster, 30, 9, 2, 4, 10, data, 4), 4u);
        // Four values stretched to ten pixels repeat 2, 3, 2, 3 times. That gives two lines of
        // ink, three blank, two of ink and three blank, hence the ink count of 4.
        const bool want[10] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 0};
        for (u32 i = 0; i < 10; ++i) EXPECT_EQ(job.Pixel(0, 30 - i, 9), want[i]) << select << ":" << i;
        EXPECT_EQ(job.InkCount(0), 4u);
    }
}

TEST(ScanLine, MidValuesFollowTheScreenOfTheLine) {
    for (u16 select : {1, 2}) {
        RasterJob job(true, 16, 64, 16);
        job->settings.halftoneSelect = select;
        SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
        RasterContext raster = RasterOf(*job);
        const u8 value = 120;
        u8 out[8] = {};
        ThresholdColumn(raster.settings, 40, 21, &value, 1, 1, 40, out);
        // The screen is a square tile with this edge, stored row by row. Column 21 falls in screen
        // column 9 for edge 12 and in column 5 for edge 16, and pixel i uses the screen row of its
        // own line, 40 - i, not of its index.
        const u32 e = select == 1 ? 12 : 16;
        const u8* screen = select == 1 ? MonoScreen12() : MonoScreen16();
        // The tone curve is applied before the comparison with the screen, so the expectation uses
        // the toned value. A pixel is ink where that value is below the screen cell.
        const u8 toned = ToneCurve(raster.settings)[value];
        for (u32 i = 0; i < 40; ++i)
            EXPECT_EQ(((out[i / 8] >> (7 - i % 8)) & 1) != 0, toned < screen[((40 - i) % e) * e + 21 % e]) << i;
    }
}

TEST(ScanLine, ColourBytesGoToKYMC) {
    struct Case {
        u8 pixel[4];
        u8 plane;
    };
    const Case cases[] = {{{0, 255, 255, 255}, PLANE_K},
                          {{255, 0, 255, 255}, PLANE_Y},
                          {{255, 255, 0, 255}, PLANE_M},
                          {{255, 255, 255, 0}, PLANE_C}};
    for (const Case& c : cases) {
        RasterJob job(false, 16, 64, 16);
        SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
        RasterContext raster = RasterOf(*job);
        EXPECT_EQ(DrawScanLine(raster, 10, 3, 2, 1, 4, c.pixel, 4), 4u);
        // 0 is ink and 255 is blank in each byte, so one zero byte must mark one plane and leave
        // the three others empty.
        for (u32 p = 0; p < 4; ++p) EXPECT_EQ(job.InkCount(p), p == c.plane ? 4u : 0u) << int(c.plane) << ":" << p;
        for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(job.Pixel(c.plane, 10 - i, 3));
    }
}

TEST(ScanLine, NearTheTopCommitsOnlyTheChunksItDraws) {
    RasterJob job(true, 16, 64, 16);
    // The flags are cleared so that a chunk counts as committed afterwards only if the drawing
    // call itself set its flag.
    for (u8& flag : job->frame.planes[0].committed) flag = 0;
    SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
    RasterContext raster = RasterOf(*job);
    const u8 data[2] = {0xFF, 0xC0};
    DrawScanLine(raster, 5, 7, 1, 10, 0, data, 2);
    for (u32 k = 0; k < job->frame.geometry.chunkCount; ++k) EXPECT_EQ(job->frame.planes[0].committed[k], k == 0) << k;
    for (u32 y = 0; y <= 5; ++y) EXPECT_TRUE(job.Pixel(0, y, 7));
    EXPECT_EQ(job.InkCount(0), 6u);
}

TEST(ScanLine, LongAndOutsideLinesStayInThePage) {
    // Counts up to the 16-bit maximum, lines below the page and columns
    // beyond its width: only what lies on the page is drawn.
    RasterJob job(true, 16, 64, 16);
    SetRop(*job, SRCCOPY, DRVFB_COLOUR_BLACK);
    RasterContext raster = RasterOf(*job);
    const u8 black[4] = {0, 0, 0, 0};
    DrawScanLine(raster, 63, 3, 2, 4, 65535, black, 4);
    EXPECT_EQ(job.InkCount(0), 64u);
    job.Clear();
    DrawScanLine(raster, 100, 4, 2, 1, 60, black, 1);  // lines 100 .. 41: 63 .. 41 drawn
    EXPECT_EQ(job.InkCount(0), 23u);
    EXPECT_TRUE(job.Pixel(0, 63, 4) && job.Pixel(0, 41, 4) && !job.Pixel(0, 40, 4));
    job.Clear();
    DrawScanLine(raster, 10, 128, 2, 1, 5, black, 1);
    DrawScanLine(raster, 1000, 9, 2, 1, 5, black, 1);
    EXPECT_EQ(job.InkCount(0), 0u);
}

TEST(ScanLine, CombinesWithThePlaneBrushAtItsPhase) {
    RasterJob job(true, 16, 256, 64);
    RasterContext raster = RasterOf(*job);
    // PATCOPY with a grey: the column shows the brush, lines taken mod 96.
    SetBrush(*job, DRVFB_COLOUR_GREY(0x80));
    SetRop(*job, PATCOPY, DRVFB_COLOUR_GREY(0x80));
    // 200 one-bit pixels take 25 bytes. They are zero, so whatever appears on the page under
    // PATCOPY comes from the brush and not from the source.
    const std::vector<u8> none(25, 0);
    DrawScanLine(raster, 200, 100, 1, 200, 0, none.data(), 25);
    for (u32 y = 1; y <= 200; ++y)
        ASSERT_EQ(job.Pixel(0, y, 100), test::FixtureGreyPixel(127, y % 96, 100 % 96)) << y;
    // No brush (a pattern slot never downloaded): P operations draw nothing.
    job.Clear();
    SetBrush(*job, DRVFB_COLOUR_PATTERN(7));
    SetRop(*job, PATCOPY, DRVFB_COLOUR_PATTERN(7));
    DrawScanLine(raster, 200, 100, 1, 200, 0, none.data(), 25);
    EXPECT_EQ(job.InkCount(0), 0u);
}

TEST(ScanLine, InterpreterMovesLeftAfterEachLine) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(115).u8_(SRCCOPY).u8_(96).u16_(20).u8_(98).u16_(6);
    // Each command stretches two black one-byte pixels to three lines. The position is set once
    // before the loop, so the second and third columns rely on the interpreter moving x by itself.
    for (int i = 0; i < 3; ++i) b.u8_(4).u8_(0).u8_(2).u16_(2).u16_(3).raw({0, 0});
    job.Run(b.v);
    for (u32 x = 4; x <= 6; ++x)
        for (u32 y = 18; y <= 20; ++y) EXPECT_TRUE(job.Pixel(0, y, x)) << x << "," << y;
    EXPECT_EQ(job.InkCount(0), 9u);
    EXPECT_EQ(job->drawing.saved.curX, 3);
}

// ---- Patterns ---------------------------------------------------------------

bool BrushPixel(const u8* brush, u32 r, u32 c) { return (brush[r * BRUSH_LINE_BYTES + c / 8] >> (7 - c % 8)) & 1; }

TEST(Pattern, OneBitTileRepeatsThreeByThree) {
    RasterJob job(true);
    RasterContext raster = RasterOf(*job);
    std::vector<u8> tile(128, 0);
    // The tile is 32 rows of 4 bytes. 0x01 in the first byte is column 7 of row 0, so the 96 x 96
    // brush must have exactly nine set pixels, one in each copy.
    tile[0] = 0x01;
    EXPECT_EQ(DefinePattern(raster, 0, 9, tile.data()), 1);
    const u8* brush = job->caches.patternSlots[9];
    ASSERT_NE(brush, nullptr);
    for (u32 r = 0; r < 96; ++r)
        for (u32 c = 0; c < 96; ++c) ASSERT_EQ(BrushPixel(brush, r, c), r % 32 == 0 && c % 32 == 7) << r << "," << c;
}

TEST(Pattern, TwoColourTileTakesItsEntriesInEitherJob) {
    for (bool monochrome : {true, false}) {
        RasterJob job(monochrome);
        RasterContext raster = RasterOf(*job);
        // Exactly the command's 136 bytes: entry 0 white, entry 1 black.
        std::vector<u8> data(136, 0);
        // The data starts with two entries of 4 bytes, and the 128 bitmap bytes follow at offset
        // 8. Entry 1 stays zero, which is black, so a set bit must become ink.
        for (u32 i = 0; i < 3; ++i) data[i] = 255;
        // One pixel is set in each row, at a different byte and bit from row to row, so swapped
        // rows or bytes show up. Row 5, for example, sets 0x04 in byte 1, which is column 13.
        for (u32 r = 0; r < 32; ++r) data[8 + r * 4 + (r % 4)] = u8(0x80 >> (r % 8));
        DefinePattern(raster, 1, 4, data.data());
        const u8* brush = job->caches.patternSlots[4];
        ASSERT_NE(brush, nullptr);
        for (u32 r = 0; r < 96; ++r)
            for (u32 c = 0; c < 96; ++c) {
                const u32 tr = r % 32, tc = c % 32;
                const bool bit = (data[8 + tr * 4 + tc / 8] >> (7 - tc % 8)) & 1;
                ASSERT_EQ(BrushPixel(brush, r, c), bit) << monochrome << " " << r << "," << c;
            }
    }
}

TEST(Pattern, EightBitTileIsScreenedOnce) {
    for (bool monochrome : {true, false}) {
        RasterJob job(monochrome);
        RasterContext raster = RasterOf(*job);
        std::vector<u8> values(1024);
        // Here 255 is ink and 0 is blank, the reverse of the eight-bit scan lines. The value 128
        // depends on the screen.
        for (u32 i = 0; i < 1024; ++i) values[i] = u8(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128);
        DefinePattern(raster, 7, 200, values.data());
        const u8* brush = job->caches.patternSlots[200];
        ASSERT_NE(brush, nullptr);
        const ThresholdScreen screen = SelectScreen(*job, PLANE_K);
        for (u32 r = 0; r < 96; ++r)
            for (u32 c = 0; c < 96; ++c) {
                const u8 v = values[(r % 32) * 32 + c % 32];
                // The tile repeats every 32 pixels but the screen runs on across the brush: brush
                // row 40 takes its value from tile row 8 and its cell from screen row 40 % width.
                const u8 cell = screen.cells[(r % screen.width) * screen.width + c % screen.width];
                // The monochrome job mirrors the cell. With a cell of 100 the value 128 is blank
                // in monochrome, since 128 > 155 fails, and ink in colour, since 128 > 100 holds.
                const bool want = v == 255 ? true : v == 0 ? false : v > (monochrome ? 255 - cell : cell);
                ASSERT_EQ(BrushPixel(brush, r, c), want) << monochrome << " " << r << "," << c;
            }
    }
}

TEST(Pattern, RedefiningTheCurrentBrushSlotReplacesItEverywhere) {
    // The K brush (monochrome) and the special brush (colour) that were the
    // slot's follow it to its new brush; the old one is freed.
    for (bool monochrome : {true, false}) {
        RasterJob job(monochrome, 16, 64, 16);
        RasterContext raster = RasterOf(*job);
        std::vector<u8> tile(128, 0);
        DefinePattern(raster, 0, 3, tile.data());
        SetBrush(*job, DRVFB_COLOUR_PATTERN(3));
        SetRop(*job, PATCOPY, DRVFB_COLOUR_PATTERN(3));
        // A reference to the pointer in the job, not a copy, so the check after the second
        // definition sees the replaced brush.
        const u8*& current = monochrome ? job->drawing.planeBrush[PLANE_K] : job->drawing.specialBrush;
        ASSERT_EQ(current, job->caches.patternSlots[3]);
        std::fill(tile.begin(), tile.end(), u8(0xFF));
        DefinePattern(raster, 0, 3, tile.data());
        EXPECT_EQ(current, job->caches.patternSlots[3]);
        BlitJob box{};
        box.top = 2;
        box.left = 8;
        box.right = 24;
        box.rows = 4;
        BlitRect(*job, box);
        // The box is 16 columns, 8 to 23, by 4 rows, and the new tile is solid: 64 pixels. The
        // old, empty brush would give 0.
        EXPECT_EQ(job.InkCount(PLANE_K), 64u);
    }
}

TEST(Pattern, InterpreterFillsABoxWithADownloadedPattern) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(2).u8_(0).u32_(0x105);  // slot 5 (low byte of the field)
    // 32 rows of 4 bytes follow the slot field. 0xAA sets the even columns, so the box of 10 lines
    // by 64 columns gets 10 * 32 = 320 pixels.
    for (u32 r = 0; r < 32; ++r) b.raw({0xAA, 0xAA, 0xAA, 0xAA});
    b.u8_(117).u8_(PATCOPY).u32_(DRVFB_COLOUR_PATTERN(5));
    b.u8_(96).u16_(0).u8_(98).u16_(0).u8_(84).u16_(10).u16_(64);
    job.Run(b.v);
    for (u32 y = 0; y < 10; ++y)
        for (u32 x = 0; x < 64; ++x) ASSERT_EQ(job.Pixel(0, y, x), x % 2 == 0) << y << "," << x;
    EXPECT_EQ(job.InkCount(0), 320u);
}

}  // namespace
}  // namespace drvfb
