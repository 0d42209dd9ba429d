// Raster files from the fuzzer: PNM, PNG and CUPS or PWG raster (through
// libcups, whose page headers the host checks field by field) must be read,
// or refused with a message, without reading or writing outside a buffer
// and without believing a header's sizes. The same bytes also go through the
// header check as raw fields.
//
//   raster_input_fuzz -malloc_limit_mb=5000 -rss_limit_mb=2048 CORPUS_DIR
//
// (libcups allocates a page's line buffer by the header's bytes per line,
// up to 4 GiB, while it reads the header, before the host can refuse it; the
// allocation is lazily backed and not touched, so the limit on single
// allocations is raised above it.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "raster_input.h"

namespace {

using namespace drvfb::host;

uint32_t Field(const uint8_t* data, size_t size, size_t index) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (index * 4 + i < size ? data[index * 4 + i] : 0);
    return v;
}

void CheckFields(const uint8_t* data, size_t size) {
    RasterFields f;
    f.width = Field(data, size, 0) % 0x80000;
    f.height = Field(data, size, 1) % 0x80000;
    f.bitsPerColor = Field(data, size, 2) % 40;
    f.bitsPerPixel = Field(data, size, 3) % 100;
    f.bytesPerLine = Field(data, size, 4);
    f.colorOrder = Field(data, size, 5) % 4;
    f.colorSpace = Field(data, size, 6) % 64;
    f.numColors = Field(data, size, 7) % 16;
    f.resolutionX = f.resolutionY = Field(data, size, 8) % 20000;
    RasterPage page;
    std::string why;
    if (!CheckRasterFields(f, page, why)) {
        if (why.empty()) __builtin_trap();
        return;
    }
    // An accepted page's rows hold exactly its pixels.
    const uint32_t bits = page.format == PixelFormat::Rgb ? 24
                          : (page.format == PixelFormat::OneBitInk || page.format == PixelFormat::OneBitWhite) ? 1
                                                                                                                 : 8;
    if (page.width == 0 || page.height == 0 || page.rowBytes != (uint64_t(page.width) * bits + 7) / 8)
        __builtin_trap();
}

// Reads every page of the bytes as a file, row by row, up to a budget of
// bytes per input (a compressed raster can describe a huge page in a few
// bytes, which the reader must then read in full).
void ReadAll(const uint8_t* data, size_t size) {
    const InputKind kind = SniffInput(data, size);
    if (kind == InputKind::Pdf || kind == InputKind::PostScript) return;  // Ghostscript's business
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0) return;
    if (size != 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return;
    }
    RasterReader reader;
    RenderOptions render;
    if (OpenRaster(reader, "/proc/self/fd/" + std::to_string(fd), render)) {
        uint64_t budget = uint64_t(64) << 20;
        std::vector<uint8_t> row;
        while (NextRasterPage(reader)) {
            const RasterPage& page = reader.page;
            if (uint64_t(page.rowBytes) * page.height > budget) break;
            budget -= uint64_t(page.rowBytes) * page.height;
            row.assign(page.rowBytes, 0);  // exactly one row: overruns are caught
            bool ok = true;
            for (uint32_t y = 0; y < page.height && ok; ++y) ok = ReadRasterRow(reader, row.data());
            if (!ok && reader.error.empty()) __builtin_trap();
            if (!ok) break;
        }
        reader.rowsLeft = 0;
    }
    CloseRaster(reader);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckFields(data, size);
    ReadAll(data, size);
    return 0;
}
