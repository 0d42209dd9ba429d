// Scan-line and image throughput on an A4 600 dpi page (596 bytes x 6814
// lines, 4768 columns): the page filled by eight-bit scan lines stretched
// from 3407 to 6814 pixels (monochrome, and colour with four planes), an
// eight-bit 1000 x 1500 image scaled to 4700 x 6800, and a one-bit
// 4700 x 6800 image at its own size; next to memset of one plane. Items are
// output pixels (page pixels; a colour pixel covers four planes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/job_state.h"
#include "platform/platform.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/images.h"
#include "raster/scan_lines.h"
#include "support/frame_fixture.h"
#include "support/job_views.h"

namespace drvfb {
namespace {

constexpr u16 LINE_BYTES = 596;
constexpr u16 PAGE_LINES = 6814;
// At 128 lines a chunk, the 6814 lines of a page need 54 chunks: 53 full ones cover 6784 lines and
// the last holds the remaining 30.
constexpr u16 CHUNK_LINES = 128;
constexpr u16 COLUMNS = LINE_BYTES * 8;
// Half of PAGE_LINES exactly, so a scan line is stretched by a whole factor of two: 3407 x 2 =
// 6814.
constexpr u16 SCAN_SOURCE = 3407;

struct BenchPage {
    JobState* job = static_cast<JobState*>(PlatformAlloc(sizeof(JobState)));
    test::FrameFixture frame;
    // Owned here and shared by the whole pattern cache, so the buffer has to live as long as
    // drawing on this page goes on.
    std::vector<u8> grey = std::vector<u8>(BRUSH_BYTES, 0x55);

    explicit BenchPage(bool monochrome) {
        job->settings.monochrome = monochrome ? 1 : 0;
        job->settings.halftoneSelect = 0;
        job->settings.resolution = 600;
        frame.Attach(job->frame, test::FrameLayout{LINE_BYTES, PAGE_LINES, CHUNK_LINES, u8(monochrome ? 1 : 4)});
        // The entries are bound by reference, so this overwrites the cache itself: all its
        // pointers lead to the one buffer, and no halftone pattern has to be built for the
        // benchmark.
        for (u8*& g : job->caches.greyPatterns) g = grey.data();
        SetBrush(*job, DRVFB_COLOUR_BLACK);
        SetRop(*job, 0xCC, DRVFB_COLOUR_BLACK);
    }
    ~BenchPage() {
        // The combined brush is reached through the job, so it is released before the job's memory
        // goes.
        ReleaseCombinedBrush(*job);
        PlatformFree(job);
    }
};

// A smooth grey ramp with some texture, as a photograph would give.
std::vector<u8> Greys(size_t n, u32 seed) {
    std::vector<u8> v(n);
    // The result depends on index and seed alone, which keeps runs comparable. With seed 1, byte
    // 100 is 700 + 13 + 3 = 716, and the mask leaves 204.
    for (size_t i = 0; i < n; ++i) v[i] = u8((i * 7 + seed * 13 + (i / 97) * 3) & 0xFF);
    return v;
}

void BM_MemsetPlane(benchmark::State& state) {
    BenchPage page(true);
    std::vector<u8>& plane = page.frame.planes[0];
    for (auto _ : state) {
        std::memset(plane.data(), 0xFF, size_t(LINE_BYTES) * PAGE_LINES);
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the whole product is worked out in 64 bits; one pass alone is
    // 4,061,144 bytes.
    state.SetBytesProcessed(s64(state.iterations()) * LINE_BYTES * PAGE_LINES);
    state.SetItemsProcessed(s64(state.iterations()) * COLUMNS * PAGE_LINES);
}

void ScanLinePage(benchmark::State& state, bool monochrome) {
    BenchPage page(monochrome);
    RasterContext raster = RasterOf(*page.job);
    const u32 bytes = ScanLineBytes(2, SCAN_SOURCE, monochrome);
    // The 256 spare bytes let a scan line start at one of 64 offsets, 4 bytes apart. The largest
    // offset is 63 x 4 = 252, so even that read ends inside the buffer.
    const std::vector<u8> data = Greys(size_t(bytes) + 64 * 4, 1);
    for (auto _ : state) {
        // Columns run from right to left, 4767 down to 0, one scan line each, so a single
        // iteration covers the full page width.
        for (u32 x = 0; x < COLUMNS; ++x)
            DrawScanLine(raster, PAGE_LINES - 1, u16(COLUMNS - 1 - x), 2, SCAN_SOURCE, PAGE_LINES,
                         data.data() + (x % 64) * 4, bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(s64(state.iterations()) * COLUMNS * PAGE_LINES);
}

void BM_ScanLinesMono(benchmark::State& state) { ScanLinePage(state, true); }
void BM_ScanLinesColour(benchmark::State& state) { ScanLinePage(state, false); }

std::vector<u8> ImageCommand(u8 depth, u16 rows, u16 width, u16 destRows, u16 destWidth) {
    DrvFBImageLayout layout{};
    u8 header[IMAGE_HEADER_BYTES] = {3, 0, depth, 0, 0};
    // The four sizes fill header bytes 5 to 12, rows before width, and must be in place before the
    // layout call, which takes the pixel byte count from this header.
    WriteLe16(header + 5, rows);
    WriteLe16(header + 7, width);
    WriteLe16(header + 9, destRows);
    WriteLe16(header + 11, destWidth);
    DrvFBImageLayoutFor(header, 1, &layout);
    // The grey ramp is laid over the whole command, header included; the copy that follows puts
    // the real header back over its start.
    std::vector<u8> command = Greys(IMAGE_HEADER_BYTES + size_t(layout.pixelBytes), 5);
    std::memcpy(command.data(), header, IMAGE_HEADER_BYTES);
    return command;
}

void ImagePage(benchmark::State& state, const std::vector<u8>& command, u16 destRows, u16 destWidth) {
    BenchPage page(true);
    RasterContext raster = RasterOf(*page.job);
    for (auto _ : state) {
        DrawImage(raster, 4, 30, command.data(), u32(command.size()));
        benchmark::ClobberMemory();
    }
    // destRows and destWidth serve this count only. The drawn size comes from the command, so
    // callers pass the same two numbers to both.
    state.SetItemsProcessed(s64(state.iterations()) * destRows * destWidth);
}

void BM_ImageScaled8Bit(benchmark::State& state) {
    ImagePage(state, ImageCommand(8, 1500, 1000, 6800, 4700), 6800, 4700);
}
void BM_ImageOneBit(benchmark::State& state) { ImagePage(state, ImageCommand(1, 6800, 4700, 6800, 4700), 6800, 4700); }

BENCHMARK(BM_MemsetPlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLinesMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLinesColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageScaled8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageOneBit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drvfb
