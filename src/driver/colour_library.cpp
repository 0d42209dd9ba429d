// The colour-matching library: loaded at configuration in colour jobs that
// ask for colour matching, given one parameter block to create its
// transform, and told to delete the transform at release.
#include "driver/colour_library.h"

#include "driver/job_settings.h"
#include "platform/platform.h"

namespace drvfb {

namespace {

// Parameter block layout (32-bit little-endian integers, UTF-16LE paths).
namespace block {
constexpr u32 RESOLUTION = 0;
constexpr u32 MEDIA_TYPE = 4;
constexpr u32 ICM_VALUE_1 = 8;
constexpr u32 CONSTANT_3 = 12;
constexpr u32 ICM_VALUE_2 = 20;
constexpr u32 ICM_VALUE_3 = 24;
constexpr u32 ICM_VALUES_4_TO_10 = 28;
constexpr u32 CONSTANT_50 = 56;
constexpr u32 DEVICE_PROFILE = 60;
constexpr u32 SOURCE_PROFILE = 572;
constexpr u32 PATH_UNITS = 256;
// Worked through: 60 + 2 * 256 = 572 and 572 + 2 * 256 = 1084, so the two paths meet without a gap
// and the second ends exactly at the block's end. A change to PATH_UNITS alone stops the build
// here.
static_assert(DEVICE_PROFILE + 2 * PATH_UNITS == SOURCE_PROFILE);
static_assert(SOURCE_PROFILE + 2 * PATH_UNITS == COLOUR_BLOCK_SIZE);
}  // namespace block

constexpr u32 SYSTEM_DIRECTORY_UNITS = 128;

// Sign-extends the 16-bit setting: 0xFFFF is stored as 0xFFFFFFFF, so -1 stays -1 in the 32-bit
// field, while 5 is stored as 5.
void PutSigned16(u8* at, u16 v) { WriteLe32(at, u32(s32(s16(v)))); }

// System directory followed by `name`, as at most PATH_UNITS units (the last
// one always a terminator) from byte `offset` of the block.
void PutProfilePath(u8* params, u32 offset, const char16_t* name) {
    // Zero-filled, so the directory reads as an empty string if the call below writes nothing.
    char16_t directory[SYSTEM_DIRECTORY_UNITS] = {};
    PlatformSystemDirectory(directory, SYSTEM_DIRECTORY_UNITS);
    char16_t path[block::PATH_UNITS] = {};
    Utf16Copy(path, block::PATH_UNITS, directory);
    Utf16Append(path, block::PATH_UNITS, name);
    // Writes all 256 units, not just the text, so the whole 512-byte field is defined whatever the
    // fresh allocation held.
    for (u32 i = 0; i < block::PATH_UNITS; ++i) WriteLe16(params + offset + 2 * i, path[i]);
}

// The pointer is kept as it comes, so users must test it first, as the create call below and
// UnloadColourLibrary do.
IcmFunction LookUp(void* module, const char* name) {
    return reinterpret_cast<IcmFunction>(PlatformLibraryFunction(module, name));
}

}  // namespace

// The result is 1 only for a non-zero transform. When the create function is missing, memory runs
// out or creation fails, the module stays loaded and UnloadColourLibrary frees it later.
u16 LoadColourLibrary(ColourLibrary& library, const JobSettings& settings) {
    if (library.icmModule) UnloadColourLibrary(library);  // never two modules at once
    library.icmTransform = 0;
    if (settings.colorMatching != 2) return 0;
    library.icmModule = PlatformLoadLibrary(u"lmicm.dll");
    if (!library.icmModule) return 0;
    library.icmCreateTransform = LookUp(library.icmModule, "LmIcmCreateTransform");
    library.icmDeleteTransform = LookUp(library.icmModule, "LmIcmDeleteTransform");
    library.icmTranslateRgb = LookUp(library.icmModule, "LmIcmTranslateRGB");
    library.icmTranslateRgbs = LookUp(library.icmModule, "LmIcmTranslateRGBs");
    library.icmCheckColorsInGamut = LookUp(library.icmModule, "LmIcmCheckColorsInGamut");
    library.icmGetInfo = LookUp(library.icmModule, "LmIcmGetInfo");
    // Only the create function is required here; the other five pointers may stay null.
    if (!library.icmCreateTransform) return 0;

    u8* params = static_cast<u8*>(PlatformAlloc(COLOUR_BLOCK_SIZE));
    if (!params) return 0;
    WriteLe32(params + block::RESOLUTION, settings.resolution);
    PutSigned16(params + block::MEDIA_TYPE, settings.mediaType);
    PutSigned16(params + block::ICM_VALUE_1, settings.icmValue1);
    WriteLe32(params + block::CONSTANT_3, 3);
    PutSigned16(params + block::ICM_VALUE_2, settings.icmValue2);
    PutSigned16(params + block::ICM_VALUE_3, settings.icmValue3);
    // Seven values at offsets 28, 32 and so on up to 52, ending just before the constant at 56.
    for (u32 i = 0; i < 7; ++i)
        PutSigned16(params + block::ICM_VALUES_4_TO_10 + 4 * i, settings.icmValues4to10[i]);
    WriteLe32(params + block::CONSTANT_50, 50);
    PutProfilePath(params, block::DEVICE_PROFILE, u"\\color\\lmicc.icm");
    PutProfilePath(params, block::SOURCE_PROFILE, u"\\color\\sRGB Color Space Profile.icm");

    // The block's address travels as the sixth argument and the block is freed right after, so it
    // is valid only during this call.
    library.icmTransform = library.icmCreateTransform(0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(params));
    PlatformFree(params);
    return library.icmTransform != 0 ? 1 : 0;
}

uintptr_t UnloadColourLibrary(ColourLibrary& library) {
    uintptr_t result = 0;
    // The delete function's code lives in the module, so this call must come before the module is
    // freed.
    if (library.icmModule && library.icmTransform && library.icmDeleteTransform)
        result = library.icmDeleteTransform(library.icmTransform, 0, 0, 0, 0, 0);
    if (library.icmModule) PlatformFreeLibrary(library.icmModule);
    // Clearing every member makes a second unload do nothing and return 0.
    library.icmModule = nullptr;
    library.icmTransform = 0;
    library.icmCreateTransform = library.icmDeleteTransform = nullptr;
    library.icmTranslateRgb = library.icmTranslateRgbs = nullptr;
    library.icmCheckColorsInGamut = library.icmGetInfo = nullptr;
    return result;
}

}  // namespace drvfb
