// Tone curves and threshold screens: constant data (halftone_tables.h, made
// by tools/gen_halftone_tables.py) and the rule that picks a screen.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"
#include "raster/halftone_tables.h"

namespace drvfb {

// A square threshold matrix stored row by row; entry [r][c] at cells[r * width + c].
struct ThresholdScreen {
    const u8* cells;
    u16 width;      // w
    u16 rowLength;  // lcm(w, 32): a threshold row replicated to whole 32-bit words
};

// COLOUR_SCREENS[set][plane]: set 1 at 1200 dpi, else set 0; planes K, C, M, Y.
inline constexpr ThresholdScreen COLOUR_SCREENS[2][4] = {
    {{COLOUR_SCREEN_K[0], 16, 32}, {COLOUR_SCREEN_C[0], 40, 160},
     {COLOUR_SCREEN_M[0], 40, 160}, {COLOUR_SCREEN_Y[0], 12, 96}},
    {{COLOUR_SCREEN_K[1], 16, 32}, {COLOUR_SCREEN_C[1], 40, 160},
     {COLOUR_SCREEN_M[1], 40, 160}, {COLOUR_SCREEN_Y[1], 12, 96}},
};
inline constexpr ThresholdScreen MONO_SCREEN_16_INFO = {MONO_SCREEN_16, 16, 32};
inline constexpr ThresholdScreen MONO_SCREEN_12_INFO = {MONO_SCREEN_12, 12, 96};

// Curve of the job's halftoneSelect: curves 0 and 1 are corrections, every
// other selector (2..7, and any larger value) gives the identity.
const u8* ToneCurve(const RasterSettings& settings);
const u8* ToneCurveFor(u16 halftoneSelect);

// Monochrome: MONO_SCREEN_12 when halftoneSelect != 0, else MONO_SCREEN_16.
// Colour: COLOUR_SCREENS[resolution == 1200][plane] (planes above 3 give K).
ThresholdScreen SelectScreen(const RasterSettings& settings, u8 plane);

const u8* MonoScreen16();  // 16 x 16
const u8* MonoScreen12();  // 12 x 12

}  // namespace drvfb
