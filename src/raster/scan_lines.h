// Scan lines and downloaded patterns. A scan line is one column of a raster
// picture, written from (curY, curX) upwards: one bit per pixel, or eight
// bits per pixel (one byte per plane and pixel in colour jobs) stretched,
// toned and screened. A downloaded pattern is a 32 x 32 tile halftoned once
// into a 96 x 96 brush kept in one of the 256 pattern slots.
//
// Memory: the pattern slots hold at most 256 brushes of 1152 bytes
// (294 912 bytes) whatever the stream does, since a slot's brush is
// replaced, never added to. Scan lines need no memory beyond an 8192-byte
// line on the stack, enough for the largest count the 16-bit field allows.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

constexpr u32 SCAN_SCRATCH_BYTES = (0xFFFFu + 7) / 8;  // one bit per pixel of the largest count
constexpr u32 PATTERN_TILE = 32;                        // downloaded patterns are 32 x 32
constexpr u32 PATTERN_ONE_BIT_BYTES = 128;
constexpr u32 PATTERN_TWO_COLOUR_BYTES = 136;
constexpr u32 PATTERN_EIGHT_BIT_BYTES = 1024;

// Data bytes a scan line takes: mode 1 one bit per pixel; other modes one
// byte per pixel (monochrome) or four (colour, bytes K, Y, M, C).
u32 ScanLineBytes(u8 mode, u16 length, bool monochrome);

// One CMD_SCANLINE at (curY, curX); data holds `dataBytes` bytes. A line
// whose data is shorter than ScanLineBytes is not drawn. Returns the data
// bytes consumed.
u32 DrawScanLine(RasterContext& raster, u16 curY, u16 curX, u8 mode, u16 length, u16 count, const u8* data,
                 u32 dataBytes);

// `count` one-bit pixels from `sourceCount` eight-bit values (taken `stride`
// bytes apart) for the column x going up from line y: toned, stretched by
// nearest neighbour and screened (MONO_SCREEN_12 when halftoneSelect is 1,
// else MONO_SCREEN_16; a pixel is ink when its value is below the
// threshold). Packed MSB first into out, which holds ceil(count / 8) bytes.
void ThresholdColumn(const RasterSettings& settings, u16 y, u16 x, const u8* source, u16 sourceCount, u32 stride,
                     u16 count, u8* out);

// Writes `count` pixels of `bits` (MSB first) into column x of the plane
// from line y upwards through CombineRop with the plane's brush. Lines above
// 0 or from pageLines on and columns beyond the page width are not drawn.
// Returns the bytes of `bits` consumed, ceil(count / 8).
u32 WriteColumn(RasterContext& raster, u16 y, u16 x, const u8* bits, u16 count, u8 plane);

// Repeat count of every source pixel when sourceCount values are stretched
// (or shrunk) to count: floor(count (k + 1) / S) - floor(count k / S),
// computed without division per pixel. Calls each(k, repeats) in order.
template <typename Each>
inline void ForEachRepeat(u32 sourceCount, u32 count, Each each) {
    if (sourceCount == 0) return;
    const u32 whole = count / sourceCount, part = count % sourceCount;
    u32 remainder = 0;  // count * k mod sourceCount
    for (u32 k = 0; k < sourceCount; ++k) {
        u32 repeats = whole;
        remainder += part;
        if (remainder >= sourceCount) {
            remainder -= sourceCount;
            ++repeats;
        }
        each(k, repeats);
    }
}

// Data bytes of a pattern command by its format: 0 one-bit, 1 two-colour,
// any other eight-bit.
constexpr u32 PatternBytes(u8 format) {
    return format == 0 ? PATTERN_ONE_BIT_BYTES : format == 1 ? PATTERN_TWO_COLOUR_BYTES : PATTERN_EIGHT_BIT_BYTES;
}

// One CMD_PATTERN_DEFINE; data holds PatternBytes(format) bytes. The slot's
// brush is replaced; the K brush and the special brush follow it when they
// were the old one. Returns 1, or 0 when no block could be had (the slot is
// then empty).
u16 DefinePattern(RasterContext& raster, u8 format, u8 slot, const u8* data);
void ReleasePatterns(Caches& caches);

}  // namespace drvfb
