// The colour-matching library: loaded at configuration in colour jobs that
// ask for colour matching, given one parameter block to create its
// transform, and told to delete the transform at release.
#include "driver/job_state.h"
#include "driver/pinfo.h"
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
static_assert(DEVICE_PROFILE + 2 * PATH_UNITS == SOURCE_PROFILE);
static_assert(SOURCE_PROFILE + 2 * PATH_UNITS == COLOUR_BLOCK_SIZE);
}  // namespace block

constexpr u32 SYSTEM_DIRECTORY_UNITS = 128;

void PutSigned16(u8* at, u16 v) { WriteLe32(at, u32(s32(s16(v)))); }

// System directory followed by `name`, as at most PATH_UNITS units (the last
// one always a terminator) from byte `offset` of the block.
void PutProfilePath(u8* params, u32 offset, const char16_t* name) {
    char16_t directory[SYSTEM_DIRECTORY_UNITS] = {};
    PlatformSystemDirectory(directory, SYSTEM_DIRECTORY_UNITS);
    char16_t path[block::PATH_UNITS] = {};
    Utf16Copy(path, block::PATH_UNITS, directory);
    Utf16Append(path, block::PATH_UNITS, name);
    for (u32 i = 0; i < block::PATH_UNITS; ++i) WriteLe16(params + offset + 2 * i, path[i]);
}

IcmFunction LookUp(void* module, const char* name) {
    return reinterpret_cast<IcmFunction>(PlatformLibraryFunction(module, name));
}

}  // namespace

u16 LoadColourLibrary(JobState& job) {
    if (job.icmModule) UnloadColourLibrary(job);  // never two modules at once
    job.icmTransform = 0;
    if (job.colorMatching != 2) return 0;
    job.icmModule = PlatformLoadLibrary(u"lmicm.dll");
    if (!job.icmModule) return 0;
    job.icmCreateTransform = LookUp(job.icmModule, "LmIcmCreateTransform");
    job.icmDeleteTransform = LookUp(job.icmModule, "LmIcmDeleteTransform");
    job.icmTranslateRgb = LookUp(job.icmModule, "LmIcmTranslateRGB");
    job.icmTranslateRgbs = LookUp(job.icmModule, "LmIcmTranslateRGBs");
    job.icmCheckColorsInGamut = LookUp(job.icmModule, "LmIcmCheckColorsInGamut");
    job.icmGetInfo = LookUp(job.icmModule, "LmIcmGetInfo");
    if (!job.icmCreateTransform) return 0;

    u8* params = static_cast<u8*>(PlatformAlloc(COLOUR_BLOCK_SIZE));
    if (!params) return 0;
    WriteLe32(params + block::RESOLUTION, job.resolution);
    PutSigned16(params + block::MEDIA_TYPE, job.mediaType);
    PutSigned16(params + block::ICM_VALUE_1, job.icmValue1);
    WriteLe32(params + block::CONSTANT_3, 3);
    PutSigned16(params + block::ICM_VALUE_2, job.icmValue2);
    PutSigned16(params + block::ICM_VALUE_3, job.icmValue3);
    for (u32 i = 0; i < 7; ++i)
        PutSigned16(params + block::ICM_VALUES_4_TO_10 + 4 * i, job.icmValues4to10[i]);
    WriteLe32(params + block::CONSTANT_50, 50);
    PutProfilePath(params, block::DEVICE_PROFILE, u"\\color\\lmicc.icm");
    PutProfilePath(params, block::SOURCE_PROFILE, u"\\color\\sRGB Color Space Profile.icm");

    job.icmTransform = job.icmCreateTransform(0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(params));
    PlatformFree(params);
    return job.icmTransform != 0 ? 1 : 0;
}

uintptr_t UnloadColourLibrary(JobState& job) {
    uintptr_t result = 0;
    if (job.icmModule && job.icmTransform && job.icmDeleteTransform)
        result = job.icmDeleteTransform(job.icmTransform, 0, 0, 0, 0, 0);
    if (job.icmModule) PlatformFreeLibrary(job.icmModule);
    job.icmModule = nullptr;
    job.icmTransform = 0;
    job.icmCreateTransform = job.icmDeleteTransform = nullptr;
    job.icmTranslateRgb = job.icmTranslateRgbs = nullptr;
    job.icmCheckColorsInGamut = job.icmGetInfo = nullptr;
    return result;
}

}  // namespace drvfb
