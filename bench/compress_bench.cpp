// Band compression and plane emission on A4 600 dpi planes (596 bytes x 6814
// lines, bands of 128 lines): a text-like page, a halftoned grey page and a
// random page through CompressBand, and a four-plane colour sheet through
// EmitPlanes, each reported in raw bytes per second beside memcpy of the same
// bytes. Output goes through the real output channel to a printer handle
// whose write callback discards the bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/job_state.h"
#include "support/frame_fixture.h"
#include "support/job_views.h"
#include "drvfb/host.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"

namespace drvfb {
namespace {

constexpr u16 BPL = 596;
constexpr u16 LINES = 6814;
constexpr u16 BAND = 128;
constexpr u32 BANDS = (LINES + BAND - 1) / BAND;
constexpr size_t PLANE_BYTES = size_t(BANDS) * BAND * BPL;  // whole bands
constexpr size_t PAGE_BYTES = size_t(LINES) * BPL;

int Discard(void*, const void*, uint32_t count, uint32_t* written) {
    *written = count;
    return 1;
}

struct Plane {
    std::vector<u8> bytes = std::vector<u8>(PLANE_BYTES);
    void Set(u32 y, u32 x) { bytes[size_t(y) * BPL + x / 8] |= u8(0x80 >> (x % 8)); }
};

// Lines of glyph-like marks: strokes and bars in 40-pixel cells, 60-line rows
// every 100 lines, inside 300-pixel margins.
Plane TextPage(u32 seed) {
    Plane p;
    std::mt19937 rng(seed);
    for (u32 row = 300; row + 60 < LINES - 300; row += 100)
        for (u32 x = 300; x + 40 < BPL * 8 - 300; x += 40) {
            if (rng() % 8 == 0) continue;  // spaces
            const u32 strokes = 1 + rng() % 3;
            for (u32 s = 0; s < strokes; ++s) {
                const u32 sx = x + rng() % 28, top = row + rng() % 20, bottom = row + 40 + rng() % 20;
                for (u32 y = top; y < bottom; ++y)
                    for (u32 w = 0; w < 4; ++w) p.Set(y, sx + w);
            }
            const u32 by = row + rng() % 50;
            for (u32 y = by; y < by + 4; ++y)
                for (u32 bx = x; bx < x + 30; ++bx) p.Set(y, bx);
        }
    return p;
}

// 8 x 8 ordered dither at 40 % grey.
Plane GreyPage() {
    static constexpr u8 BAYER[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    Plane p;
    for (u32 y = 0; y < LINES; ++y)
        for (u32 x = 0; x < BPL * 8u; ++x)
            if (BAYER[y % 8][x % 8] < 26) p.Set(y, x);
    return p;
}

Plane RandomPage() {
    Plane p;
    std::mt19937 rng(1);
    for (size_t i = 0; i < PAGE_BYTES; ++i) p.bytes[i] = u8(rng());
    return p;
}

struct Job {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    DrvFBPrinter* printer = nullptr;
    Job() {
        DrvFBPrinterCallbacks callbacks{};
        callbacks.write = Discard;
        printer = DrvFBHostCreatePrinter(&callbacks);
        job->channel.printerHandle = printer;
        job->channel.spoolOpen = 1;
    }
    ~Job() {
        DrvFBHostDestroyPrinter(printer);
        PlatformFree(job);
    }
};

void CompressPage(benchmark::State& state, const Plane& page) {
    Job j;
    std::vector<u8> payload(PayloadAreaSize(BAND, BPL));
    u32 methods[256] = {};
    for (auto _ : state) {
        for (u32 k = 0; k < BANDS; ++k)
            ++methods[CompressBand(*j.job, payload.data(), page.bytes.data() + size_t(k) * BAND * BPL, BAND, BPL,
                                   u16(k))];
        SpoolFlush(*j.job);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAGE_BYTES));
    for (u8 m : {BAND_RUN_VECTORS, BAND_BYTE_RUNS, BAND_BLOCK_DICTIONARY, BAND_NOT_SENT})
        state.counters["m" + std::to_string(m)] =
            benchmark::Counter(methods[m], benchmark::Counter::kAvgIterations);
}

void CompressText(benchmark::State& state) { CompressPage(state, TextPage(7)); }
void CompressGrey(benchmark::State& state) { CompressPage(state, GreyPage()); }
void CompressRandom(benchmark::State& state) { CompressPage(state, RandomPage()); }

// The two measuring passes alone over the text page, to see which one the
// time goes to.
template <u32 (*ENCODE)(u8*, const u8*, u16, u16, bool)>
void MeasureText(benchmark::State& state) {
    const Plane page = TextPage(7);
    for (auto _ : state)
        for (u32 k = 0; k < BANDS; ++k)
            benchmark::DoNotOptimize(ENCODE(nullptr, page.bytes.data() + size_t(k) * BAND * BPL, BAND, BPL, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAGE_BYTES));
}
void MeasureRunVectorsText(benchmark::State& state) { MeasureText<EncodeRunVectors>(state); }
void MeasureByteRunsText(benchmark::State& state) { MeasureText<EncodeByteRuns>(state); }

void MemcpyPlane(benchmark::State& state) {
    const Plane source = TextPage(7);
    std::vector<u8> target(PLANE_BYTES);
    for (auto _ : state) {
        std::memcpy(target.data(), source.bytes.data(), PAGE_BYTES);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAGE_BYTES));
}

// A colour sheet: text in black, grey boxes in cyan and magenta under part of
// the text, a yellow band across the middle; every chunk committed.
void EmitColourSheet(benchmark::State& state) {
    Job j;
    Plane planes[4] = {TextPage(3), Plane(), Plane(), Plane()};
    const Plane grey = GreyPage();
    for (size_t y = 1000; y < 3000; ++y)
        std::memcpy(&planes[1].bytes[y * BPL], &grey.bytes[y * BPL], BPL);
    for (size_t y = 2500; y < 5000; ++y)
        std::memcpy(&planes[2].bytes[y * BPL + 100], &grey.bytes[y * BPL + 100], 300);
    for (size_t y = 3300; y < 3600; ++y) std::memset(&planes[3].bytes[y * BPL], 0xFF, BPL);

    u8* bases[4] = {planes[0].bytes.data(), planes[1].bytes.data(), planes[2].bytes.data(), planes[3].bytes.data()};
    test::AttachFrame(j.job->frame, test::FrameLayout{BPL, LINES, BAND, 4}, bases, true, [](u32, u32) { return true; });
    for (auto _ : state) {
        EmitPlanes(*j.job);
        SpoolFlush(*j.job);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(4 * PAGE_BYTES));
}

void MemcpyColourSheet(benchmark::State& state) {
    std::vector<u8> source(4 * PAGE_BYTES, 0x11), target(4 * PAGE_BYTES);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

BENCHMARK(MemcpyPlane)->Unit(benchmark::kMicrosecond);
BENCHMARK(CompressText)->Unit(benchmark::kMicrosecond);
BENCHMARK(CompressGrey)->Unit(benchmark::kMicrosecond);
BENCHMARK(CompressRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeasureRunVectorsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeasureByteRunsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyColourSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(EmitColourSheet)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace drvfb
