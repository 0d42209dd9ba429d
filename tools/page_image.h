// Page images of the inspector: a PNG that composes the inks on white paper,
// and a PBM per plane.
#pragma once

#include <cstdint>
#include <string>

namespace drvfb::tool {

struct PageRaster {
    int width = 0;  // pixels
    int rows = 0;
    int bytesPerLine = 0;
    const uint8_t* planes[4] = {};  // K, C, M, Y; null for a plane without ink
};

// Ink colours multiplied onto white paper.
struct InkColour {
    uint8_t r, g, b;
};
inline constexpr InkColour INK_COLOURS[4] = {{0, 0, 0}, {0, 174, 239}, {236, 0, 140}, {255, 241, 0}};

// The colour of a pixel with the given inks (bit p set = ink of plane p).
InkColour ComposeInks(unsigned inkMask);

// A page with black only becomes a one-bit grey PNG, any other an RGB PNG.
bool WritePagePng(const std::string& path, const PageRaster& page, std::string& why);
// Binary PBM (P4) of one plane: a set bit is black, as in the planes.
bool WritePlanePbm(const std::string& path, const uint8_t* bits, int width, int rows, int bytesPerLine,
                   std::string& why);

}  // namespace drvfb::tool
