// N-up placement and page borders: the origins of every layout and the frame
// commands a border queues.
#include <gtest/gtest.h>

#include <vector>

#include "driver/intake.h"
#include "driver/placement.h"
#include "drvfb/commands.h"
#include "raster/frame_buffer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

using test::JobPtr;
using test::NewJob;

// Checks where each page of an N-up sheet begins and which rectangles its border is made of,
// against numbers worked out by hand. JobOn builds a job with its page geometry; Place sets the
// sheet state, runs the placement and returns the origin left in the job. Border tests pass that
// same job on to QueueAndDecode, which turns the queued command bytes back into sheet coordinates
// for comparison with FramePieces. Place has to come first, because the decoding adds the origin
// it stored. Coordinates go y before x throughout.
constexpr u8 A4 = 5, LETTER = 1;

JobPtr JobOn(u8 paperKind, u16 resolution, u16 pagesPerSheet) {
    JobPtr job = NewJob();
    job->settings.paperKind = paperKind;
    job->settings.resolution = resolution;
    job->settings.pagesPerSheet = pagesPerSheet;
    job->frame.geometry = ComputePageGeometry(resolution, paperKind, 0, 0, 0);
    return job;
}

struct Origin {
    s16 y, x;
    bool operator==(const Origin&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Origin;
// without it a failure would show raw bytes.
void PrintTo(const Origin& o, std::ostream* os) { *os << "(" << o.y << ", " << o.x << ")"; }

Origin Place(JobState& job, u16 index, u16 orientation, u16 sheetOrientation) {
    job.sheet.sheetPageIndex = index;
    job.sheet.orientation = orientation;
    job.sheet.sheetOrientation = sheetOrientation;
    PlaceLogicalPage(job);
    // The casts give the stored origin its signed 16-bit reading, in which landscape origins are
    // negative.
    return {s16(job.sheet.originY), s16(job.sheet.originX)};
}

TEST(Placement, FitTwoUp) {
    struct Case {
        u16 a, b, scale, offsetLong, offsetShort;
    };
    // The first two cases swap the sides and expect the same result, so the order of the arguments
    // must not matter. For 6400 x 4900, 60 percent of 6400 is 3840, and (4900 - 3840) / 2 leaves
    // the short offset of 530. A zero side must give scale 0 and offsets 0.
    for (const Case& c : {Case{6400, 4900, 60, 128, 530}, Case{4900, 6400, 60, 128, 530},
                          Case{3200, 2450, 54, 128, 361}, Case{0, 4900, 0, 0, 0}, Case{0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b);
        // Starting at 1 shows that the zero cases really write both offsets instead of leaving
        // them alone.
        u16 offsetLong = 1, offsetShort = 1;
        EXPECT_EQ(FitTwoUp(c.a, c.b, offsetLong, offsetShort), c.scale);
        EXPECT_EQ(offsetLong, c.offsetLong);
        EXPECT_EQ(offsetShort, c.offsetShort);
    }
}

TEST(Placement, GridMarginsOfA4) {
    struct Case {
        u16 n, orientation, resolution;
        s32 mx, my;
    };
    // At 300 dpi the landscape margin -59 becomes -30, where C++ division by 2 would give -29.
    // Layouts of 1 and 2 pages have no grid margins.
    for (const Case& c : {Case{4, 0, 600, 54, 74}, Case{9, 0, 600, 32, 45}, Case{16, 0, 600, 46, 67},
                          Case{4, 1, 600, 44, -59}, Case{9, 1, 600, 32, -45}, Case{16, 1, 600, 46, -67},
                          Case{4, 1, 300, 22, -30}, Case{2, 0, 600, 0, 0}, Case{1, 1, 600, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.n << "-up, orientation " << c.orientation << ", " << c.resolution);
        const GridMargins m = GridMarginsOf(c.n, A4, c.orientation, c.resolution);
        EXPECT_EQ(m.mx, c.mx);
        EXPECT_EQ(m.my, c.my);
    }
}

TEST(Placement, Origins) {
    struct Case {
        const char* name;
        u8 paperKind;
        u16 resolution, n, index, orientation, sheetOrientation;
        u16 booklet;
        Origin origin;
    };
    // The slot is the page index modulo the page count: index 21 of 16-up is slot 5, at row 1,
    // column 1. Portrait slots advance along x first; landscape slots advance along y first, in
    // the negative direction. In 2-up the second slot lies half a sheet further on: 128 + 6400 / 2
    // = 3328. A booklet swaps the two slots, so even indices land in slot 1.
    const Case cases[] = {
        {"2-up Letter 600 slot 0", LETTER, 600, 2, 0, 0, 0, 0, {128, 530}},
        {"2-up Letter 600 slot 1", LETTER, 600, 2, 1, 0, 0, 0, {3328, 530}},
        {"2-up Letter 600, third page back in slot 0", LETTER, 600, 2, 2, 0, 0, 0, {128, 530}},
        {"2-up Letter 300 slot 0", LETTER, 300, 2, 0, 0, 0, 0, {128, 361}},
        {"2-up Letter 300 slot 1", LETTER, 300, 2, 1, 0, 0, 0, {1728, 361}},
        {"2-up Letter landscape sheet slot 0", LETTER, 600, 2, 0, 1, 1, 0, {-128, 530}},
        {"2-up Letter landscape sheet slot 1", LETTER, 600, 2, 1, 1, 1, 0, {-3328, 530}},
        {"2-up landscape page on a portrait sheet: reordered", LETTER, 600, 2, 0, 1, 0, 0, {-3328, 530}},
        {"4-up A4 slot 0", A4, 600, 4, 0, 0, 0, 0, {74, 54}},
        {"4-up A4 slot 1", A4, 600, 4, 1, 0, 0, 0, {74, 2438}},
        {"4-up A4 slot 2", A4, 600, 4, 2, 0, 0, 0, {3481, 54}},
        {"4-up A4 slot 3", A4, 600, 4, 3, 0, 0, 0, {3481, 2438}},
        {"4-up landscape page on a portrait sheet: slot 0 becomes 1", A4, 600, 4, 0, 1, 0, 0, {-59 - 3407, 44}},
        {"4-up landscape sheet, landscape page, slot 2", A4, 600, 4, 2, 1, 1, 0, {-59, 44 + 2384}},
        {"4-up portrait page on a landscape sheet: slot 0 becomes 2", A4, 600, 4, 0, 0, 1, 0, {74 + 3407, 54}},
        {"4-up A4 at 300 dpi, margins halved", A4, 300, 4, 3, 0, 0, 0, {37 + 3407 / 2, 27 + 2400 / 2}},  // 300 bytes per line
        {"9-up A4 slot 4", A4, 600, 9, 4, 0, 0, 0, {45 + 6814 / 3, 32 + 4768 / 3}},
        {"9-up landscape page on a portrait sheet, slot 0 becomes 2", A4, 600, 9, 0, 1, 0, 0, {-45 - 2 * 2271, 32}},
        {"16-up A4 slot 15", A4, 600, 16, 15, 0, 0, 0, {67 + 3 * 1703, 46 + 3 * 1192}},
        {"16-up A4 slot 5 of the second sheet", A4, 600, 16, 21, 0, 0, 0, {67 + 1703, 46 + 1192}},
        {"1-up portrait", A4, 600, 1, 0, 0, 0, 0, {0, 0}},
        {"1-up landscape page on a portrait sheet", A4, 600, 1, 3, 1, 0, 0, {0, 0}},
        {"booklet: first page in slot 1", LETTER, 600, 2, 0, 0, 0, 1, {3328, 530}},
        {"booklet: second page in slot 0", LETTER, 600, 2, 1, 0, 0, 1, {128, 530}},
        {"booklet: the count runs on through the job", LETTER, 600, 2, 6, 0, 0, 1, {3328, 530}},
        {"record modes count past 32767 pages", A4, 600, 4, 40001, 0, 0, 0, {74, 2438}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobPtr job = JobOn(c.paperKind, c.resolution, c.n);
        job->settings.booklet = c.booklet;
        EXPECT_EQ(Place(*job, c.index, c.orientation, c.sheetOrientation), c.origin);
    }
}

TEST(Placement, InvalidPageCountBecomesOne) {
    for (u16 n : {0, 3, 5, 8, 17, 0xFFFF}) {
        SCOPED_TRACE(n);
        JobPtr job = JobOn(A4, 600, n);
        // In 4-, 9- or 16-up the landscape margins alone would move x off zero, so (0, 0) shows
        // that the 1-up path was taken. The corrected count is also written back to the settings,
        // where later steps read it.
        EXPECT_EQ(Place(*job, 7, 1, 0), (Origin{0, 0}));
        EXPECT_EQ(job->settings.pagesPerSheet, 1);
    }
}

TEST(Placement, CustomPaperTwoUpUsesTheCustomSize) {
    JobPtr job = JobOn(15, 600, 2);
    // These are set after JobOn has computed the geometry, so the expected origin depends on the
    // placement reading them from the settings when it is called. They match Letter at 600 dpi,
    // hence its slot 1 origin.
    job->settings.customWidth = 4900;
    job->settings.customHeight = 6400;
    EXPECT_EQ(Place(*job, 1, 0, 0), (Origin{3328, 530}));
    job->settings.customWidth = 0;  // no sheet: offsets 0, no division by zero
    job->settings.customHeight = 0;
    EXPECT_EQ(Place(*job, 1, 0, 0), (Origin{0, 0}));
}

// The queued border, decoded: the raster operation and colour, then eight
// rectangles (top, left, bottom, right) on the sheet, each command a chunk of
// its own.
struct Rect {
    // The bottom and right ends are exclusive: each is the start plus the box's height or width.
    s32 top, left, bottom, right;
    bool operator==(const Rect&) const = default;
};
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "lines " << r.top << ".." << r.bottom << ", pixels " << r.left << ".." << r.right;
}

std::vector<Rect> QueueAndDecode(JobState& job) {
    std::vector<u8> intake(INTAKE_BUFFER_SIZE);
    job.intake.intakeBuffer = intake.data();
    job.intake.intakeUsed = 0;
    EXPECT_EQ(QueuePageBorder(job), 1);
    const u8* p = intake.data();
    const u32 used = job.intake.intakeUsed;
    // The vector is freed on return while the job lives on, so the job must not keep the pointer.
    job.intake.intakeBuffer = nullptr;
    // The header is 6 bytes (command, raster operation, 32-bit colour); each rectangle takes 3 for
    // y, 3 for x and 5 for the box.
    EXPECT_EQ(used, 6u + 8 * 11);
    // EXPECT does not stop the function, so a wrong length returns here before the loop reads
    // bytes that are not there. Callers then fail on the empty list.
    if (used != 6 + 8 * 11) return {};
    EXPECT_EQ(p[0], DRVFB_CMD_SET_ROP_COLOUR);
    EXPECT_EQ(p[1], 0xF0);
    EXPECT_EQ(ReadLe32(p + 2), 0x81000000u);
    std::vector<Rect> rects;
    for (const u8* r = p + 6; r < p + used; r += 11) {
        EXPECT_EQ(r[0], DRVFB_CMD_SET_Y);
        EXPECT_EQ(r[3], DRVFB_CMD_SET_X);
        EXPECT_EQ(r[6], DRVFB_CMD_BOX);
        // The interpreter adds the origin in 16 bits.
        const s32 top = s16(u16(ReadLe16(r + 1) + job.sheet.originY));
        const s32 left = s16(u16(ReadLe16(r + 4) + job.sheet.originX));
        rects.push_back({top, left, top + s16(ReadLe16(r + 7)), left + s16(ReadLe16(r + 9))});
    }
    return rects;
}

// The eight pieces of a 4-pixel frame around lines a <= y < c, pixels
// b <= x < d, in the order they are queued.
std::vector<Rect> FramePieces(s32 a, s32 b, s32 c, s32 d) {
    // Corners and edges share no pixel. The order is top left, left, top, top right, right, bottom
    // right, bottom left, bottom; the landscape test relies on indices 0 and 5 being opposite
    // corners.
    return {{a, b, a + 4, b + 4},         {a + 4, b, c - 4, b + 4}, {a, b + 4, a + 4, d - 4},
            {a, d - 4, a + 4, d},         {a + 4, d - 4, c - 4, d}, {c - 4, d - 4, c, d},
            {c - 4, b, c, b + 4},         {c - 4, b + 4, c, d - 4}};
}

TEST(Placement, Borders) {
    struct Case {
        const char* name;
        u8 paperKind;
        u16 n, index, orientation;
        s32 a, b, c, d;  // the frame on the sheet
    };
    // In 2-up the frame starts at the page origin and measures 60 percent of the Letter sheet:
    // 2940 lines by 3840 pixels. In the other layouts it lies 16 pixels inside the cell, whatever
    // the margins.
    const Case cases[] = {
        // Cell 0 of 4-up A4 is 3407 x 2384: the frame is 16 pixels inside it.
        {"4-up A4 portrait, first cell", A4, 4, 0, 0, 16, 16, 3391, 2368},
        {"4-up A4 portrait, last cell", A4, 4, 3, 0, 3407 + 16, 2384 + 16, 3407 + 3391, 2384 + 2368},
        {"2-up Letter portrait, first page", LETTER, 2, 0, 0, 128, 530, 128 + 2940, 530 + 3840},
        {"2-up Letter portrait, second page", LETTER, 2, 1, 0, 3328, 530, 3328 + 2940, 530 + 3840},
        {"16-up A4 portrait, slot 5", A4, 16, 5, 0, 1703 + 16, 1192 + 16, 1703 + 16 + 1671, 1192 + 16 + 1160},
        {"1-up: the sheet 16 pixels in", A4, 1, 0, 0, 16, 16, 6814 - 16, 4768 - 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobPtr job = JobOn(c.paperKind, 600, c.n);
        Place(*job, c.index, c.orientation, c.orientation);
        EXPECT_EQ(QueueAndDecode(*job), FramePieces(c.a, c.b, c.c, c.d));
    }
}

TEST(Placement, LandscapeBordersLieOnTheSheet) {
    // A landscape page's origin is negative; its frame comes back onto the
    // sheet through the 16-bit addition and stays inside its cell.
    for (u16 n : {2, 4, 9, 16}) {
        for (u16 index = 0; index < n; ++index) {
            SCOPED_TRACE(testing::Message() << n << "-up, page " << index);
            JobPtr job = JobOn(A4, 600, n);
            Place(*job, index, 1, 1);
            const std::vector<Rect> rects = QueueAndDecode(*job);
            // Must be an ASSERT: QueueAndDecode may return an empty list, and the next lines index
            // it.
            ASSERT_EQ(rects.size(), 8u);
            const Rect& corner = rects[0];
            const Rect& far = rects[5];
            EXPECT_GE(corner.top, 0);
            EXPECT_GE(corner.left, 0);
            // Equality is allowed because the ends are exclusive; 6814 lines by 4768 pixels is the
            // whole A4 sheet at 600 dpi.
            EXPECT_LE(far.bottom, 6814);
            EXPECT_LE(far.right, 4768);
            EXPECT_LT(corner.top, far.bottom);
            EXPECT_LT(corner.left, far.right);
        }
    }
}

}  // namespace
}  // namespace drvfb
