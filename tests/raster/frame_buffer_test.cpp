/*
 * Checks how a page is divided into chunks of lines and how the memory behind those chunks lives
 * and dies. ComputePageGeometry turns resolution, paper and tiling into sizes, or refuses them.
 * SetUpPageFrame stores that geometry in the job and reserves address space for each plane in use,
 * after which EnsureChunk commits single chunks when they are first asked for. Recycling keeps
 * committed chunks for the next sheet, while releasing gives them back. Failure switches in the
 * platform layer make a chosen reserve or commit fail, and the byte helpers are tried on lengths
 * with odd tails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "driver/job.h"
#include "driver/job_state.h"
#include "support/pinfo_builder.h"
#include "platform/platform.h"
#include "raster/frame_buffer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

// Inputs of ComputePageGeometry followed by the sizes expected from it. In the table the custom
// sizes go with paper kind 15, and tiles is the number of pages along each side of a poster, 0 for
// a plain page.
struct GeometryCase {
    const char* name;
    u16 resolution;
    u32 paperKind;
    u16 customWidth, customHeight, tiles;
    u16 pageLines, bytesPerLine, chunkLines, bandLines, chunkCount;
};
// googletest finds this by argument lookup and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class PageGeometryTable : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PageGeometryTable, Computes) {
    const GeometryCase& c = GetParam();
    const PageGeometry g =
        ComputePageGeometry(c.resolution, c.paperKind, c.customWidth, c.customHeight, c.tiles);
    ASSERT_TRUE(g.usable);
    EXPECT_EQ(g.pageLines, c.pageLines);
    EXPECT_EQ(g.bytesPerLine, c.bytesPerLine);
    EXPECT_EQ(g.chunkLines, c.chunkLines);
    EXPECT_EQ(g.bandLines, c.bandLines);
    EXPECT_EQ(g.chunkCount, c.chunkCount);
    // Multiplied as 32 bits: 8188 bytes by 128 lines is 1048064, far beyond a u16.
    EXPECT_EQ(g.chunkBytes, u32(c.bytesPerLine) * c.chunkLines);
    // The reserve counts whole chunks, so the last one may reach below the page: Letter at 300 dpi
    // has 3200 lines but reserves 13 x 256 = 3328.
    EXPECT_EQ(g.reserveBytes, g.chunkBytes * c.chunkCount);
    EXPECT_EQ(g.bytesPerLine % 4, 0);
}

// Custom600 pads 1000 pixels, 125 bytes, to 128. At 1200 dpi the padded length is doubled to 256,
// where 2000 pixels padded afresh would give 252. Posters divide the band among the tiles,
// rounding up: 128 / 3 gives 43 lines, and 3 x 6814 = 20442 lines then need 476 chunks.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, PageGeometryTable,
    ::testing::Values(
        GeometryCase{"Letter600", 600, 1, 0, 0, 0, 6400, 616, 128, 128, 50},
        GeometryCase{"Letter300", 300, 1, 0, 0, 0, 3200, 308, 256, 256, 13},
        GeometryCase{"Monarch300", 300, 10, 0, 0, 0, 2150, 136, 256, 256, 9},
        GeometryCase{"A4at1200", 1200, 5, 0, 0, 0, 13628, 1192, 128, 128, 107},
        GeometryCase{"Other400IsLike600", 400, 5, 0, 0, 0, 6814, 596, 128, 128, 54},
        GeometryCase{"Custom600", 600, 15, 1000, 2000, 0, 2000, 128, 128, 128, 16},
        GeometryCase{"Custom300Unchanged", 300, 15, 1000, 2000, 0, 2000, 128, 256, 256, 8},
        GeometryCase{"Custom1200Doubled", 1200, 15, 1000, 2000, 0, 4000, 256, 128, 128, 32},
        GeometryCase{"WidestBandAt600", 600, 15, 65504, 100, 0, 100, 8188, 128, 128, 1},
        GeometryCase{"WidestBandAt1200", 1200, 15, 32736, 50, 0, 100, 8184, 128, 128, 1},
        GeometryCase{"WidestBandTiled", 600, 15, 65504, 100, 2, 200, 16376, 64, 128, 4},
        GeometryCase{"PaperKindWithoutRowUsesRow0", 600, 16, 0, 0, 0, 8200, 616, 128, 128, 65},
        GeometryCase{"Poster3At600", 600, 5, 0, 0, 3, 20442, 1788, 43, 128, 476},
        GeometryCase{"Poster6At300", 300, 8, 0, 0, 6, 9888, 864, 43, 256, 230}),
    [](const auto& info) { return std::string(info.param.name); });

// tileColumnOffset holds the byte at which column j of a poster starts within a line, whichever
// tile row i is asked for. Entries beyond the tile count stay 0.
TEST(PageGeometry, TileColumnOffsets) {
    // 3 tiles: j * single-page line length.
    PageGeometry g = ComputePageGeometry(600, 5, 0, 0, 3);
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j) EXPECT_EQ(g.tileColumnOffset[i][j], j * 596);
    EXPECT_EQ(g.tileColumnOffset[0][3], 0);
    // 5 or 6 tiles above 300 dpi: halved.
    g = ComputePageGeometry(600, 8, 0, 0, 5);
    ASSERT_TRUE(g.usable);
    for (u32 j = 0; j < 5; ++j) EXPECT_EQ(g.tileColumnOffset[4][j], j * 288 / 2);
    g = ComputePageGeometry(1200, 8, 0, 0, 6);
    ASSERT_TRUE(g.usable);
    // 128 band lines over 6 tiles round up to 22, so six chunks cover at least one band.
    EXPECT_EQ(g.chunkLines, 22);
    for (u32 j = 0; j < 6; ++j) EXPECT_EQ(g.tileColumnOffset[5][j], j * 576 / 2);
    // ... but not at 300 dpi, nor with 4 tiles.
    g = ComputePageGeometry(300, 8, 0, 0, 5);
    // Here 144 is the full line length of one page at 300 dpi, not a halved 288.
    for (u32 j = 0; j < 5; ++j) EXPECT_EQ(g.tileColumnOffset[1][j], j * 144);
    g = ComputePageGeometry(600, 8, 0, 0, 4);
    for (u32 j = 0; j < 4; ++j) EXPECT_EQ(g.tileColumnOffset[1][j], j * 288);
}

struct RefusedCase {
    const char* name;
    u16 resolution;
    u32 paperKind;
    u16 customWidth, customHeight, tiles;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedGeometry : public ::testing::TestWithParam<RefusedCase> {};

// A refusal zeroes the sizes but keeps chunkLines and bandLines nonzero, so dividing a line number
// by them stays defined. With chunkCount 0 there is no valid chunk index either.
TEST_P(RefusedGeometry, IsRefusedWithDefinedFields) {
    const RefusedCase& c = GetParam();
    const PageGeometry g =
        ComputePageGeometry(c.resolution, c.paperKind, c.customWidth, c.customHeight, c.tiles);
    EXPECT_FALSE(g.usable);
    EXPECT_EQ(g.pageLines, 0);
    EXPECT_EQ(g.bytesPerLine, 0);
    EXPECT_EQ(g.chunkCount, 0);
    EXPECT_EQ(g.chunkBytes, 0u);
    EXPECT_NE(g.chunkLines, 0);
    EXPECT_NE(g.bandLines, 0);
}

// Each case passes one limit. 65505 pixels need 8189 bytes, padded to 8192, and those are 65536
// pixels, one more than 16 bits hold; 65504 still fits. With two tiles the width of one page is
// what counts, as the joined line of 16384 bytes would fit. 1000 x 40000 fails only once its
// height is doubled to 80000.
INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedGeometry,
    ::testing::Values(RefusedCase{"SevenTiles", 600, 5, 0, 0, 7},
                      RefusedCase{"TooManyChunks", 600, 15, 1000, 10000, 6},  // 60000 lines / 22
                      RefusedCase{"PosterLinesOverflow", 1200, 0, 0, 0, 4},   // 4 x 16400
                      RefusedCase{"PosterBytesOverflow", 1200, 15, 65535, 100, 5},
                      RefusedCase{"CustomDoubledOverflow", 1200, 15, 1000, 40000, 0},
                      RefusedCase{"BandWidthOverflowAt600", 600, 15, 65505, 100, 0},  // 65536 pixels
                      RefusedCase{"BandWidthOverflowAt300", 300, 15, 65535, 100, 0},
                      RefusedCase{"BandWidthOverflowAt1200", 1200, 15, 32737, 50, 0},
                      RefusedCase{"TileBandWidthOverflow", 600, 15, 65505, 100, 2},
                      RefusedCase{"ZeroLines", 600, 15, 1000, 0, 0},
                      RefusedCase{"ZeroBytes", 600, 15, 0, 1000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from a job set to A4 at 600 dpi: 6814 lines of 596 bytes in 54 chunks of 128 lines, 76288
// bytes each. Tests change the settings before calling SetUpPageFrame themselves.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        job->settings.resolution = 600;
        job->settings.paperKind = 5;  // A4
        record.Set16(DRVFB_PINFO_COPIES, 3).Set16(DRVFB_PINFO_ORIENTATION, 1).Set16(DRVFB_PINFO_TILE_OVERLAP, 40);
    }
    // The failure switches are not part of the job, so one left on would reach into the next test.
    // They are turned off first, then the frame is given back; tests that already released it rely
    // on a second release being harmless.
    void TearDown() override {
        PlatformTestFailReserve(0);
        PlatformTestFailCommit(0);
        ReleasePageFrame(*job);
    }
    // Adding the flags counts the chunks because a committed chunk is marked with exactly 1.
    u32 CommittedCount(u8 plane) const {
        u32 n = 0;
        for (u8 flag : job->frame.planes[plane].committed) n += flag;
        return n;
    }
    test::JobPtr job = test::NewJob();
    test::PInfoBuilder record;
};

TEST_F(FrameBufferTest, SetUpReservesWithoutCommitting) {
    // A leftover count that set-up has to reset to 0.
    job->intake.intakeUsed = 1234;
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    EXPECT_EQ(job->intake.intakeUsed, 0u);
    EXPECT_EQ(job->settings.copies, 3);
    EXPECT_EQ(job->sheet.orientation, 1);
    EXPECT_EQ(job->settings.tileOverlap, 40);
    EXPECT_TRUE(job->frame.geometry.usable);
    EXPECT_EQ(job->frame.geometry.pageLines, 6814);
    EXPECT_EQ(job->frame.geometry.chunkCount, 54);
    for (u8 p = 0; p < 4; ++p) {
        EXPECT_NE(job->frame.planes[p].base, nullptr);
        // 54 x 76288 is 4119552 bytes of address space for each plane, none of it committed yet.
        EXPECT_EQ(job->frame.planes[p].reservedBytes, 54u * job->frame.geometry.chunkBytes);
        EXPECT_EQ(CommittedCount(p), 0u);
    }
}

TEST_F(FrameBufferTest, CommitsOnDemand) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    FramePlane& cyan = job->frame.planes[PLANE_C];
    u8* chunk = EnsureChunk(*job, PLANE_C, 7);
    ASSERT_NE(chunk, nullptr);
    // Chunks lie end to end, so chunk 7 starts 7 x 76288 = 534016 bytes into the plane.
    EXPECT_EQ(chunk, cyan.base + 7 * job->frame.geometry.chunkBytes);
    EXPECT_EQ(cyan.committed[7], 1);
    EXPECT_EQ(CommittedCount(PLANE_C), 1u);
    EXPECT_EQ(CommittedCount(PLANE_K), 0u);
    for (u32 i = 0; i < job->frame.geometry.chunkBytes; ++i) ASSERT_EQ(chunk[i], 0);
    // Marks in the first and last byte show that the whole chunk is writable and that asking for
    // it again does not clear it.
    chunk[0] = 0xA5;
    chunk[job->frame.geometry.chunkBytes - 1] = 0x5A;
    // Again: the same address, the content kept.
    EXPECT_EQ(EnsureChunk(*job, PLANE_C, 7), chunk);
    EXPECT_EQ(chunk[0], 0xA5);
    EXPECT_EQ(chunk[job->frame.geometry.chunkBytes - 1], 0x5A);
    // The last chunk covers lines below the page's end, all writable.
    u8* last = EnsureChunk(*job, PLANE_K, 53);
    ASSERT_NE(last, nullptr);
    last[job->frame.geometry.chunkBytes - 1] = 1;
    // Indexes one past the end, chunk 54 and then plane 4, give null and no address outside the
    // reserve.
    EXPECT_EQ(EnsureChunk(*job, PLANE_K, 54), nullptr);
    EXPECT_EQ(EnsureChunk(*job, 4, 0), nullptr);
}

TEST_F(FrameBufferTest, ReleaseGivesBackEverythingOnce) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    ASSERT_NE(EnsureChunk(*job, PLANE_K, 0), nullptr);
    ASSERT_NE(EnsureChunk(*job, PLANE_Y, 53), nullptr);
    ReleasePageFrame(*job);
    for (const FramePlane& plane : job->frame.planes) {
        EXPECT_EQ(plane.base, nullptr);
        EXPECT_EQ(plane.reservedBytes, 0u);
    }
    for (u8 p = 0; p < 4; ++p) EXPECT_EQ(CommittedCount(p), 0u);
    ReleasePageFrame(*job);  // nothing left to give back
    // With the plane's base gone there is nothing to commit into, so a released frame refuses
    // requests until the next set-up.
    EXPECT_EQ(EnsureChunk(*job, PLANE_K, 0), nullptr);
    // The next sheet starts fresh.
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    u8* chunk = EnsureChunk(*job, PLANE_K, 0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk[0], 0);
}

TEST_F(FrameBufferTest, SecondSetUpDiscardsThePage) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    u8* chunk = EnsureChunk(*job, PLANE_M, 2);
    ASSERT_NE(chunk, nullptr);
    chunk[10] = 0xFF;
    // Letter lines are 616 bytes against 596 for A4, so chunk 2 now starts at another offset. The
    // address must be asked for again, since the old one belongs to the former layout.
    job->settings.paperKind = 1;
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    EXPECT_EQ(job->frame.geometry.chunkCount, 50);
    EXPECT_EQ(CommittedCount(PLANE_M), 0u);
    chunk = EnsureChunk(*job, PLANE_M, 2);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk[10], 0);
}

// A finished sheet keeps its chunks, cleared: the next sheet of the same
// geometry takes them up again without committing memory, a set-up in the
// middle of a page clears them too, and the job's end gives them back.
TEST_F(FrameBufferTest, SheetsReuseTheirChunksCleared) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    const u32 bytes = job->frame.geometry.chunkBytes;
    u8* const base = job->frame.planes[PLANE_M].base;
    u8* chunk = EnsureChunk(*job, PLANE_M, 5);
    ASSERT_NE(chunk, nullptr);
    std::memset(chunk, 0xFF, bytes);
    // The first round recycles the frame as after a finished sheet; the second calls set-up with
    // the page still in use. Only recycling takes the committed flag away before set-up, hence the
    // expected 0 and 1.
    for (bool completed : {true, false}) {
        if (completed) RecyclePageFrame(job->frame);
        EXPECT_EQ(CommittedCount(PLANE_M), completed ? 0u : 1u);
        ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
        EXPECT_EQ(job->frame.planes[PLANE_M].base, base);
        EXPECT_EQ(CommittedCount(PLANE_M), 0u);
        // The switch fails the next commit. Chunk 5 must come back without using it up, which
        // proves the memory was kept; chunk 6 then needs a real commit and runs into the failure.
        PlatformTestFailCommit(1);  // a commit now would fail
        EXPECT_EQ(EnsureChunk(*job, PLANE_M, 5), chunk);
        EXPECT_EQ(job->frame.planes[PLANE_M].committed[5], 1);
        // The chunk was filled with 0xFF beforehand, so a full count of zeros means it really was
        // cleared.
        EXPECT_EQ(std::count(chunk, chunk + bytes, 0), s64(bytes)) << (completed ? "after the sheet" : "set up again");
        EXPECT_EQ(EnsureChunk(*job, PLANE_M, 6), nullptr) << "never drawn: still to be committed";
        PlatformTestFailCommit(0);
        // Dirties the chunk again, or the second round would find it clear without any work by
        // set-up.
        std::memset(chunk, 0xFF, bytes);
    }
    ReleasePageFrame(*job);
    for (const FramePlane& plane : job->frame.planes) {
        EXPECT_EQ(plane.base, nullptr);
        // The spare flags must go with the memory; one left set would offer a chunk that no longer
        // exists.
        for (u8 flag : plane.spare) ASSERT_EQ(flag, 0);
    }
}

TEST_F(FrameBufferTest, MonochromeUsesPlaneZeroOnly) {
    job->settings.monochrome = 1;
    // A mark in plane 1 shows that set-up leaves planes 1 to 3 alone.
    job->frame.planes[PLANE_C].reservedBytes = 77;
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    EXPECT_NE(job->frame.planes[PLANE_K].base, nullptr);
    EXPECT_NE(EnsureChunk(*job, PLANE_K, 1), nullptr);
    for (u8 p = 1; p < 4; ++p) {
        EXPECT_EQ(EnsureChunk(*job, p, 1), nullptr);
        EXPECT_EQ(job->frame.planes[p].base, nullptr);
        EXPECT_EQ(CommittedCount(p), 0u);
    }
    EXPECT_EQ(job->frame.planes[PLANE_C].reservedBytes, 77u);
    // Put back to 0 so that TearDown does not release a plane that has a size but no memory.
    job->frame.planes[PLANE_C].reservedBytes = 0;
}

// A refused set-up still discards the page before it. The job must survive repeated releases in
// that state and work again once the tile count is valid.
TEST_F(FrameBufferTest, RefusedGeometryReservesNothing) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    ASSERT_NE(EnsureChunk(*job, PLANE_K, 0), nullptr);
    job->settings.tilesPerSide = 7;
    EXPECT_EQ(SetUpPageFrame(*job, record.data()), 0);
    EXPECT_FALSE(job->frame.geometry.usable);
    EXPECT_EQ(job->frame.geometry.chunkCount, 0);
    EXPECT_NE(job->frame.geometry.chunkLines, 0);
    for (u8 p = 0; p < 4; ++p) {
        EXPECT_EQ(job->frame.planes[p].base, nullptr);
        EXPECT_EQ(CommittedCount(p), 0u);
        EXPECT_EQ(EnsureChunk(*job, p, 0), nullptr);
    }
    ReleasePageFrame(*job);
    ReleasePageFrame(*job);
    job->settings.tilesPerSide = 0;
    EXPECT_EQ(SetUpPageFrame(*job, record.data()), 1);
    EXPECT_NE(EnsureChunk(*job, PLANE_K, 0), nullptr);
}

TEST_F(FrameBufferTest, FailedReserveLeavesThatPlaneBlank) {
    // Planes are reserved in order from K, so the second call is the one for C.
    PlatformTestFailReserve(2);  // plane C
    EXPECT_EQ(SetUpPageFrame(*job, record.data()), 0);
    // A return of 0 has two meanings, told apart here: the geometry is usable and the other planes
    // can be drawn on, whereas a refused geometry leaves no plane at all.
    EXPECT_TRUE(job->frame.geometry.usable);
    EXPECT_EQ(job->frame.planes[PLANE_C].base, nullptr);
    EXPECT_EQ(job->frame.planes[PLANE_C].reservedBytes, 0u);
    EXPECT_EQ(EnsureChunk(*job, PLANE_C, 0), nullptr);
    EXPECT_EQ(CommittedCount(PLANE_C), 0u);
    EXPECT_NE(EnsureChunk(*job, PLANE_K, 0), nullptr);
}

TEST_F(FrameBufferTest, FailedCommitIsNotWrittenThrough) {
    ASSERT_EQ(SetUpPageFrame(*job, record.data()), 1);
    PlatformTestFailCommit(1);
    EXPECT_EQ(EnsureChunk(*job, PLANE_K, 3), nullptr);
    // Neither flag nor address may be recorded when the commit fails; otherwise a later request
    // would hand out memory that is not there instead of trying again.
    EXPECT_EQ(job->frame.planes[PLANE_K].committed[3], 0);
    EXPECT_EQ(job->frame.planes[PLANE_K].chunkAddr[3], nullptr);
    // A later request commits it.
    PlatformTestFailCommit(0);
    EXPECT_NE(EnsureChunk(*job, PLANE_K, 3), nullptr);
    EXPECT_EQ(job->frame.planes[PLANE_K].committed[3], 1);
}

TEST(ByteHelpers, FillCopyInvert) {
    std::vector<u8> a(37), b(37);
    // Only the low byte of the fill value counts: 0x1C3 fills with 0xC3.
    EXPECT_EQ(FillBytes(a.data(), 0x1C3, 37), 1);
    for (u8 v : a) EXPECT_EQ(v, 0xC3);
    EXPECT_EQ(FillBytes(nullptr, 0, 0), 1);
    for (u32 i = 0; i < 37; ++i) a[i] = u8(i * 7);
    EXPECT_EQ(CopyBytes(b.data(), a.data(), 37), 1);
    EXPECT_EQ(a, b);
    // The lengths lie on both sides of 8 and include 37, which leaves a tail of 5. The 0x11
    // background shows that nothing after the nth byte is written.
    for (u32 n : {0u, 1u, 7u, 8u, 9u, 16u, 37u}) {
        std::vector<u8> out(37, 0x11);
        EXPECT_EQ(CopyInverted(out.data(), a.data(), n), 1);
        for (u32 i = 0; i < 37; ++i) ASSERT_EQ(out[i], i < n ? u8(~a[i]) : 0x11) << n << " " << i;
    }
    // b still equals a from the copy above, so the inverted bytes can be compared with a after
    // source and target were the same buffer.
    CopyInverted(b.data(), b.data(), 37);  // in place
    for (u32 i = 0; i < 37; ++i) EXPECT_EQ(b[i], u8(~a[i]));
}

}  // namespace
}  // namespace drvfb
