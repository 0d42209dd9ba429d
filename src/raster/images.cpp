// Images: header and palette decoding, mirroring, rotation, the direct blit
// of black-and-white one-bit images and the tone path for all others.
#include "raster/images.h"

#include <cstring>

#include "drvfb/commands.h"
#include "platform/platform.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/halftone.h"
#include "raster/scan_lines.h"

namespace drvfb {
namespace {

// Draws one image command onto the page, either by blitting its one-bit rows or by turning pixels
// into ink values and screening them. DrawImage checks the header and layout, mirrors or
// complements a private copy of the rows if needed, then picks the path. The direct path may
// rotate the bitmap first and ends in BlitRect; the tone path builds an ink table for RenderImage,
// which scales, thresholds and merges 32-bit words into the plane. Scratch lives for one image,
// and the pixel rows must be final before either path starts.
constexpr u32 PALETTE_ENTRY_BYTES = 4;  // blue, green, red, reserved
constexpr u32 MAX_SCREEN_WIDTH = 40;
constexpr u32 MAX_ROW_LENGTH = 160;

// The weights add up to 100, so white gives 255 and the result can index a 256-entry curve; pure
// red gives 7650 / 100 = 76.
u32 EntryGrey(const u8* entry) { return (30u * entry[2] + 59u * entry[1] + 11u * entry[0]) / 100u; }
bool EntryIs(const u8* entry, u8 value) { return entry[0] == value && entry[1] == value && entry[2] == value; }

inline bool BitAt(const u8* row, u32 bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1; }
inline void FlipBit(u8* row, u32 bit) { row[bit >> 3] = u8(row[bit >> 3] ^ (0x80 >> (bit & 7))); }

inline u32 PixelValue(const ImageSource& image, const u8* row, u32 k) {
    switch (image.depth) {
    case 1: return BitAt(row, image.bitOffset + k) ? 1u : 0u;
    case 4: return (row[k >> 1] >> ((k & 1) ? 0 : 4)) & 0x0F;
    default: return row[k];
    }
}

// Writes each value `repeats` times until `limit` values are out.
template <typename ValueOf>
void Replicate(u32 sourceCount, const u32* repeats, u8* out, u32 limit, ValueOf valueOf) {
    u32 at = 0;
    for (u32 k = 0; k < sourceCount && at < limit; ++k) {
        u32 n = repeats[k];
        if (n == 0) continue;
        if (n > limit - at) n = limit - at;
        const u8 value = valueOf(k);
        if (n == 1)
            out[at] = value;
        else
            std::memset(out + at, value, n);
        at += n;
    }
}

// 32 comparisons ink > threshold, the first in bit 31.
inline u32 ScreenWord(const u8* ink, const u8* thresholds) {
    u32 bits = 0;
    // The comparison is strict, so ink 0 prints nothing even against a threshold of 0.
    for (u32 t = 0; t < 32; ++t) bits |= u32(ink[t] > thresholds[t]) << (31 - t);
    return bits;
}

// One blit of one-bit rows `span` pixels wide (bitOffset included) at
// (top, left). A span that would pass column 65535 is blitted row by row up
// to there, so that each row still starts at its own stride.
void BlitBits(RasterContext& raster, u16 top, u16 left, u32 span, u16 rows, const u8* bits, u32 stride,
              u8 bitOffset) {
    BlitJob blit{};
    blit.top = top;
    blit.left = left;
    blit.bitOffset = bitOffset;
    blit.sourceBits = bits;
    if (u32(left) + span <= 0xFFFF) {
        blit.right = u16(left + span);
        blit.rows = rows;
        BlitRect(raster, blit);
        return;
    }
    if (u32(top) + rows >= raster.frame.geometry.pageLines) return;
    for (u32 r = 0; r < rows; ++r) {
        blit.top = u16(top + r);
        blit.right = 0xFFFF;
        blit.rows = 1;
        blit.sourceBits = bits + size_t(r) * stride;
        BlitRect(raster, blit);
    }
}

}  // namespace

ImageHeader ReadImageHeader(const u8* command) {
    return ImageHeader{command[1],          command[2],          command[3],           command[4],
                       ReadLe16(command + 5), ReadLe16(command + 7), ReadLe16(command + 9), ReadLe16(command + 11)};
}

void MirrorImageRows(u8* pixels, u8 depth, u16 rows, u16 width, u32 stride, u8 bitOffset) {
    for (u32 r = 0; r < rows; ++r) {
        u8* row = pixels + size_t(r) * stride;
        // For width 0, j wraps round, but the loop then makes no pass. An odd middle pixel stays
        // where it is.
        for (u32 k = 0, j = u32(width) - 1; k < u32(width) / 2; ++k, --j) {
            switch (depth) {
            case 1:
                if (BitAt(row, bitOffset + k) != BitAt(row, bitOffset + j)) {
                    FlipBit(row, bitOffset + k);
                    FlipBit(row, bitOffset + j);
                }
                break;
            case 4: {
                // Both halves are read before either is written, as k and j can share a byte: with
                // width 2, 0xA5 becomes 0x55 and then 0x5A.
                const u32 a = (row[k >> 1] >> ((k & 1) ? 0 : 4)) & 0x0F;
                const u32 b = (row[j >> 1] >> ((j & 1) ? 0 : 4)) & 0x0F;
                row[k >> 1] = u8((k & 1) ? (row[k >> 1] & 0xF0) | b : (row[k >> 1] & 0x0F) | (b << 4));
                row[j >> 1] = u8((j & 1) ? (row[j >> 1] & 0xF0) | a : (row[j >> 1] & 0x0F) | (a << 4));
                break;
            }
            default: {
                const u8 t = row[k];
                row[k] = row[j];
                row[j] = t;
            }
            }
        }
    }
}

void RotateBitmap(const u8* source, u32 sourceStride, u8 bitOffset, u8* out, u16 rows, u16 width) {
    const u32 outStride = RotatedStride(rows);
    for (u32 k = 0; k < rows; ++k) {
        const u8* row = source + size_t(k) * sourceStride;
        const u8 bit = u8(0x80 >> (k & 7));
        u8* column = out + k / 8;
        // Only set bits are written, so leftover ones in out would remain as stray dots.
        for (u32 r = 0; r < width; ++r)
            if (BitAt(row, bitOffset + (width - 1 - r))) column[size_t(r) * outStride] |= bit;
    }
}

void ImageRowTones(const ImageSource& image, u32 row, const u32* repeats, u8* out, u32 limit) {
    const u8* line = image.pixels + size_t(row) * image.stride;
    if (image.depth == 8) {
        Replicate(image.width, repeats, out, limit, [&](u32 k) { return image.ink[line[k]]; });
        return;
    }
    Replicate(image.width, repeats, out, limit, [&](u32 k) { return image.ink[PixelValue(image, line, k)]; });
}

void ImageColumnTones(const ImageSource& image, u32 column, const u32* repeats, u8* out, u32 limit) {
    Replicate(image.rows, repeats, out, limit, [&](u32 k) {
        return image.ink[PixelValue(image, image.pixels + size_t(k) * image.stride, column)];
    });
}

void RenderImage(RasterContext& raster, u16 y, u16 x, const ImageSource& image, u16 destRows, u16 destWidth,
                 bool rotate, u8 plane) {
    const PageGeometry& g = raster.frame.geometry;
    if (g.chunkLines == 0 || g.pageLines == 0 || g.chunkCount == 0 || plane >= raster.frame.planeCount) return;
    // Rotation swaps the axes of source and destination alike: 50 rows of 100 pixels with destRows
    // 100 and destWidth 200 fill 200 lines of 100 columns, each image column used for two lines
    // and each image row for two dots.
    const u32 sourceRows = rotate ? image.width : image.rows;
    const u32 sourceWidth = rotate ? image.rows : image.width;
    const u32 rows = rotate ? destWidth : destRows;
    const u32 width = rotate ? destRows : destWidth;
    if (!sourceRows || !sourceWidth || !rows || !width || y >= g.pageLines) return;
    const u32 pageWidth = u32(g.bytesPerLine) * 8;
    const u32 first = u32(x) + image.bitOffset;  // first destination column
    if (first >= pageWidth) return;
    // Clipping limits only what is written. The repeat counts below still use the full width, so
    // an image cut by the page edge keeps its scale.
    const u32 end = first + width < pageWidth ? first + width : pageWidth;
    const u32 visible = end - first;
    const u32 endLine = u32(y) + rows < g.pageLines ? u32(y) + rows : g.pageLines;

    const bool monochrome = raster.settings.monochrome != 0;
    const u8 inkRop = raster.colour.inkRop;
    const u8* brush = monochrome ? raster.colour.planeBrush[PLANE_K] : nullptr;
    if (monochrome && !brush && RopUsesPattern(inkRop)) return;

    const u32 lastChunkWanted = (u32(y) + rows) / g.chunkLines;
    const u32 lastChunk = lastChunkWanted < g.chunkCount ? lastChunkWanted : g.chunkCount - 1u;
    // The chunks are committed before the first dot, because the rows below are written straight
    // through the plane's base; if one fails, the image is left out whole.
    for (u32 k = y / g.chunkLines; k <= lastChunk; ++k)
        if (!EnsureChunk(raster.frame, plane, u16(k))) return;

    // Scratch: repeat counts per source column, the ink row aligned so that
    // its word k covers the page word firstWord + k (zero ink around it never
    // inks), and the screen's rows replicated to L thresholds each.
    const ThresholdScreen screen = SelectScreen(raster.settings, plane);
    const u32 w = screen.width, length = screen.rowLength;
    // The word loop needs rowLength in whole 32-dot words, and the size limits bound the threshold
    // block to 40 x 160 bytes.
    if (w == 0 || w > MAX_SCREEN_WIDTH || length > MAX_ROW_LENGTH || length % 32) return;
    // With first = 70 and 100 visible dots, lead is 6 and words is 137 / 32 = 4; the image starts
    // in page word 2 and uses 10 dots of word 5.
    const u32 lead = first & 31;
    const u32 words = (lead + visible + 31) / 32;
    const u32 repeatBytes = 4 * sourceWidth;
    const u32 inkBytes = words * 32;
    u8* scratch = static_cast<u8*>(PlatformAlloc(repeatBytes + inkBytes + w * length));
    if (!scratch) return;
    u32* repeats = reinterpret_cast<u32*>(scratch);
    u8* inkRow = scratch + repeatBytes;
    u8* thresholds = inkRow + inkBytes;
    ForEachRepeat(sourceWidth, width, [&](u32 k, u32 n) { repeats[k] = n; });
    for (u32 r = 0; r < w; ++r)
        for (u32 i = 0; i < length; ++i) {
            const u8 t = screen.cells[r * w + i % w];
            // Monochrome cells are inverted, so the largest cell prints first; colour cells are
            // thresholds as they stand.
            thresholds[r * length + i] = monochrome ? u8(255 - t) : t;
        }

    const u32 firstWord = first / 32;
    const u32 firstMask = OnesFrom(lead);
    // The count runs from 1 to 32, so an end on a word boundary asks for 32 leading ones rather
    // than 0.
    const u32 lastMask = LeadingOnes(((end - 1) & 31) + 1);
    const u32 wordsPerRow = length / 32;
    const size_t stride = g.bytesPerLine;
    u8* const base = raster.frame.planes[plane].base;
    // Carried across the callbacks below, so it tells where the next source row starts; this
    // relies on the rows arriving in ascending order.
    u32 line = y;

    ForEachRepeat(sourceRows, rows, [&](u32 sourceRow, u32 n) {
        if (n == 0 || line >= endLine) return;
        if (rotate)
            ImageColumnTones(image, image.width - 1 - sourceRow, repeats, inkRow + lead, visible);
        else
            ImageRowTones(image, sourceRow, repeats, inkRow + lead, visible);
        for (; n && line < endLine; --n, ++line) {
            // Screen and brush rows follow the page line, not the image's own row, so images
            // placed side by side keep one unbroken pattern.
            const u8* thresholdRow = thresholds + (line % w) * length;
            const u8* brushLine = brush ? brush + (line % BRUSH_SIZE) * BRUSH_LINE_BYTES : nullptr;
            u8* at = base + line * stride + size_t(firstWord) * 4;
            // The column pattern is tied to the page as well: a 12-wide screen has 3 words per
            // row, so page word 5 starts at phase 2; column 160 and threshold 64 both fall on
            // matrix column 4.
            u32 phase = firstWord % wordsPerRow;
            for (u32 k = 0; k < words; ++k, at += 4) {
                const u32 s = ScreenWord(inkRow + 32 * k, thresholdRow + 32 * phase);
                phase = phase + 1 == wordsPerRow ? 0 : phase + 1;
                const u32 p = brushLine ? LoadBe32(brushLine + 4 * ((firstWord + k) % 3)) : 0u;
                const u32 d = LoadBe32(at);
                u32 mask = k == 0 ? firstMask : ~0u;
                if (k + 1 == words) mask &= lastMask;
                // Words are loaded big-endian so that bit 31 is the leftmost dot, as in
                // ScreenWord. The masks keep the page dots beside the image unchanged in the first
                // and last words.
                StoreBe32(at, (d & ~mask) | (CombineRop(inkRop, s, p, d) & mask));
            }
        }
    });
    PlatformFree(scratch);
}

bool DrawImage(RasterContext& raster, u16 curY, u16 curX, const u8* command, u32 length) {
    if (!command || length < IMAGE_HEADER_BYTES) return false;
    const bool monochrome = raster.settings.monochrome != 0;
    // One palette size, that of the depth and the job kind, for mirroring,
    // drawing and the command's length alike.
    DrvFBImageLayout layout{};
    if (!DrvFBImageLayoutFor(command, monochrome ? 1 : 0, &layout)) return false;
    const ImageHeader h = ReadImageHeader(command);
    if (h.bitsPerPixel == 24) return true;
    // Summed in 64 bits so that large sizes cannot wrap round and pass. From here on the palette
    // and pixel rows are known to lie within the command.
    if (u64(IMAGE_HEADER_BYTES) + layout.paletteBytes + layout.pixelBytes > length) return false;
    if (h.bitsPerPixel != 1 && !monochrome) return true;  // colour images come as scan lines
    const PageGeometry& g = raster.frame.geometry;
    const u8* palette = command + IMAGE_HEADER_BYTES;
    const u8* pixels = palette + layout.paletteBytes;
    const bool sameSize = h.width == h.destWidth && h.rows == h.destRows;
    const bool withPalette = layout.paletteBytes != 0;
    const bool whiteBlack =
        h.bitsPerPixel == 1 && withPalette && EntryIs(palette, 255) && EntryIs(palette + PALETTE_ENTRY_BYTES, 0);
    const bool blackWhite =
        h.bitsPerPixel == 1 && withPalette && EntryIs(palette, 0) && EntryIs(palette + PALETTE_ENTRY_BYTES, 255);
    // A one-bit image without a palette has no entries to tone, so it is blitted whatever its
    // destination size.
    const bool direct = h.bitsPerPixel == 1 && (!withPalette || (sameSize && (whiteBlack || blackWhite)));
    if (!direct && curY > g.pageLines) return true;

    u8* copy = nullptr;
    const bool mirror = (h.flags & IMAGE_MIRROR) != 0;
    // With black as entry 0, clear bits mean ink; inverting brings the rows to the same sense as a
    // white-black palette, where set bits are black.
    const bool complement = direct && withPalette && blackWhite;
    if ((mirror || complement) && layout.pixelBytes) {
        copy = static_cast<u8*>(PlatformAlloc(layout.pixelBytes));
        if (!copy) return true;
        if (complement)
            CopyInverted(copy, pixels, layout.pixelBytes);
        else
            CopyBytes(copy, pixels, layout.pixelBytes);
        if (mirror) MirrorImageRows(copy, h.bitsPerPixel, h.rows, h.width, layout.rowStride, h.bitOffset);
        pixels = copy;
    }

    const bool rotate = (h.flags & IMAGE_ROTATE) != 0;
    if (direct) {
        if (!rotate) {
            BlitBits(raster, curY, curX, u32(h.bitOffset) + h.width, h.rows, pixels, layout.rowStride, h.bitOffset);
        } else {
            const u32 outStride = RotatedStride(h.rows);
            // Rows and columns change places, so the rotated bitmap has h.width rows. A failed
            // allocation leaves only this image out.
            u8* rotated = static_cast<u8*>(PlatformAlloc(u32(h.width) * outStride));
            if (rotated) {
                RotateBitmap(pixels, layout.rowStride, h.bitOffset, rotated, h.rows, h.width);
                BlitBits(raster, curY, curX, h.rows, h.width, rotated, outStride, h.bitOffset);
                PlatformFree(rotated);
            }
        }
    } else {
        u8 ink[256] = {};
        const u8* curve = ToneCurve(raster.settings);
        if (h.bitsPerPixel == 8) {
            // Eight-bit pixels are taken as grey levels directly, without the palette. Grey 128
            // through curve 0 gives 192, so ink 63; grey 0 gives full ink.
            for (u32 v = 0; v < 256; ++v) ink[v] = u8(255 - curve[v]);
        } else {
            const u32 entries = h.bitsPerPixel == 1 ? 2 : 16;
            for (u32 e = 0; e < entries; ++e) ink[e] = u8(255 - curve[EntryGrey(palette + e * PALETTE_ENTRY_BYTES)]);
        }
        const ImageSource source{pixels, layout.rowStride, h.rows, h.width, h.bitsPerPixel, h.bitOffset, ink};
        RenderImage(raster, curY, curX, source, h.destRows, h.destWidth, rotate, PLANE_K);
    }
    PlatformFree(copy);
    return true;
}

}  // namespace drvfb
