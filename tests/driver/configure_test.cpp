/*
 * Checks how ConfigureJob turns a settings record into job state, and how ReleaseJob takes that
 * state down again. The tests write fields into a record by offset, configure a job and read back
 * the validated settings, the frame geometry, the intake buffer and the caches. Where a test
 * configures one job several times, it releases the job between rounds. The last two tests call
 * BuildGreyPattern directly and compare every pixel with the halftone screens.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "support/pinfo_builder.h"
#include "platform/platform.h"
#include "raster/halftone.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

class ConfigureTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Switches off a failure that a test armed and may not have used up, so that it cannot hit
        // a later test's allocation.
        PlatformTestFailAlloc(0);
        ReleaseJob(*job);
    }
    test::JobPtr job = test::NewJob();
    test::PInfoBuilder record;  // monochrome A4 at 600 dpi
};

TEST_F(ConfigureTest, ValidatesResolution) {
    // Only 600 and 300 are kept. 1200 becomes 600 like any unknown value, although the page header
    // has a word for it.
    const struct { u16 in, out; } cases[] = {{600, 600}, {300, 300}, {1200, 600}, {400, 600}, {0, 600}};
    for (const auto& c : cases) {
        record.Set16(DRVFB_PINFO_RESOLUTION, c.in);
        ASSERT_EQ(ConfigureJob(*job, record.data()), 1);
        EXPECT_EQ(job->settings.resolution, c.out) << c.in;
        ReleaseJob(*job);
    }
}

TEST_F(ConfigureTest, ValidatesPagesPerSheet) {
    // The accepted counts are 1, 2, 4, 9 and 16; the others tried here, 0, 3 and 8, fall back to
    // 1.
    const struct { u16 in, out; } cases[] = {{1, 1}, {2, 2}, {3, 1}, {4, 4}, {9, 9}, {16, 16}, {0, 1}, {8, 1}};
    for (const auto& c : cases) {
        record.Set16(DRVFB_PINFO_PAGES_PER_SHEET, c.in);
        ConfigureJob(*job, record.data());
        EXPECT_EQ(job->settings.pagesPerSheet, c.out) << c.in;
        ReleaseJob(*job);
    }
}

TEST_F(ConfigureTest, BookletForcesManualDuplexOff) {
    // Only booklet value 1 switches manual duplex off. With 2 the duplex setting survives, and the
    // booklet value itself is stored unchanged in each case.
    const struct { u32 booklet; u16 duplex, out; } cases[] = {
        {1, 1, 0}, {0, 1, 1}, {2, 1, 1}, {1, 0, 0}};
    for (const auto& c : cases) {
        record.Set32(DRVFB_PINFO_BOOKLET, c.booklet).Set16(DRVFB_PINFO_MANUAL_DUPLEX, c.duplex);
        ConfigureJob(*job, record.data());
        EXPECT_EQ(job->settings.manualDuplex, c.out) << c.booklet;
        EXPECT_EQ(job->settings.booklet, u16(c.booklet));
        ReleaseJob(*job);
    }
}

TEST_F(ConfigureTest, HalftoneSelectAndThe300DpiRule) {
    // The selector is the mode less one, and 0 for mode 0. At 300 dpi both results are 0 whatever
    // was asked, while 1200 follows the 600 rule. 0x10000 is not zero as a 32-bit number, so one
    // is taken from its low half, which is 0, and the result wraps to 0xFFFF.
    const struct { u32 retMode; u16 resolution, select, ret; } cases[] = {
        {0, 600, 0, 0},       {1, 600, 0, 1},       {2, 600, 1, 2},     {3, 600, 2, 3},
        {9, 600, 8, 9},       {0x10000, 600, 0xFFFF, 0},  // 32-bit test, 16-bit value
        {2, 300, 0, 0},       {1, 300, 0, 0},       {3, 1200, 2, 3}};
    for (const auto& c : cases) {
        record.Set32(DRVFB_PINFO_RET_MODE, c.retMode).Set16(DRVFB_PINFO_RESOLUTION, c.resolution);
        ConfigureJob(*job, record.data());
        EXPECT_EQ(job->settings.halftoneSelect, c.select) << c.retMode << " at " << c.resolution;
        EXPECT_EQ(job->settings.retMode, c.ret) << c.retMode << " at " << c.resolution;
        ReleaseJob(*job);
    }
    // Selectors past the curve table use the identity curve.
    record.Set32(DRVFB_PINFO_RET_MODE, 0x10000).Set16(DRVFB_PINFO_RESOLUTION, 600);
    ConfigureJob(*job, record.data());
    // The selector is 0xFFFF here, far past the table; entry 2 is the identity curve that stands
    // in.
    EXPECT_EQ(ToneCurve(*job), TONE_CURVES[2]);
}

TEST_F(ConfigureTest, CopiesFieldsByOffset) {
    record.Set16(DRVFB_PINFO_COPIES, 7)
        .Set32(DRVFB_PINFO_PAPER_KIND, 0x0103)  // low byte only
        .Set16(DRVFB_PINFO_PAPER_SOURCE, 4)
        .Set16(DRVFB_PINFO_MEDIA_TYPE, 2)
        .Set16(DRVFB_PINFO_DENSITY, 5)
        .Set16(DRVFB_PINFO_ORIENTATION, 1)
        .Set32(DRVFB_PINFO_OVERLAY_MODE, 2)
        .Set32(DRVFB_PINFO_WATERMARK_MODE, 0x20002)
        .Set16(DRVFB_PINFO_TILE_OVERLAP, 33)
        .Set16(DRVFB_PINFO_PAGE_ORDER, 3)
        .Set32(DRVFB_PINFO_JOB_TIMEOUT, 0x12345678)
        .SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, u"C:\\forms\\a.ovl");
    ConfigureJob(*job, record.data());
    EXPECT_EQ(job->settings.copies, 7);
    EXPECT_EQ(job->settings.paperKind, 3);
    EXPECT_EQ(job->settings.paperSource, 4);
    EXPECT_EQ(job->settings.mediaType, 2);
    EXPECT_EQ(job->settings.density, 5);
    EXPECT_EQ(job->sheet.orientation, 1);
    // No page has been placed yet, so the sheet takes the same orientation as the page.
    EXPECT_EQ(job->sheet.sheetOrientation, 1);
    EXPECT_EQ(job->settings.overlayMode, 2u);
    // The record holds 0x20002, of which only the low 16 bits are kept.
    EXPECT_EQ(job->settings.watermarkMode, 2);
    EXPECT_EQ(job->settings.tileOverlap, 33);
    EXPECT_EQ(job->settings.pageOrder, 3);
    EXPECT_EQ(job->settings.jobTimeout, 0x12345678u);
    EXPECT_EQ(std::u16string(job->recordings.overlayPath), u"C:\\forms\\a.ovl");
}

TEST_F(ConfigureTest, OverlayPathIsAlwaysTerminated) {
    // Fills the whole field and leaves no terminator in it, so the zero that ends the stored path
    // has to come from ConfigureJob.
    for (u32 i = 0; i < DRVFB_PINFO_OVERLAY_PATH_UNITS; ++i) record.Set16(DRVFB_PINFO_OVERLAY_PATH + 2 * i, u'x');
    ConfigureJob(*job, record.data());
    EXPECT_EQ(Utf16Length(job->recordings.overlayPath, 520), DRVFB_PINFO_OVERLAY_PATH_UNITS);
}

TEST_F(ConfigureTest, GeometryPerSheetSettings) {
    record.Set16(DRVFB_PINFO_PAPER_KIND, 16);  // no table row: row 0's geometry
    ConfigureJob(*job, record.data());
    EXPECT_EQ(job->settings.paperKind, 16);
    EXPECT_EQ(job->frame.geometry.pageLines, 8200);
    EXPECT_EQ(job->frame.geometry.bytesPerLine, 616);
    // 128 lines per chunk at 600 dpi; the 300 dpi case below has 256.
    EXPECT_EQ(job->frame.geometry.chunkLines, 128);
    ReleaseJob(*job);

    record.Set16(DRVFB_PINFO_PAPER_KIND, 15).Set16(DRVFB_PINFO_CUSTOM_WIDTH, 3001).Set16(DRVFB_PINFO_CUSTOM_HEIGHT, 4000)
        .Set16(DRVFB_PINFO_RESOLUTION, 300);
    ConfigureJob(*job, record.data());
    EXPECT_EQ(job->frame.geometry.pageLines, 4000);
    // 3001 pixels need a 376th byte, since 375 bytes hold only 3000.
    EXPECT_EQ(job->frame.geometry.bytesPerLine, 376);
    EXPECT_EQ(job->frame.geometry.chunkLines, 256);
    ReleaseJob(*job);

    record.Set16(DRVFB_PINFO_PAPER_KIND, 5).Set16(DRVFB_PINFO_RESOLUTION, 600).Set16(DRVFB_PINFO_TILES_PER_SIDE, 3);
    ConfigureJob(*job, record.data());
    // The 128 lines of a band shared among 3 tiles, rounded up: 128 / 3 is 42.67, so 43. The band
    // itself stays at 128.
    EXPECT_EQ(job->frame.geometry.chunkLines, 43);
    EXPECT_EQ(job->frame.geometry.bandLines, 128);
    EXPECT_EQ(job->frame.geometry.pageLines, 3 * 6814);
    // Configuring works out the geometry only; the planes have no memory yet.
    for (const FramePlane& plane : job->frame.planes) EXPECT_EQ(plane.base, nullptr);
}

TEST_F(ConfigureTest, ObtainsIntakeAndBuildsEveryGreyPattern) {
    ASSERT_EQ(ConfigureJob(*job, record.data()), 1);
    ASSERT_NE(job->intake.intakeBuffer, nullptr);
    EXPECT_EQ(job->intake.intakeUsed, 0u);
    // Reads the far end of the buffer, which must be there in full size and zeroed.
    EXPECT_EQ(job->intake.intakeBuffer[INTAKE_BUFFER_SIZE - 1], 0);
    for (u8* pattern : job->caches.greyPatterns) EXPECT_NE(pattern, nullptr);
    // Unlike the grey patterns, the glyph and pattern slots are still empty after configuring.
    for (u8* slot : job->caches.glyphSlots) EXPECT_EQ(slot, nullptr);
    for (u8* slot : job->caches.patternSlots) EXPECT_EQ(slot, nullptr);
}

TEST_F(ConfigureTest, ReleaseIsSafeTwice) {
    ConfigureJob(*job, record.data());
    // The slot takes over this block, so the release below has to deal with it as with one the job
    // filled itself.
    job->caches.patternSlots[9] = static_cast<u8*>(PlatformAlloc(128));
    EXPECT_EQ(ReleaseJob(*job), 1);
    EXPECT_EQ(job->intake.intakeBuffer, nullptr);
    EXPECT_EQ(job->caches.patternSlots[9], nullptr);
    for (u8* pattern : job->caches.greyPatterns) EXPECT_EQ(pattern, nullptr);
    EXPECT_EQ(ReleaseJob(*job), 1);
}

TEST_F(ConfigureTest, NoIntakeBufferGivesZero) {
    PlatformTestFailAlloc(1);  // the first allocation of a monochrome job is the intake
    EXPECT_EQ(ConfigureJob(*job, record.data()), 0);
    EXPECT_EQ(job->intake.intakeBuffer, nullptr);
}

TEST_F(ConfigureTest, MonochromeNeverLoadsTheColourLibrary) {
    // Matching value 2 would load the library in a colour job, so the monochrome flag alone
    // decides here.
    record.Set16(DRVFB_PINFO_MONOCHROME, 1).Set16(DRVFB_PINFO_COLOR_MATCHING, 2);
    ConfigureJob(*job, record.data());
    EXPECT_EQ(job->colourLibrary.icmModule, nullptr);
    EXPECT_EQ(job->colourLibrary.icmTransform, 0u);
}

// Grey patterns: 96 rows of 12 bytes.
bool PixelSet(const u8* pattern, u32 row, u32 x, bool littleEndianWords) {
    // The leftmost pixel is the top bit of its word. Pixel 33 is in word 1 at bit 30, byte offset
    // 4 of the row; only the byte order within a word differs between the two screens.
    const u32 word = x / 32, bit = 31 - x % 32;
    const u8* at = pattern + row * 12 + word * 4;
    const u32 value = littleEndianWords ? ReadLe32(at) : LoadBe32(at);
    return (value >> bit) & 1;
}

TEST(GreyPattern, SixteenByScreenLittleEndianWords) {
    // No fixture releases this job, so the test frees the patterns itself at its end.
    auto job = test::NewJob();
    const u8* empty = BuildGreyPattern(*job, 0, 0);
    ASSERT_NE(empty, nullptr);
    for (u32 i = 0; i < 1152; ++i) ASSERT_EQ(empty[i], 0);
    const u8* full = BuildGreyPattern(*job, 0, 255);
    // At level 255 the rule level > 255 - threshold holds for any threshold of 1 or more, so one
    // zero in the screen would leave a hole here.
    for (u32 i = 0; i < 1152; ++i) ASSERT_EQ(full[i], 0xFF);  // every threshold >= 1
    for (u32 level : {1u, 64u, 128u, 200u, 254u}) {
        const u8* p = BuildGreyPattern(*job, 0, u8(level));
        for (u32 row = 0; row < 96; ++row)
            for (u32 x = 0; x < 96; ++x)
                ASSERT_EQ(PixelSet(p, row, x, true), level > 255u - MONO_SCREEN_16[(row % 16) * 16 + x % 16])
                    << level << " " << row << " " << x;
    }
    // Byte layout of level 128, row 0: pixels 0..31 > 127 - threshold; byte 0 holds pixels 24..31.
    const u8* p = BuildGreyPattern(*job, 0, 128);
    // Works out the first word of row 0 by the same rule, with pixel 0 in the top bit.
    u32 word = 0;
    for (u32 x = 0; x < 32; ++x)
        if (128 > 255 - MONO_SCREEN_16[x % 16]) word |= 0x80000000u >> x;
    // A little-endian word starts with its low byte, so the leftmost eight pixels are found in
    // p[3].
    EXPECT_EQ(p[0], u8(word));
    EXPECT_EQ(p[3], u8(word >> 24));
    // The cache is looked up by level alone. A job must therefore keep to one screen until its
    // patterns are freed.
    EXPECT_EQ(BuildGreyPattern(*job, 1, 128), p);  // cached, whatever the select
    // Clears each slot as it frees the block, so no slot is left pointing at freed memory.
    for (u8*& slot : job->caches.greyPatterns) PlatformFree(std::exchange(slot, nullptr));
}

TEST(GreyPattern, TwelveByScreenBigEndianWords) {
    // A new job, because patterns cached for the other screen would be returned unchanged.
    auto job = test::NewJob();
    for (u32 level : {0u, 1u, 100u, 128u, 254u, 255u}) {
        const u8* p = BuildGreyPattern(*job, 1, u8(level));
        ASSERT_NE(p, nullptr);
        for (u32 row = 0; row < 96; ++row)
            for (u32 x = 0; x < 96; ++x)
                ASSERT_EQ(PixelSet(p, row, x, false), level > 255u - MONO_SCREEN_12[(row % 12) * 12 + x % 12])
                    << level << " " << row << " " << x;
    }
    // Byte 0 holds pixels 0..7, most significant bit first.
    const u8* p = job->caches.greyPatterns[128];
    u8 first = 0;
    for (u32 x = 0; x < 8; ++x)
        if (128 > 255 - MONO_SCREEN_12[x]) first |= u8(0x80 >> x);
    EXPECT_EQ(p[0], first);
    // Levels that were not built have null slots, which go through the same call.
    for (u8*& slot : job->caches.greyPatterns) PlatformFree(std::exchange(slot, nullptr));
}

}  // namespace
}  // namespace drvfb
