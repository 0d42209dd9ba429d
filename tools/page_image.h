// Page images of the inspector: a PNG that shows the inks as toner looks on
// white paper, and a PBM per plane.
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

struct InkColour {
    uint8_t r, g, b;
};

// sRGB of paper under each combination of inks, by ink mask (bit 0 K, 1 C,
// 2 M, 3 Y): typical toner on white paper, the overprints of two colour
// inks as the red, green and blue they make, all three as a dark grey, and
// black toner over anything as black.
inline constexpr InkColour PAPER = {255, 255, 255};
inline constexpr InkColour TONER_K = {35, 31, 32};
inline constexpr InkColour TONER_C = {0, 174, 239};
inline constexpr InkColour TONER_M = {236, 0, 140};
inline constexpr InkColour TONER_Y = {255, 241, 0};
inline constexpr InkColour TONER_CM = {46, 49, 146};
inline constexpr InkColour TONER_CY = {0, 166, 81};
inline constexpr InkColour TONER_MY = {237, 28, 36};
inline constexpr InkColour TONER_CMY = {59, 55, 56};
inline constexpr InkColour INK_PALETTE[16] = {
    PAPER,    TONER_K, TONER_C,  TONER_K, TONER_M,  TONER_K, TONER_CM,  TONER_K,
    TONER_Y,  TONER_K, TONER_CY, TONER_K, TONER_MY, TONER_K, TONER_CMY, TONER_K,
};
static_assert(INK_PALETTE[0].r == 255 && INK_PALETTE[0].g == 255 && INK_PALETTE[0].b == 255,
              "no ink is white paper");

// The colour of a pixel with the given inks (bit p set = ink of plane p).
constexpr InkColour ComposeInks(unsigned inkMask) { return INK_PALETTE[inkMask & 15]; }

// A page with black only becomes a one-bit paletted PNG (paper and black
// toner), any other a four-bit paletted PNG of the sixteen ink combinations.
bool WritePagePng(const std::string& path, const PageRaster& page, std::string& why);
// Binary PBM (P4) of one plane: a set bit is black, as in the planes.
bool WritePlanePbm(const std::string& path, const uint8_t* bits, int width, int rows, int bytesPerLine,
                   std::string& why);

}  // namespace drvfb::tool
