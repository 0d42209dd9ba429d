// Images (device-independent bitmaps): one-bit black-and-white images at
// their own size are blitted; every other image is toned through its
// palette and the tone curve, scaled by pixel replication, screened and
// combined with the page under the current raster operation. Four- and
// eight-bit images are drawn in monochrome jobs only.
//
// Memory: all scratch is taken per image and given back before DrawImage
// returns. A mirrored or complemented copy of the pixel rows and a rotated
// bitmap are each at most the command's pixel bytes plus 4 bytes per source
// column, and the command lies within the 4 MiB intake; the tone path adds
// 4 bytes per source column, one ink value per destination column of the
// page and a threshold block of at most 40 x 160 bytes (below 330 KiB with
// the largest 16-bit sizes). An image thus never holds more than about
// 9 MiB, and nothing stays allocated between images.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

constexpr u32 IMAGE_HEADER_BYTES = 13;
constexpr u8 IMAGE_ROTATE = 0x01;  // flags bit 0: rotate by 90 degrees
constexpr u8 IMAGE_MIRROR = 0x02;  // flags bit 1: mirror every row

struct ImageHeader {
    u8 bitOffset;     // one-bit rows: source bits skipped at the start of every row
    u8 bitsPerPixel;  // 1, 4, 8 or 24
    u8 hasPalette;
    u8 flags;         // IMAGE_ROTATE, IMAGE_MIRROR
    u16 rows;
    u16 width;
    u16 destRows;
    u16 destWidth;
};
ImageHeader ReadImageHeader(const u8* command);

// The source pixels as the tone path reads them: pixel k of a one-bit row
// at bit bitOffset + k, four-bit pixels high half first, eight-bit pixels
// one per byte; ink[value] is the ink value (0 none, 255 full) of a pixel value.
struct ImageSource {
    const u8* pixels;
    u32 stride;
    u16 rows;
    u16 width;
    u8 depth;
    u8 bitOffset;
    const u8* ink;  // 256 entries
};

// One CMD_IMAGE at (curY, curX); command points at the opcode and holds
// `length` bytes. Returns false for a depth other than 1, 4, 8 and 24, or
// when the palette and pixel rows do not lie within the command (the pass
// then ends).
bool DrawImage(RasterContext& raster, u16 curY, u16 curX, const u8* command, u32 length);

// Reverses the order of the `width` pixels of every row in place (one-bit
// pixels counted from bit bitOffset).
void MirrorImageRows(u8* pixels, u8 depth, u16 rows, u16 width, u32 stride, u8 bitOffset);

// Bytes per row of a rotated one-bit image of `rows` source rows.
constexpr u32 RotatedStride(u16 rows) { return (u32(rows) + 31) / 32 * 4; }
// One-bit rotation by 90 degrees: out (zero-filled, width rows of
// RotatedStride(rows) bytes) row r holds source column width - 1 - r, its
// pixel k from source row k. The right edge of the source becomes the top.
void RotateBitmap(const u8* source, u32 sourceStride, u8 bitOffset, u8* out, u16 rows, u16 width);

// Ink values of one destination row, each source pixel repeated by its
// count: from source row `row` (counts per source column), or, rotated,
// from source column `column` read downwards (counts per source row). At
// most `limit` values are written.
void ImageRowTones(const ImageSource& image, u32 row, const u32* repeats, u8* out, u32 limit);
void ImageColumnTones(const ImageSource& image, u32 column, const u32* repeats, u8* out, u32 limit);

// The tone path on one plane: the image scaled to destRows x destWidth
// (exchanged, and read by columns, when rotated) with its top-left pixel at
// line y, column x + bitOffset. Lines from pageLines on and columns beyond
// the page width are not drawn.
void RenderImage(RasterContext& raster, u16 y, u16 x, const ImageSource& image, u16 destRows, u16 destWidth,
                 bool rotate, u8 plane);

}  // namespace drvfb
