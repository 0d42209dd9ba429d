// PNG and PBM writers of the inspector's page images.
#include "page_image.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace drvfb::tool {

namespace {

// Spreads the eight pixels of a plane byte into the low bits of eight
// four-bit palette indices, the leftmost pixel in the most significant
// nibble.
constexpr std::array<uint32_t, 256> SpreadTable() {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (b & (0x80u >> bit)) t[b] |= 1u << (28 - 4 * bit);
    return t;
}
constexpr std::array<uint32_t, 256> SPREAD = SpreadTable();
static_assert(SPREAD[0x80] == 0x10000000u && SPREAD[0x01] == 0x00000001u && SPREAD[0xFF] == 0x11111111u);

struct PngRows {
    const PageRaster* page;
    bool colour;
    uint8_t* row;  // one output row
};

const uint8_t* PlaneRow(const PageRaster& page, int plane, size_t base) {
    return page.planes[plane] ? page.planes[plane] + base : nullptr;
}

// One row of palette indices: one bit per pixel (the K plane as it is, ink
// = index 1) or four (index = ink mask).
void MakeRow(PngRows& s, int y) {
    const PageRaster& page = *s.page;
    const size_t base = size_t(y) * page.bytesPerLine;
    const int n = page.bytesPerLine;
    if (!s.colour) {
        const uint8_t* k = PlaneRow(page, 0, base);
        if (k) std::memcpy(s.row, k, size_t(n));
        else std::memset(s.row, 0, size_t(n));
        return;
    }
    static const uint8_t blank[1] = {0};
    const uint8_t* planes[4];
    size_t step[4];
    for (int p = 0; p < 4; ++p) {
        planes[p] = PlaneRow(page, p, base);
        step[p] = planes[p] ? 1 : 0;
        if (!planes[p]) planes[p] = blank;
    }
    uint8_t* out = s.row;
    for (int i = 0; i < n; ++i) {
        const uint8_t k = planes[0][i * step[0]], c = planes[1][i * step[1]], m = planes[2][i * step[2]],
                      yy = planes[3][i * step[3]];
        const uint32_t v = SPREAD[k] | SPREAD[c] << 1 | SPREAD[m] << 2 | SPREAD[yy] << 3;
        out[0] = uint8_t(v >> 24);
        out[1] = uint8_t(v >> 16);
        out[2] = uint8_t(v >> 8);
        out[3] = uint8_t(v);
        out += 4;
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
    // Palette indices of few colours in long runs: the fastest deflate level
    // is several times faster than the default and hardly larger.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(s.page->width), png_uint_32(s.page->rows), s.colour ? 4 : 1,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    const int entries = s.colour ? 16 : 2;
    for (int m = 0; m < entries; ++m) {
        const InkColour c = ComposeInks(unsigned(m));
        palette[m] = {c.r, c.g, c.b};
    }
    png_set_PLTE(png, info, palette, entries);
    png_set_filter(png, 0, PNG_FILTER_NONE);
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
    std::vector<uint8_t> row(size_t(page.bytesPerLine) * 4);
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
