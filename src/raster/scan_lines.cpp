// Scan lines (columns of raster pictures written upwards) and downloaded
// patterns (32 x 32 tiles halftoned into pattern-slot brushes).
#include "raster/scan_lines.h"

#include <cstring>

#include "platform/platform.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/halftone.h"

namespace drvfb {
namespace {

// Every other mode value means 8-bit samples: one per pixel in a monochrome job, four in a colour
// job.
constexpr u8 ONE_BIT_MODE = 1;
// Plane of byte i of a colour pixel: K, Y, M, C.
constexpr u8 COLOUR_BYTE_PLANE[4] = {PLANE_K, PLANE_Y, PLANE_M, PLANE_C};

// A column's pixel count is a u16, so at most 65535 bits are written to the scratch line.
static_assert(SCAN_SCRATCH_BYTES * 8 >= 0xFFFFu, "the scratch line holds the largest count");
static_assert(PATTERN_TILE * PATTERN_TILE / 8 == PATTERN_ONE_BIT_BYTES);
// The 8 extra bytes are the two 4-byte palette entries ahead of the bits.
static_assert(PATTERN_ONE_BIT_BYTES + 8 == PATTERN_TWO_COLOUR_BYTES);
static_assert(PATTERN_TILE * PATTERN_TILE == PATTERN_EIGHT_BIT_BYTES);
// Tiles must repeat a whole number of times within the brush, or a seam would show where the brush
// wraps.
static_assert(BRUSH_SIZE % PATTERN_TILE == 0 && BRUSH_SIZE % 8 == 0);

// Grey of a palette entry (blue, green, red, reserved).
u32 EntryGrey(const u8* entry) { return (30u * entry[2] + 59u * entry[1] + 11u * entry[0]) / 100u; }

}  // namespace

// Ten pixels take 2 bytes in one-bit mode, 10 in a monochrome job and 40 in a colour job.
u32 ScanLineBytes(u8 mode, u16 length, bool monochrome) {
    if (mode == ONE_BIT_MODE) return (u32(length) + 7) / 8;
    return monochrome ? u32(length) : 4u * length;
}

// Turns samples, `stride` bytes apart, into `count` one-bit pixels, first pixel in the top bit.
// Output pixel i is meant for line y - i, as WriteColumn places it, so the screen is walked
// upwards too. `out` needs (count + 7) / 8 bytes.
void ThresholdColumn(const RasterSettings& settings, u16 y, u16 x, const u8* source, u16 sourceCount, u32 stride,
                     u16 count, u8* out) {
    // Clearing comes before the early return so that a column without samples is blank, not
    // leftover data.
    std::memset(out, 0, (u32(count) + 7) / 8);
    if (sourceCount == 0 || count == 0) return;
    const u8* curve = ToneCurve(settings);
    const bool twelve = settings.halftoneSelect == 1;
    const u32 e = twelve ? 12 : 16;
    const u8* screen = twelve ? MonoScreen12() : MonoScreen16();
    // The column x of the screen, indexed by line mod e.
    u8 thresholds[16];
    // x is fixed for the whole column, so one screen column of at most 16 thresholds is enough.
    for (u32 r = 0; r < e; ++r) thresholds[r] = screen[r * e + x % e];

    u32 row = y % e;  // screen row of the current output line, y - i
    u32 i = 0;
    u8 byte = 0;
    ForEachRepeat(sourceCount, count, [&](u32 k, u32 repeats) {
        const u8 value = curve[source[size_t(k) * stride]];
        for (; repeats; --repeats) {
            // Low values are dark: 100 against a threshold of 128 gives ink, 100 against 100 does
            // not.
            byte = u8((byte << 1) | (value < thresholds[row] ? 1 : 0));
            // With e = 16 and y = 18 the rows run 2, 1, 0, 15, keeping the screen fixed to the
            // page wherever a column starts.
            row = row ? row - 1 : e - 1;
            if ((++i & 7) == 0) {
                out[(i - 1) >> 3] = byte;
                byte = 0;
            }
        }
    });
    // A last partial byte is moved up to the top bits: after 11 pixels, 3 bits are shifted left by
    // 5 into out[1].
    if (i & 7) out[i >> 3] = u8(byte << (8 - (i & 7)));
}

// Draws one column upwards from line y through the current raster operation. The return value is
// the byte size of `count` bits, whether or not anything was drawn.
u32 WriteColumn(RasterContext& raster, u16 y, u16 x, const u8* bits, u16 count, u8 plane) {
    const u32 consumed = (u32(count) + 7) / 8;
    const PageGeometry& g = raster.frame.geometry;
    // Zero chunkLines would divide by zero below, and zero pageLines would wrap in pageLines - 1.
    if (count == 0 || g.chunkLines == 0 || g.pageLines == 0 || plane >= raster.frame.planeCount) return consumed;
    if (u32(x) >= u32(g.bytesPerLine) * 8) return consumed;
    const ColourState& colour = raster.colour;
    const u8* brush = colour.planeBrush[raster.settings.monochrome ? u8(PLANE_K) : plane];
    const u8 inkRop = colour.inkRop;
    // Without a brush, only operations that ignore the pattern can be carried out.
    if (!brush && RopUsesPattern(inkRop)) return consumed;

    // Pixel i lies on line y - i; lines from pageLines on are skipped.
    const u32 skipped = y >= g.pageLines ? u32(y) - (g.pageLines - 1) : 0;
    if (skipped >= count) return consumed;
    const u32 top = u32(y) - skipped;                    // first line drawn
    const u32 drawn = top + 1 < count - skipped ? top + 1 : count - skipped;  // lines top down to 0
    const u32 bottom = top + 1 - drawn;
    // All chunks are obtained before the first pixel is written, so a failure leaves no half-drawn
    // column.
    for (u32 k = bottom / g.chunkLines; k <= top / g.chunkLines; ++k)
        if (!EnsureChunk(raster.frame, plane, u16(k))) return consumed;

    // What CombineRop makes of the pixel for each source and brush bit, as
    // "keep these bits of D, then flip these": decided once per column.
    const u8 mask = u8(0x80 >> (x % 8));
    u8 keep[4], flip[4];
    for (u32 sp = 0; sp < 4; ++sp) {
        const u32 s = (sp & 2) ? ~0u : 0u, p = (sp & 1) ? ~0u : 0u;
        // Where the results for D = 0 and D = 1 differ, D matters and is kept; the result for D =
        // 0 is the flip. For S XOR D with S = 1 these are 1 and 0, so keep and flip are both set
        // and D is inverted. For a plain copy of S = 1 both are 1, so keep is clear and flip sets
        // the pixel.
        const u32 onBlank = CombineRop(inkRop, s, p, 0), onInk = CombineRop(inkRop, s, p, ~0u);
        keep[sp] = u8((onBlank ^ onInk) & mask);
        flip[sp] = u8(onBlank & mask);
    }
    const u32 stride = g.bytesPerLine;
    u8* at = raster.frame.planes[plane].base + size_t(top) * stride + x / 8;
    const u32 brushByte = (x % BRUSH_SIZE) / 8;
    const u32 brushShift = 7 - x % 8;
    // The brush line follows the page line, not the pixel index, so neighbouring columns join into
    // one pattern.
    u32 brushLine = top % BRUSH_SIZE;
    const u8 others = u8(~mask);
    if (!brush || !RopUsesPattern(inkRop)) {
        // The brush bit does not matter: P = 0.
        for (u32 i = skipped; i < skipped + drawn; ++i, at -= stride) {
            const u32 sp = ((bits[i >> 3] >> (7 - (i & 7))) & 1) << 1;
            const u8 d = *at;
            *at = u8((d & others) | ((d & keep[sp]) ^ flip[sp]));
        }
        return consumed;
    }
    for (u32 i = skipped; i < skipped + drawn; ++i, at -= stride) {
        const u32 s = (bits[i >> 3] >> (7 - (i & 7))) & 1;
        const u32 p = (brush[brushLine * BRUSH_LINE_BYTES + brushByte] >> brushShift) & 1;
        const u32 sp = s << 1 | p;
        const u8 d = *at;
        *at = u8((d & others) | ((d & keep[sp]) ^ flip[sp]));
        // Lines go upwards on the page, so the brush line counts down and wraps from 0 to the
        // last.
        brushLine = brushLine ? brushLine - 1 : BRUSH_SIZE - 1;
    }
    return consumed;
}

// Returns the data bytes used, or 0 with nothing drawn when the data is absent or too short.
// One-bit data is drawn at its own length, ignoring `count`; samples are halftoned to `count`
// pixels first.
u32 DrawScanLine(RasterContext& raster, u16 curY, u16 curX, u8 mode, u16 length, u16 count, const u8* data,
                 u32 dataBytes) {
    const bool monochrome = raster.settings.monochrome != 0;
    const u32 need = ScanLineBytes(mode, length, monochrome);
    if (!data || dataBytes < need) return 0;
    if (mode == ONE_BIT_MODE) {
        WriteColumn(raster, curY, curX, data, length, PLANE_K);
        return need;
    }
    u8 scratch[SCAN_SCRATCH_BYTES];
    if (monochrome) {
        ThresholdColumn(raster.settings, curY, curX, data, length, 1, count, scratch);
        WriteColumn(raster, curY, curX, scratch, count, PLANE_K);
        return need;
    }
    // The four inks are interleaved, so ink i starts at byte i and recurs every 4 bytes.
    // WriteColumn drops planes the frame does not have.
    for (u32 i = 0; i < 4; ++i) {
        ThresholdColumn(raster.settings, curY, curX, data + i, length, 4, count, scratch);
        WriteColumn(raster, curY, curX, scratch, count, COLOUR_BYTE_PLANE[i]);
    }
    return need;
}

// Replaces the slot's brush whatever the outcome: if allocation fails the slot ends up empty, the
// old brush is still freed and 0 is returned.
u16 DefinePattern(RasterContext& raster, u8 format, u8 slot, const u8* data) {
    Caches& caches = raster.caches;
    ColourState& colour = raster.colour;
    u8* old = caches.patternSlots[slot];
    u8* brush = static_cast<u8*>(PlatformAlloc(BRUSH_BYTES));
    if (brush && data) {
        // One-bit tiles need no halftoning: each 4-byte tile row is repeated across the brush
        // line, and the rows repeat down the brush.
        if (format == 0) {
            for (u32 r = 0; r < BRUSH_SIZE; ++r)
                for (u32 copy = 0; copy < BRUSH_LINE_BYTES / 4; ++copy)
                    std::memcpy(brush + r * BRUSH_LINE_BYTES + copy * 4, data + (r % PATTERN_TILE) * 4, 4);
        } else {
            // Ink value of every tile pixel. Two-colour tiles take their
            // entries' greys through the tone curve in either kind of job.
            u8 values[PATTERN_EIGHT_BIT_BYTES];
            if (format == 1) {
                const u8* curve = ToneCurve(raster.settings);
                // The curve yields lightness, so it is subtracted from 255 to get ink: a result of
                // 255 means no ink.
                const u8 entry[2] = {u8(255 - curve[EntryGrey(data)]), u8(255 - curve[EntryGrey(data + 4)])};
                const u8* tile = data + 8;
                for (u32 i = 0; i < PATTERN_EIGHT_BIT_BYTES; ++i)
                    values[i] = entry[(tile[i / 8] >> (7 - i % 8)) & 1];
            } else {
                std::memcpy(values, data, PATTERN_EIGHT_BIT_BYTES);
            }
            const ThresholdScreen screen = SelectScreen(raster.settings, PLANE_K);
            const bool monochrome = raster.settings.monochrome != 0;
            for (u32 r = 0; r < BRUSH_SIZE; ++r)
                for (u32 c = 0; c < BRUSH_SIZE; ++c) {
                    const u8 cell = screen.cells[(r % screen.width) * screen.width + c % screen.width];
                    // In monochrome the cell is inverted to match the inverted values: ink 255 - v
                    // > 255 - t is the same test as v < t in ThresholdColumn. For v = 100 and t =
                    // 128 that is 155 > 127, which sets the pixel.
                    const u8 t = monochrome ? u8(255 - cell) : cell;
                    if (values[(r % PATTERN_TILE) * PATTERN_TILE + c % PATTERN_TILE] > t)
                        brush[r * BRUSH_LINE_BYTES + c / 8] |= u8(0x80 >> (c % 8));
                }
        }
    }
    caches.patternSlots[slot] = brush;
    // The current brushes that were this slot's go on with its new brush.
    if (old) {
        // Current brushes are borrowed pointers into the slots, so they must be redirected before
        // the old memory is freed. If the new brush is null they become null, which WriteColumn
        // checks for.
        for (const u8*& plane : colour.planeBrush)
            if (plane == old) plane = brush;
        if (colour.specialBrush == old) colour.specialBrush = brush;
        PlatformFree(old);
    }
    return brush ? 1 : 0;
}

// Leaves the current brush pointers in ColourState alone, so any that refer to a slot must be set
// again before drawing continues.
void ReleasePatterns(Caches& caches) {
    for (u8*& slot : caches.patternSlots) {
        PlatformFree(slot);
        // An emptied slot reads as null, so a later DefinePattern finds no old brush to free.
        slot = nullptr;
    }
}

}  // namespace drvfb
