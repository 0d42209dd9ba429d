// The colour-matching library "lmicm.dll", loaded at configuration in colour
// jobs that ask for colour matching.
#pragma once

#include "drvfb/drvfb.h"
#include "platform/bytes.h"

namespace drvfb {

struct JobSettings;

constexpr u32 COLOUR_BLOCK_SIZE = 1084;

// Colour-library entry points: six pointer-width arguments in the calling
// convention of the library's own entry points (the standard one of 32-bit
// Windows, where the callee pops its arguments).
using IcmFunction = uintptr_t(DRVFB_CALL*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

struct ColourLibrary {
    void* icmModule;
    uintptr_t icmTransform;
    IcmFunction icmCreateTransform;
    IcmFunction icmDeleteTransform;
    IcmFunction icmTranslateRgb;
    IcmFunction icmTranslateRgbs;
    IcmFunction icmCheckColorsInGamut;
    IcmFunction icmGetInfo;
};

// Loads the library and creates its transform from the settings when
// colorMatching is 2. 1 when a transform was made.
u16 LoadColourLibrary(ColourLibrary& library, const JobSettings& settings);
// Deletes the transform and frees the library; the delete call's result.
uintptr_t UnloadColourLibrary(ColourLibrary& library);

}  // namespace drvfb
