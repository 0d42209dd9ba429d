/*
 * Checks the constant tables behind halftoning and the rules that pick among them. A tone curve
 * corrects a grey value, and a threshold screen then decides pixel by pixel whether a level leaves
 * a mark. The job's settings choose both: monochrome jobs go by halftoneSelect, colour jobs by
 * resolution and plane. The later tests judge the colour screens by how evenly they spread their
 * marks, so a changed table can pass without matching fixed cells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raster/halftone.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

TEST(ToneCurve, CorrectionCurvesAndIdentity) {
    EXPECT_EQ(ToneCurveFor(0)[1], 35);
    EXPECT_EQ(ToneCurveFor(1)[1], 10);
    EXPECT_EQ(ToneCurveFor(0)[120], 188);
    EXPECT_EQ(ToneCurveFor(1)[120], 178);
    // Selectors 2..7 and anything larger (retMode - 1 as 16 bits) give the identity.
    for (u16 select : {2, 3, 7, 8, 9, 255, 0xFFFF}) {
        const u8* curve = ToneCurveFor(select);
        for (u32 v = 0; v < 256; ++v) ASSERT_EQ(curve[v], v) << "select " << select;
    }
    auto job = test::NewJob();
    job->settings.halftoneSelect = 1;
    EXPECT_EQ(ToneCurve(*job), TONE_CURVES[1]);
}

// The plane number makes no difference in a monochrome job: select 0 gives the 16-wide screen and
// 3 the 12-wide one for each plane tried.
TEST(SelectScreen, MonochromeFollowsHalftoneSelect) {
    auto job = test::NewJob();
    job->settings.monochrome = 1;
    for (u8 plane = 0; plane < 4; ++plane) {
        job->settings.halftoneSelect = 0;
        ThresholdScreen s = SelectScreen(*job, plane);
        EXPECT_EQ(s.cells, MONO_SCREEN_16);
        EXPECT_EQ(s.width, 16);
        // The row lengths expected in these tests are the smallest multiples of both the screen's
        // width and 32: 32 for width 16, 96 for 12 and 160 for 40.
        EXPECT_EQ(s.rowLength, 32);
        job->settings.halftoneSelect = 3;
        s = SelectScreen(*job, plane);
        EXPECT_EQ(s.cells, MONO_SCREEN_12);
        EXPECT_EQ(s.width, 12);
        EXPECT_EQ(s.rowLength, 96);
    }
    EXPECT_EQ(MonoScreen16(), MONO_SCREEN_16);
    EXPECT_EQ(MonoScreen12(), MONO_SCREEN_12);
}

// Sorting drops the positions, so two screens compare equal when they hold the same thresholds
// equally often, however these are arranged.
std::vector<u8> SortedCells(const ThresholdScreen& s) {
    std::vector<u8> v(s.cells, s.cells + s.width * s.width);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(SelectScreen, ColourSetByResolutionWithSameValues) {
    auto job = test::NewJob();
    const u16 widths[4] = {16, 40, 40, 12};
    const u16 lengths[4] = {32, 160, 160, 96};
    for (u8 plane = 0; plane < 4; ++plane) {
        job->settings.halftoneSelect = 1;  // ignored in colour jobs
        job->settings.resolution = 600;
        const ThresholdScreen at600 = SelectScreen(*job, plane);
        job->settings.resolution = 300;
        // 300 dpi shares the 600 dpi set; 1200 dpi has tables of its own.
        EXPECT_EQ(SelectScreen(*job, plane).cells, at600.cells);
        job->settings.resolution = 1200;
        const ThresholdScreen at1200 = SelectScreen(*job, plane);
        EXPECT_EQ(at600.cells, COLOUR_SCREENS[0][plane].cells);
        EXPECT_EQ(at1200.cells, COLOUR_SCREENS[1][plane].cells);
        EXPECT_NE(at600.cells, at1200.cells);
        EXPECT_EQ(at600.width, widths[plane]);
        EXPECT_EQ(at1200.width, widths[plane]);
        EXPECT_EQ(at600.rowLength, lengths[plane]);
        EXPECT_EQ(SortedCells(at600), SortedCells(at1200)) << "plane " << int(plane);
    }
    job->settings.resolution = 600;
    // A plane number past the last one falls back to the black screen.
    EXPECT_EQ(SelectScreen(*job, 9).cells, COLOUR_SCREENS[0][PLANE_K].cells);
}

// Under "value > threshold" the 16 x 16 screen marks nothing at 0 and everything from 253.
TEST(MonoScreens, ExtremeLevels) {
    for (u8 t : MONO_SCREEN_16) {
        EXPECT_FALSE(0 > t);
        // Together with the loop over the table this bounds the thresholds at 252.
        EXPECT_TRUE(253 > t);
    }
    // With thresholds from 1 to 254, level 0 marks nothing and level 255 marks each cell.
    for (u8 t : MONO_SCREEN_12) EXPECT_TRUE(t >= 1 && t <= 254);
}

// Thresholds are spread over each screen: at every level, every block of the
// screen holds about its share of marked cells, and cells of one band of
// values never form large connected groups (the screen tiles the page, so
// neighbours wrap around).
struct ScreenCase {
    const char* name;
    ThresholdScreen screen;
    u32 block;      // block side
    double spread;  // allowed deviation from the mean count per block
};
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class ColourScreenDispersion : public ::testing::TestWithParam<ScreenCase> {};

// For each level the marked cells of the screen are counted, scaled to the area of one block and
// compared with each block. If 128 of 256 cells are marked, a 4 x 4 block should hold 128 x 16 /
// 256 = 8, and a spread of 4 accepts 4 to 12.
TEST_P(ColourScreenDispersion, EveryLevelCoversEveryBlock) {
    const ScreenCase& c = GetParam();
    const u32 w = c.screen.width;
    for (u32 level = 16; level < 255; level += 16) {
        u32 total = 0;
        for (u32 i = 0; i < w * w; ++i) total += level > c.screen.cells[i];
        const double mean = double(total) * c.block * c.block / (w * w);
        // The block side divides the width in each case used (16 by 4, 40 by 8, 12 by 4), so no
        // block runs over the edge.
        for (u32 by = 0; by < w; by += c.block)
            for (u32 bx = 0; bx < w; bx += c.block) {
                u32 count = 0;
                for (u32 y = by; y < by + c.block; ++y)
                    for (u32 x = bx; x < bx + c.block; ++x) count += level > c.screen.cells[y * w + x];
                EXPECT_NEAR(count, mean, c.spread) << c.name << " level " << level << " block " << by
                                                   << "," << bx;
            }
    }
}

// A flood fill over the four direct neighbours measures each connected group of cells whose
// thresholds lie within the same 32 values.
TEST_P(ColourScreenDispersion, BandsHaveNoLargeClusters) {
    const ScreenCase& c = GetParam();
    const u32 w = c.screen.width;
    for (u32 lo = 0; lo < 255; lo += 32) {
        auto inBand = [&](u32 i) { return c.screen.cells[i] >= lo && c.screen.cells[i] < lo + 32; };
        std::vector<bool> seen(w * w);
        for (u32 start = 0; start < w * w; ++start) {
            if (seen[start] || !inBand(start)) continue;
            std::vector<u32> stack{start};
            // Cells are marked when pushed, not when popped, so one reached from two neighbours is
            // stacked and counted once.
            seen[start] = true;
            u32 size = 0;
            while (!stack.empty()) {
                const u32 i = stack.back();
                stack.pop_back();
                ++size;
                const u32 y = i / w, x = i % w;
                // Adding w - 1 steps back by one without letting the unsigned value drop below 0:
                // from row 0 of 16 it gives row 15.
                const u32 around[4] = {((y + 1) % w) * w + x, ((y + w - 1) % w) * w + x,
                                       y * w + (x + 1) % w, y * w + (x + w - 1) % w};
                for (u32 n : around)
                    if (!seen[n] && inBand(n)) {
                        seen[n] = true;
                        stack.push_back(n);
                    }
            }
            EXPECT_LE(size, 4u) << c.name << " band from " << lo;
        }
    }
}

// The 40-wide screens use blocks of 64 cells and the smaller ones blocks of 16, with the spread
// set to the block side.
INSTANTIATE_TEST_SUITE_P(
    AllColourScreens, ColourScreenDispersion,
    ::testing::Values(ScreenCase{"K0", COLOUR_SCREENS[0][0], 4, 4.0},
                      ScreenCase{"C0", COLOUR_SCREENS[0][1], 8, 8.0},
                      ScreenCase{"M0", COLOUR_SCREENS[0][2], 8, 8.0},
                      ScreenCase{"Y0", COLOUR_SCREENS[0][3], 4, 4.0},
                      ScreenCase{"K1", COLOUR_SCREENS[1][0], 4, 4.0},
                      ScreenCase{"C1", COLOUR_SCREENS[1][1], 8, 8.0},
                      ScreenCase{"M1", COLOUR_SCREENS[1][2], 8, 8.0},
                      ScreenCase{"Y1", COLOUR_SCREENS[1][3], 4, 4.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvfb
