// Pen lines on an A4 600 dpi plane (596 bytes x 6814 lines): 100 000 random
// lines of 10 to 2000 pixels on the plain halftoned plot and on a dashed
// raster-operation routine, 100 000 pattern-filled rules, reported as spine
// pixels per second; the cost of lines that reach far beyond the page; and
// memset of the same plane, for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "driver/job_state.h"
#include "lines/line_drawing.h"
#include "platform/platform.h"
#include "support/frame_fixture.h"
#include "support/job_views.h"

namespace drvfb {
namespace {

constexpr u16 LINE_BYTES = 596;
constexpr u16 PAGE_LINES = 6814;
constexpr u16 CHUNK_LINES = 128;
constexpr u32 LINES = 100000;
constexpr u32 MID_GREY = 0x81800000;

struct BenchPage {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    test::FrameFixture frame;
    std::vector<u8>& plane = frame.planes[0];
    std::vector<u8> grey;

    BenchPage() {
        job->settings.monochrome = 1;
        job->settings.halftoneSelect = 2;
        frame.Attach(job->frame, test::FrameLayout{LINE_BYTES, PAGE_LINES, CHUNK_LINES, 1});
        grey.assign(BRUSH_BYTES, 0);
        for (u32 i = 0; i < BRUSH_BYTES; ++i) grey[i] = (i / BRUSH_LINE_BYTES) % 2 ? 0xAA : 0x55;
        for (u8*& g : job->caches.greyPatterns) g = grey.data();
    }
    ~BenchPage() {
        ReleaseCombinedBrush(*job);
        PlatformFree(job);
    }
    BenchPage(const BenchPage&) = delete;
    BenchPage& operator=(const BenchPage&) = delete;
    void Pen(u8 code, u8 style) {
        SetBrush(*job, MID_GREY);
        SetRop(*job, code, MID_GREY);
        job->drawing.penStyle = style;
    }
};

struct LineSet {
    std::vector<LineEnds> lines;
    s64 spinePixels = 0;
};

// Random directions, or only horizontal and vertical ones, inside the page.
LineSet RandomLines(bool rules) {
    std::mt19937 random(1);
    LineSet set;
    const s32 width = LINE_BYTES * 8;
    while (set.lines.size() < LINES) {
        const s32 length = 10 + s32(random() % 1991);
        const s32 x1 = s32(random() % u32(width)), y1 = s32(random() % PAGE_LINES);
        s32 x2, y2;
        if (rules) {
            const bool across = random() % 2;
            x2 = across ? x1 + length - 1 : x1;
            y2 = across ? y1 : y1 + length - 1;
        } else {
            const double angle = double(random() % 36000) * 3.14159265358979 / 18000.0;
            x2 = x1 + s32(std::lround(std::cos(angle) * (length - 1)));
            y2 = y1 + s32(std::lround(std::sin(angle) * (length - 1)));
        }
        if (x2 < 0 || x2 >= width || y2 < 0 || y2 >= PAGE_LINES) continue;
        if (!rules && (x1 == x2 || y1 == y2)) continue;  // rules are filled, not plotted
        set.lines.push_back({u16(x1), u16(y1), u16(x2), u16(y2)});
        set.spinePixels += std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1;
    }
    return set;
}

void DrawAll(benchmark::State& state, u8 code, u8 style, bool rules) {
    BenchPage page;
    page.Pen(code, style);
    const LineSet set = RandomLines(rules);
    RasterContext raster = RasterOf(*page.job);
    for (auto _ : state) {
        for (const LineEnds& line : set.lines) DrawLine(raster, line, MID_GREY);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(s64(state.iterations()) * set.spinePixels);
}

void BM_MemsetPlane(benchmark::State& state) {
    BenchPage page;
    const size_t bytes = size_t(LINE_BYTES) * PAGE_LINES;
    for (auto _ : state) {
        std::memset(page.plane.data(), 0xFF, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(bytes));
}

void BM_LinesPlainPlot(benchmark::State& state) { DrawAll(state, 0xF0, 0, false); }
void BM_LinesDashedInvert(benchmark::State& state) { DrawAll(state, 0x5A, 3, false); }
void BM_LinesDashedHalftone(benchmark::State& state) { DrawAll(state, 0xF0, 1, false); }
void BM_RulesPatternFill(benchmark::State& state) { DrawAll(state, 0xF0, 0, true); }

// Lines with end points tens of thousands of pixels off the page, per line:
// ones that cross the page (their part on it is drawn), and ones that pass it
// by (nothing is drawn).
void FarOff(benchmark::State& state, const std::vector<LineEnds>& lines) {
    BenchPage page;
    page.Pen(0x5A, 2);
    RasterContext raster = RasterOf(*page.job);
    for (auto _ : state) {
        for (const LineEnds& line : lines) DrawLine(raster, line, MID_GREY);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(s64(state.iterations()) * s64(lines.size()));
}
void BM_FarOffLinesCrossingThePage(benchmark::State& state) {
    FarOff(state, {{0, 3000, 32767, 3400}, {1, 32767, 32767, 1}});
}
void BM_FarOffLinesMissingThePage(benchmark::State& state) {
    FarOff(state, {{20000, 100, 32000, 30000}, {30000, 32767, 32767, 0}, {4000, 7000, 32767, 32000}});
}

BENCHMARK(BM_MemsetPlane);
BENCHMARK(BM_LinesPlainPlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesDashedInvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesDashedHalftone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesPatternFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FarOffLinesCrossingThePage);
BENCHMARK(BM_FarOffLinesMissingThePage);

}  // namespace
}  // namespace drvfb
