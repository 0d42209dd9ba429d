// Row handler throughput on an A4 600 dpi plane (596 bytes x 6814 lines):
// solid and pattern fills of the whole page, and a page of 10 000 glyphs of
// 40 x 50 pixels under copy and under a P-S-D operation, next to memset of
// the same plane.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/job_state.h"
#include "support/frame_fixture.h"
#include "support/job_views.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "platform/platform.h"

namespace drvfb {
namespace {

constexpr u16 LINE_BYTES = 596;
constexpr u16 PAGE_LINES = 6814;
constexpr u16 CHUNK_LINES = 128;
constexpr u32 GLYPHS = 10000;
constexpr u16 GLYPH_WIDTH = 40, GLYPH_ROWS = 50;

struct BenchPage {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    test::FrameFixture frame;
    std::vector<u8>& plane = frame.planes[0];
    std::vector<u8> grey;
    std::vector<u8> glyph;

    BenchPage() {
        job->settings.monochrome = 1;
        frame.Attach(job->frame, test::FrameLayout{LINE_BYTES, PAGE_LINES, CHUNK_LINES, 1});
        grey.assign(BRUSH_BYTES, 0);
        for (u32 i = 0; i < BRUSH_BYTES; ++i) grey[i] = (i / BRUSH_LINE_BYTES) % 2 ? 0xAA : 0x55;
        for (u8*& g : job->caches.greyPatterns) g = grey.data();
        job->settings.halftoneSelect = 2;
        glyph.assign(size_t(GLYPH_ROWS) * 8, 0);
        for (size_t i = 0; i < glyph.size(); ++i) glyph[i] = u8(i * 37 + 11);
    }
    ~BenchPage() {
        ReleaseCombinedBrush(*job);
        PlatformFree(job);
    }
    size_t PageBytes() const { return size_t(LINE_BYTES) * (PAGE_LINES - 1); }
};

void BM_MemsetPlane(benchmark::State& state) {
    BenchPage page;
    for (auto _ : state) {
        std::memset(page.plane.data(), 0xFF, page.PageBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(page.PageBytes()));
}

void FillPage(benchmark::State& state, u8 code, u32 colour) {
    BenchPage page;
    SetBrush(*page.job, colour);
    SetRop(*page.job, code, colour);
    for (auto _ : state) {
        BlitJob blit{};
        blit.top = 0;
        blit.left = 0;
        blit.right = LINE_BYTES * 8;
        blit.rows = PAGE_LINES - 1;  // a shape reaching the last line is dropped
        BlitRect(*page.job, blit);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(page.PageBytes()));
}

void BM_SolidFill(benchmark::State& state) { FillPage(state, 0xF0, DRVFB_COLOUR_BLACK); }          // RowDestOnly
void BM_InvertPage(benchmark::State& state) { FillPage(state, 0x55, 0x81800000); }           // RowDestOnly, NOT D
void BM_PatternFill(benchmark::State& state) { FillPage(state, 0xF0, 0x81800000); }          // RowPatternDest

// Glyphs on a grid over the page; bytes counted as the glyphs' pixel area.
void GlyphPage(benchmark::State& state, u8 code, u32 colour) {
    BenchPage page;
    SetBrush(*page.job, colour);
    SetRop(*page.job, code, colour);
    const u32 perLine = 100, perColumn = GLYPHS / perLine;
    for (auto _ : state) {
        for (u32 i = 0; i < GLYPHS; ++i) {
            BlitJob blit{};
            blit.top = u16((i / perLine) * (PAGE_LINES - GLYPH_ROWS - 1) / perColumn);
            blit.left = u16((i % perLine) * 47 + (i % 7));
            blit.right = u16(blit.left + GLYPH_WIDTH);
            blit.rows = GLYPH_ROWS;
            blit.sourceBits = page.glyph.data();
            BlitRect(*page.job, blit);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(s64(state.iterations()) * GLYPHS * GLYPH_ROWS * GLYPH_WIDTH / 8);
}

void BM_GlyphsCopy(benchmark::State& state) { GlyphPage(state, 0xCC, DRVFB_COLOUR_BLACK); }      // RowSourceDest
void BM_GlyphsPsd(benchmark::State& state) { GlyphPage(state, 0xB8, 0x81800000); }        // RowPatternSourceDest

BENCHMARK(BM_MemsetPlane);
BENCHMARK(BM_SolidFill);
BENCHMARK(BM_InvertPage);
BENCHMARK(BM_PatternFill);
BENCHMARK(BM_GlyphsCopy);
BENCHMARK(BM_GlyphsPsd);

}  // namespace
}  // namespace drvfb
