// PNG and PBM writers of the inspector's page images.
#include "page_image.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace drvfb::tool {

InkColour ComposeInks(unsigned inkMask) {
    unsigned r = 255, g = 255, b = 255;
    for (int p = 0; p < 4; ++p)
        if (inkMask & (1u << p)) {
            r = r * INK_COLOURS[p].r / 255;
            g = g * INK_COLOURS[p].g / 255;
            b = b * INK_COLOURS[p].b / 255;
        }
    return {uint8_t(r), uint8_t(g), uint8_t(b)};
}

namespace {

struct PngRows {
    const PageRaster* page;
    bool colour;
    uint8_t* row;  // one output row
    InkColour table[16];
};

void MakeRow(PngRows& s, int y) {
    const PageRaster& page = *s.page;
    const size_t base = size_t(y) * page.bytesPerLine;
    if (!s.colour) {
        // One-bit grey: 0 is black, so the ink bits are inverted.
        const uint8_t* k = page.planes[0] ? page.planes[0] + base : nullptr;
        for (int i = 0; i < page.bytesPerLine; ++i) s.row[i] = uint8_t(k ? ~k[i] : 0xFF);
        return;
    }
    uint8_t* out = s.row;
    for (int i = 0; i < page.bytesPerLine; ++i) {
        uint8_t bytes[4];
        for (int p = 0; p < 4; ++p) bytes[p] = page.planes[p] ? page.planes[p][base + i] : 0;
        if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0) {
            std::memset(out, 255, 24);
            out += 24;
            continue;
        }
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned mask = ((bytes[0] >> bit) & 1) | (((bytes[1] >> bit) & 1) << 1) |
                                  (((bytes[2] >> bit) & 1) << 2) | (((bytes[3] >> bit) & 1) << 3);
            const InkColour c = s.table[mask];
            *out++ = c.r;
            *out++ = c.g;
            *out++ = c.b;
        }
    }
}

// libpng reports errors by longjmp: nothing with a destructor lives here.
bool WritePng(FILE* f, PngRows& s, const char** error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return *error = "libpng could not start", false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return *error = "libpng could not start", false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return *error = "libpng failed to write the image", false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, s.colour ? 3 : 6);
    png_set_IHDR(png, info, png_uint_32(s.page->width), png_uint_32(s.page->rows), s.colour ? 8 : 1,
                 s.colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, s.colour ? PNG_FILTER_SUB : PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < s.page->rows; ++y) {
        MakeRow(s, y);
        png_write_row(png, s.row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePagePng(const std::string& path, const PageRaster& page, std::string& why) {
    if (page.width <= 0 || page.rows <= 0 || page.width != page.bytesPerLine * 8) {
        why = "no page raster";
        return false;
    }
    PngRows s{};
    s.page = &page;
    s.colour = page.planes[1] || page.planes[2] || page.planes[3];
    for (unsigned m = 0; m < 16; ++m) s.table[m] = ComposeInks(m);
    std::vector<uint8_t> row(size_t(page.width) * 3);
    s.row = row.data();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    const char* error = nullptr;
    bool ok = WritePng(f, s, &error);
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = "cannot finish the file";
    }
    if (!ok) why = error;
    return ok;
}

bool WritePlanePbm(const std::string& path, const uint8_t* bits, int width, int rows, int bytesPerLine,
                   std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    std::fprintf(f, "P4\n%d %d\n", width, rows);
    const size_t rowBytes = size_t(width + 7) / 8;
    std::vector<uint8_t> blank(rowBytes, 0);
    bool ok = true;
    for (int y = 0; y < rows && ok; ++y) {
        const uint8_t* row = bits ? bits + size_t(y) * bytesPerLine : blank.data();
        ok = std::fwrite(row, 1, rowBytes, f) == rowBytes;
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) why = std::strerror(errno);
    return ok;
}

}  // namespace drvfb::tool
