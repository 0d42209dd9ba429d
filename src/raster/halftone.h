// Tone curves and threshold screens: constant data (halftone_tables.h, made
// by tools/gen_halftone_tables.py) and the rule that picks a screen.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

// A square threshold matrix stored row by row; entry [r][c] at cells[r * width + c].
struct ThresholdScreen {
    const u8* cells;
    u16 width;      // w
    u16 rowLength;  // lcm(w, 32): a threshold row replicated to whole 32-bit words
};

// Curve of the job's halftoneSelect (curves 2 and up are the identity).
const u8* ToneCurve(const JobState& job);
const u8* ToneCurveFor(u16 halftoneSelect);

// Monochrome: MONO_SCREEN_12 when halftoneSelect != 0, else MONO_SCREEN_16.
// Colour: COLOUR_SCREENS[resolution == 1200][plane].
ThresholdScreen SelectScreen(const JobState& job, u8 plane);

const u8* MonoScreen16();  // 16 x 16
const u8* MonoScreen12();  // 12 x 12

}  // namespace drvfb
