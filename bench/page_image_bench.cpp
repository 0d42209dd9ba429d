// The inspector's page images: one colour A4 page at 600 dpi (6814 lines of
// 596 bytes per plane) written as a PNG, with text-like runs in black, a
// halftoned swatch in each colour ink and their overprints, and blank
// paper below. Time per page.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "page_image.h"

namespace {

constexpr int ROWS = 6814;
constexpr int BYTES_PER_LINE = 596;

struct ColourPage {
    std::vector<uint8_t> planes[4];
    ColourPage() {
        for (auto& p : planes) p.assign(size_t(ROWS) * BYTES_PER_LINE, 0);
        uint32_t seed = 12345;
        const auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
        // Text: short black runs on lines 200 to 2200.
        for (int y = 200; y < 2200; ++y)
            if (y % 40 < 24)
                for (int x = 40; x < BYTES_PER_LINE - 40; ++x)
                    if (next() >> 29 == 0) planes[0][size_t(y) * BYTES_PER_LINE + x] = uint8_t(next() >> 24);
        // Swatches: a dot screen per colour plane, the planes overlapping.
        for (int p = 1; p < 4; ++p)
            for (int y = 2400 + 300 * p; y < 4400 + 300 * p; ++y)
                for (int x = 60 * p; x < 60 * p + 300; ++x)
                    planes[p][size_t(y) * BYTES_PER_LINE + x] = (y + p) % 4 < 2 ? 0x66 : 0x99;
    }
};

void ColourPagePng(benchmark::State& state) {
    static const ColourPage page;
    drvfb::tool::PageRaster raster;
    raster.width = BYTES_PER_LINE * 8;
    raster.rows = ROWS;
    raster.bytesPerLine = BYTES_PER_LINE;
    for (int p = 0; p < 4; ++p) raster.planes[p] = page.planes[p].data();
    const std::string path = "/tmp/drvfb-page-image-bench-" + std::to_string(getpid()) + ".png";
    for (auto _ : state) {
        std::string why;
        if (!drvfb::tool::WritePagePng(path, raster, why)) state.SkipWithError(why.c_str());
    }
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ColourPagePng)->Unit(benchmark::kMillisecond);

}  // namespace
