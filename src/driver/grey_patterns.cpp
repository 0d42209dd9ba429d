// Grey-level brushes: one 96 x 96 pattern per level, thresholded against one
// of the monochrome screens and cached in the job.
#include "driver/pinfo.h"
#include "platform/platform.h"
#include "raster/blit.h"
#include "raster/halftone.h"

namespace drvfb {

namespace {

// One 32-pixel word of a pattern row: pixel j (0 = leftmost) at bit 31 - j.
u32 PatternWord(const u8* screenRow, u32 width, u32 firstPixel, u32 level) {
    u32 word = 0;
    for (u32 bit = 0; bit < 32; ++bit) {
        const u32 threshold = screenRow[(firstPixel + bit) % width];
        if (level + threshold > 255) word |= 0x80000000u >> bit;  // level > 255 - threshold
    }
    return word;
}

// Builds `width` pattern rows from the screen, each word stored little- or
// big-endian, then repeats them down to the pattern's 96 rows.
void FillPattern(u8* pattern, const u8* screen, u32 width, u32 level, bool littleEndian) {
    for (u32 r = 0; r < width; ++r) {
        u8* row = pattern + r * BRUSH_LINE_BYTES;
        for (u32 w = 0; w < BRUSH_LINE_BYTES / 4; ++w) {
            const u32 word = PatternWord(screen + r * width, width, 32 * w, level);
            if (littleEndian) WriteLe32(row + 4 * w, word);
            else PutBe32(row + 4 * w, word);
        }
    }
    const u32 blockBytes = width * BRUSH_LINE_BYTES;
    for (u32 at = blockBytes; at < BRUSH_BYTES; at += blockBytes)
        for (u32 i = 0; i < blockBytes; ++i) pattern[at + i] = pattern[i];
}
static_assert(BRUSH_SIZE % 16 == 0 && BRUSH_SIZE % 12 == 0 && BRUSH_LINE_BYTES % 4 == 0);

}  // namespace

const u8* BuildGreyPattern(Caches& caches, u16 select, u8 level) {
    if (caches.greyPatterns[level]) return caches.greyPatterns[level];
    u8* pattern = static_cast<u8*>(PlatformAlloc(BRUSH_BYTES));
    if (!pattern) return nullptr;
    caches.greyPatterns[level] = pattern;
    if (select == 0) FillPattern(pattern, MONO_SCREEN_16, 16, level, true);
    else FillPattern(pattern, MONO_SCREEN_12, 12, level, false);
    return pattern;
}

}  // namespace drvfb
