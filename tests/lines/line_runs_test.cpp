// The run set-up of pen lines, the spine it walks, and the placement of a
// walk anywhere on that spine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "lines/line_runs.h"

namespace drvfb {
namespace {

// Checks the run-based line code against references worked out separately: a hand-listed set of
// run lengths, a plain Bresenham line, and the full walk of the same line. The tests build a line
// with Runs, expand it to a pixel list with Spine, and compare pixels, resumed walks or index
// ranges with that list. The random tests use fixed seeds, so a failing case comes back on the
// next run. Every line here has x2 at or right of x1, which the Bresenham reference relies on.
struct Pixel {
    s32 x, y;
    bool operator==(const Pixel&) const = default;
};

LineRuns Runs(s32 x1, s32 y1, s32 x2, s32 y2) {
    // The end points must be in place before SetUpLineRuns, which gets nothing but this struct to
    // work from; every other field starts at zero.
    LineRuns line{};
    line.x1 = x1, line.y1 = y1, line.x2 = x2, line.y2 = y2;
    SetUpLineRuns(line);
    return line;
}

std::vector<Pixel> Spine(const LineRuns& line) {
    std::vector<Pixel> pixels;
    ForEachSpinePixel(line, [&](s32 x, s32 y) { pixels.push_back({x, y}); });
    return pixels;
}

TEST(LineRuns, RunsOfALineTwoToFortyAcross) {
    const std::vector<Pixel> spine = Spine(Runs(2, 3, 40, 10));
    ASSERT_EQ(spine.size(), 39u);
    std::vector<s32> runs;
    // Starting one row above the first pixel makes that pixel open the first run, so runs.back()
    // is never called on an empty list.
    s32 row = spine[0].y - 1;
    for (const Pixel& p : spine) {
        if (p.y != row) runs.push_back(0), row = p.y;
        ++runs.back();
    }
    // Eight rows, 3 to 10, and the runs add up to the 39 pixels asserted above.
    EXPECT_EQ(runs, (std::vector<s32>{3, 6, 5, 6, 5, 5, 6, 3}));
    EXPECT_EQ(spine.front(), (Pixel{2, 3}));
    EXPECT_EQ(spine.back(), (Pixel{40, 10}));
    for (size_t i = 1; i < spine.size(); ++i) EXPECT_EQ(spine[i].x, spine[i - 1].x + 1);
}

// Bresenham's line from (x1, y1) with the minor coordinate rounded to the
// nearest pixel, ties all one way.
std::vector<Pixel> Bresenham(s32 x1, s32 y1, s32 x2, s32 y2, bool tiesDown) {
    const s32 dx = x2 - x1, dy = y2 - y1, ady = std::abs(dy);
    const bool steep = dx < ady;
    const s64 major = steep ? ady : dx, minor = steep ? dx : ady;
    std::vector<Pixel> out;
    for (s64 i = 0; i <= major; ++i) {
        // Adding major before dividing by 2 * major rounds to nearest. With major 4, minor 2 and i
        // = 1 the exact offset is one half: (4 + 4) / 8 gives 1, and with tiesDown (4 + 4 - 1) / 8
        // gives 0. A single-point line has major 0 and skips the division.
        const s64 off = major ? (2 * i * minor + major - (tiesDown ? 1 : 0)) / (2 * major) : 0;
        const s32 along = s32(dy < 0 ? -i : i);
        // The offset is rounded as a magnitude and gets its sign afterwards, so rising and falling
        // lines break ties alike, relative to the start point.
        out.push_back(steep ? Pixel{x1 + s32(off), y1 + along} : Pixel{x1 + s32(i), y1 + (dy < 0 ? -s32(off) : s32(off))});
    }
    return out;
}

TEST(LineRuns, SpineIsABresenhamLineInEveryOctant) {
    std::mt19937 random(7);
    for (int n = 0; n < 4000; ++n) {
        // The first 3000 lines stay within 90 pixels, where ties and flat or steep extremes are
        // frequent; the last 1000 reach up to 3000.
        const s32 span = n < 3000 ? 90 : 3000;
        const s32 x1 = s32(random() % span) - span / 2, y1 = s32(random() % span) - span / 2;
        const s32 x2 = x1 + s32(random() % span), y2 = s32(random() % span) - span / 2;
        const LineRuns line = Runs(x1, y1, x2, y2);
        const std::vector<Pixel> spine = Spine(line);
        ASSERT_EQ(s32(spine.size()), SpinePixels(line));
        // Either tie rule is accepted, but one rule has to hold for the whole line: a spine that
        // mixes them fails.
        const bool match = spine == Bresenham(x1, y1, x2, y2, false) || spine == Bresenham(x1, y1, x2, y2, true);
        ASSERT_TRUE(match) << x1 << "," << y1 << " to " << x2 << "," << y2;
    }
}

TEST(LineRuns, CursorPlacedAnywhereContinuesTheWalk) {
    std::mt19937 random(11);
    for (int n = 0; n < 1500; ++n) {
        const s32 x1 = s32(random() % 400), y1 = s32(random() % 400);
        const LineRuns line = Runs(x1, y1, x1 + s32(random() % 400), s32(random() % 400));
        const std::vector<Pixel> spine = Spine(line);
        const s32 start = s32(random() % spine.size());
        // The walk resumed at `start` gives the rest of the spine.
        SpineCursor c = SpineCursorAt(line, start);
        std::vector<Pixel> rest;
        // The cursor may start in the middle of a run, so runLeft is used up before NextRun is
        // asked for another. The slice extra is added between runs, also after the last one, where
        // no pixel is read any more.
        do {
            for (; c.runLeft > 0; --c.runLeft) {
                rest.push_back({c.x, c.y});
                c.x += line.runStepX, c.y += line.runStepY;
            }
            c.x += line.sliceExtraX, c.y += line.sliceExtraY;
        } while (NextRun(line, c));
        ASSERT_EQ(rest, std::vector<Pixel>(spine.begin() + start, spine.end())) << n;
    }
}

TEST(LineRuns, SpanInsideABoxIsExactlyThePixelsInIt) {
    std::mt19937 random(5);
    for (int n = 0; n < 1500; ++n) {
        const s32 x1 = s32(random() % 600) - 300, y1 = s32(random() % 600) - 300;
        const LineRuns line = Runs(x1, y1, x1 + s32(random() % 600), s32(random() % 600) - 300);
        const s32 xMin = s32(random() % 100) - 50, yMin = s32(random() % 100) - 50;
        const s32 xMax = xMin + s32(random() % 120), yMax = yMin + s32(random() % 120);
        const std::vector<Pixel> spine = Spine(line);
        // The spine never turns back in x or y, so its pixels inside the box are consecutive and
        // the first and last index describe them all. Box edges are inclusive.
        s32 first = -1, last = -2;
        for (s32 i = 0; i < s32(spine.size()); ++i) {
            const Pixel p = spine[size_t(i)];
            if (p.x < xMin || p.x > xMax || p.y < yMin || p.y > yMax) continue;
            if (first < 0) first = i;
            last = i;
        }
        const SpineSpan span = SpineSpanInside(line, xMin, xMax, yMin, yMax);
        if (first < 0) {
            // An empty result is any span with first above last; the exact values are left open.
            EXPECT_GT(span.first, span.last);
        } else {
            EXPECT_EQ(span.first, first);
            EXPECT_EQ(span.last, last);
        }
    }
}

}  // namespace
}  // namespace drvfb
