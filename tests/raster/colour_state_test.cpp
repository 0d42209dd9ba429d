// SetRop simplification and polarity, SetBrush for both kinds of job, and
// the constant patterns.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "raster/halftone.h"
#include "raster_fixture.h"

namespace drvfb {
namespace {

using test::RasterJob;

// One row of the SetRop table: the raster operation and brush colour as a job gives them, then the
// operation expected once a constant brush is folded in and the result is turned to ink polarity,
// where a set bit is ink.
struct RopCase {
    u8 code;
    u32 colour;
    u8 wantInkRop;
    RowHandler wantHandler;
    const char* why;
};

// Black with 0xB8 shows both steps. P is 0 for black, so the low nibble 8 is repeated to 0x88, S
// and D; complementing inputs and result for ink turns the AND into an OR, 0xEE, which needs no
// pattern.
TEST(SetRop, SimplifiesAndConvertsToInk) {
    const RopCase cases[] = {
        {0xF0, 0x81000000, 0xFF, RowDestOnly, "black PATCOPY paints ink everywhere"},
        {0xF0, 0x87000000, 0xFF, RowDestOnly, "RGB black is black"},
        {0xF0, 0x81FF0000, 0x00, RowDestOnly, "white PATCOPY clears"},
        {0xF0, 0x87FFFFFF, 0x00, RowDestOnly, "RGB white is white"},
        {0xF0, 0x81800000, 0xF0, RowPatternDest, "mid grey keeps the brush"},
        {0xCC, 0x86000000, 0xCC, RowSourceDest, "null brush keeps SRCCOPY"},
        {0xF0, 0x86000000, 0xAA, RowDestOnly, "null brush PATCOPY becomes D (0xAA)"},
        {0x88, 0x81800000, 0xEE, RowSourceDest, "SRCAND in ink is S or D"},
        {0x00, 0x81800000, 0xFF, RowDestOnly, "BLACKNESS"},
        {0xCC, 0x81800000, 0xCC, RowSourceDest, "SRCCOPY"},
        {0xB8, 0x81800000, InkPolarity(0xB8), RowPatternSourceDest, "P, S and D"},
        {0xB8, 0x81000000, 0xEE, RowSourceDest, "black fixes P to 0: 0x88"},
    };
    RasterJob job(true);
    for (const RopCase& c : cases) {
        // Cleared before each call, because the job is shared by the cases and a mask left at
        // 0xFFFF by the previous one would hide a SetRop that no longer sets it.
        job->drawing.monoPenMask = 0;
        SetRop(*job, c.code, c.colour);
        // rasterOp keeps the code as it was given; the simplified form goes to inkRop alone.
        EXPECT_EQ(job->drawing.rasterOp, c.code) << c.why;
        EXPECT_EQ(job->drawing.inkRop, c.wantInkRop) << c.why;
        EXPECT_EQ(job->drawing.rowHandler, c.wantHandler) << c.why;
        EXPECT_EQ(job->drawing.monoPenMask, 0xFFFF) << c.why;
    }
    EXPECT_EQ(NULL_BRUSH_ROP[0xCC], 0xCC);
    EXPECT_EQ(NULL_BRUSH_ROP[0xF0], 0xAA);
}

TEST(SetRop, KindTableCounts) {
    u32 counts[4] = {};
    // Four codes depend on neither P nor S. Functions of S and D number 16, less those 4 gives 12,
    // and the same holds for P and D. The remaining 256 - 4 - 12 - 12 = 228 need the general
    // handler.
    for (u32 c = 0; c < 256; ++c) ++counts[u32(RopKind(u8(c)))];
    EXPECT_EQ(counts[u32(RowKind::DEST_ONLY)], 4u);
    EXPECT_EQ(counts[u32(RowKind::SOURCE_DEST)], 12u);
    EXPECT_EQ(counts[u32(RowKind::PATTERN_DEST)], 12u);
    EXPECT_EQ(counts[u32(RowKind::PATTERN_SOURCE_DEST)], 228u);
}

TEST(HatchPatterns, FollowTheirFormulas) {
    // The leftmost pixel is the top bit of its byte, and rows are BRUSH_LINE_BYTES apart.
    auto pixel = [](u32 style, u32 r, u32 c) {
        return (HATCH_PATTERNS[style][r * BRUSH_LINE_BYTES + c / 8] >> (7 - c % 8)) & 1;
    };
    // The % operator keeps the sign of its left operand, so a second step brings the result into
    // 0..31: -105 % 32 is -9, which becomes 23.
    auto mod = [](int v) { return ((v % 32) + 32) % 32; };
    for (int r = 0; r < 96; ++r)
        for (int c = 0; c < 96; ++c) {
            // Bars are 8 pixels thick in a period of 32. As 96 is three periods, the pattern
            // repeats without a seam.
            const bool h = r % 32 >= 12 && r % 32 <= 19, v = c % 32 >= 12 && c % 32 <= 19;
            ASSERT_EQ(pixel(0, r, c), h);
            ASSERT_EQ(pixel(1, r, c), v);
            ASSERT_EQ(pixel(2, r, c), mod(c - 10 - r) < 12);
            ASSERT_EQ(pixel(3, r, c), mod(c - 20 + r) < 12);
            ASSERT_EQ(pixel(4, r, c), h || v);
            ASSERT_EQ(pixel(5, r, c), mod(c - 2 - r) < 7 || mod(c - 23 + r) < 7);
        }
    for (u8 b : BLANK_PATTERN) ASSERT_EQ(b, 0);
}

TEST(SetBrushMono, GreyUsesToneCurveAndClearsOthers) {
    RasterJob job(true);
    job->settings.halftoneSelect = 0;
    // Stale pointers planted here must be gone after SetBrush, or the old brushes would still be
    // drawn with.
    job->drawing.specialBrush = BLANK_PATTERN;
    job->drawing.planeBrush[PLANE_C] = BLANK_PATTERN;
    SetBrush(*job, 0x81800000);
    const u8* curve = ToneCurve(*job);
    // Brushes are chosen by ink, not by grey: the tone curve is applied first and its result
    // subtracted from 255.
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], job.Grey(255 - curve[0x80]));
    EXPECT_EQ(job->drawing.planeBrush[PLANE_C], nullptr);
    EXPECT_EQ(job->drawing.specialBrush, nullptr);
    SetBrush(*job, 0x12345678);  // no form: K unchanged
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], job.Grey(255 - curve[0x80]));
    u8* slot = static_cast<u8*>(PlatformAlloc(BRUSH_BYTES));  // the job's slots own their brushes
    slot[0] = 1;
    job->caches.patternSlots[5] = slot;
    SetBrush(*job, 0x91000005);
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], slot);
    // An empty slot clears K, unlike the unknown form above, which leaves it as it was.
    SetBrush(*job, 0x91000006);  // not downloaded
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], nullptr);
}

TEST(SetBrushMono, HatchCombinesWithGreyAndAgainWithResult) {
    RasterJob job(true);
    SetBrush(*job, 0x81800000);
    // This block is read again after both hatches, so combining has to write elsewhere and leave
    // the grey brush intact.
    const u8* grey = job->drawing.planeBrush[PLANE_K];
    ASSERT_NE(grey, nullptr);
    SetBrush(*job, 0x85000001);
    const u8* first = job->drawing.planeBrush[PLANE_K];
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, job->drawing.combinedBrush);
    // Counting the ink keeps the comparison from passing on two blank patterns.
    u32 ink = 0;
    for (u32 i = 0; i < BRUSH_BYTES; ++i) {
        ASSERT_EQ(first[i], grey[i] & HATCH_PATTERNS[1][i]);
        ink += u32(__builtin_popcount(first[i]));
    }
    EXPECT_GT(ink, 0u);
    SetBrush(*job, 0x85000000);  // horizontal hatch on top of the vertical result
    const u8* second = job->drawing.planeBrush[PLANE_K];
    EXPECT_EQ(second, job->drawing.combinedBrush);
    for (u32 i = 0; i < BRUSH_BYTES; ++i)
        ASSERT_EQ(second[i], grey[i] & HATCH_PATTERNS[1][i] & HATCH_PATTERNS[0][i]);
    SetBrush(*job, 0x86000000);  // null brush: blank block
    for (u32 i = 0; i < BRUSH_BYTES; ++i) ASSERT_EQ(job->drawing.planeBrush[PLANE_K][i], 0);
    // Releasing also drops K's brush, so K cannot keep pointing into a block that has been given
    // back.
    ReleaseCombinedBrush(*job);
    EXPECT_EQ(job->drawing.combinedBrush, nullptr);
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], nullptr);
    ReleaseCombinedBrush(*job);  // a second call does nothing
}

TEST(SetBrushColour, FormsSelectTheirBrushes) {
    RasterJob job(false);
    SetBrush(*job, 0x870000FF);  // red
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], nullptr);
    // Red is the low byte of the colour, so cyan gets 255 - 255 = 0 while magenta and yellow get
    // 255 - 0.
    EXPECT_EQ(job->drawing.planeBrush[PLANE_C], job.Grey(0));
    EXPECT_EQ(job->drawing.planeBrush[PLANE_M], job.Grey(255));
    EXPECT_EQ(job->drawing.planeBrush[PLANE_Y], job.Grey(255));
    EXPECT_EQ(job->drawing.specialBrush, nullptr);

    job->settings.halftoneSelect = 0;  // no tone curve in colour jobs
    SetBrush(*job, 0x81400000);
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], job.Grey(255 - 0x40));
    EXPECT_EQ(job->drawing.planeBrush[PLANE_C], nullptr);

    u8* slot = static_cast<u8*>(PlatformAlloc(BRUSH_BYTES));
    job->caches.patternSlots[5] = slot;
    SetBrush(*job, 0x91000005);
    EXPECT_EQ(job->drawing.specialBrush, slot);
    EXPECT_EQ(job->drawing.planeBrush[PLANE_K], nullptr);

    // Colour jobs point specialBrush straight at the constant hatch and combine nothing, which is
    // why combinedBrush is still null at the end.
    SetBrush(*job, 0x85000003);
    EXPECT_EQ(job->drawing.specialBrush, HATCH_PATTERNS[3]);
    SetBrush(*job, 0x86000000);
    EXPECT_EQ(job->drawing.specialBrush, BLANK_PATTERN);
    SetBrush(*job, 0x85000006);  // no form: nothing changes
    EXPECT_EQ(job->drawing.specialBrush, BLANK_PATTERN);
    EXPECT_EQ(job->drawing.combinedBrush, nullptr);
}

}  // namespace
}  // namespace drvfb
