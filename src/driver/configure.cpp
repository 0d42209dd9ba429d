// Job configuration from the settings record, and its release.
#include <cstring>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/raster_extras.h"

namespace drvfb {

namespace {

bool ValidPagesPerSheet(u16 n) { return n == 1 || n == 2 || n == 4 || n == 9 || n == 16; }

void CopySettings(JobState& job, const u8* s) {
    using namespace pinfo;
    job.resolution = PInfo16(s, RESOLUTION);
    job.retMode = PInfo16(s, RET_MODE);
    job.copies = PInfo16(s, COPIES);
    job.paperKind = s[PAPER_KIND];
    job.paperSource = PInfo16(s, PAPER_SOURCE);
    job.icmValue1 = PInfo16(s, ICM_VALUE_1);
    job.icmValue2 = PInfo16(s, ICM_VALUE_2);
    job.icmValue3 = PInfo16(s, ICM_VALUE_3);
    job.colorMatching = PInfo16(s, COLOR_MATCHING);
    job.mediaType = PInfo16(s, MEDIA_TYPE);
    job.altitude = PInfo16(s, ALTITUDE);
    job.density = PInfo16(s, DENSITY);
    for (u32 i = 0; i < 7; ++i) job.icmValues4to10[i] = PInfo16(s, ICM_VALUES_4_TO_10 + 4 * i);
    job.economode = PInfo16(s, ECONOMODE);
    job.powerSaveTime = PInfo16(s, POWER_SAVE_TIME);
    job.pagesPerSheet = PInfo16(s, PAGES_PER_SHEET);
    job.overlayMode = PInfo32(s, OVERLAY_MODE);
    job.overlayConfirm = PInfo32(s, OVERLAY_CONFIRM);
    job.watermarkMode = PInfo16(s, WATERMARK_MODE);
    job.booklet = PInfo16(s, BOOKLET);
    job.tilesPerSide = PInfo16(s, TILES_PER_SIDE);
    job.tileOverlap = PInfo16(s, TILE_OVERLAP);
    job.customWidth = PInfo16(s, CUSTOM_WIDTH);
    job.customHeight = PInfo16(s, CUSTOM_HEIGHT);
    job.pageOrder = PInfo16(s, PAGE_ORDER);
    job.instructionPage = PInfo32(s, INSTRUCTION_PAGE);
    job.watermarkFirstPageOnly = PInfo32(s, WATERMARK_FIRST_PAGE_ONLY);
    job.monochrome = PInfo16(s, MONOCHROME);
    job.jamRecovery = PInfo32(s, JAM_RECOVERY);
    job.pageBorders = PInfo32(s, PAGE_BORDERS);
    job.jobTimeout = PInfo32(s, JOB_TIMEOUT);
    job.backSidesForward = PInfo32(s, BACK_SIDES_FORWARD);
    job.reprint = PInfo32(s, REPRINT);

    job.orientation = job.sheetOrientation = PInfo16(s, ORIENTATION);
    constexpr u32 units = sizeof job.overlayPath / sizeof job.overlayPath[0];
    static_assert(units > OVERLAY_PATH_UNITS);
    for (u32 i = 0; i < units; ++i)
        job.overlayPath[i] = i < OVERLAY_PATH_UNITS ? PInfo16(s, OVERLAY_PATH + 2 * i) : 0;
    job.manualDuplex = PInfo32(s, BOOKLET) == 1 ? 0 : PInfo16(s, MANUAL_DUPLEX);
}

void ReleaseGreyPatterns(JobState& job) {
    for (u8*& pattern : job.greyPatterns) {
        PlatformFree(pattern);
        pattern = nullptr;
    }
}

}  // namespace

u16 ConfigureJob(JobState& job, const u8* settings) {
    if (!settings) return 0;
    CopySettings(job, settings);
    if (job.resolution != 600 && job.resolution != 300) job.resolution = 600;
    if (!ValidPagesPerSheet(job.pagesPerSheet)) job.pagesPerSheet = 1;
    job.halftoneSelect = PInfo32(settings, pinfo::RET_MODE) == 0 ? 0 : u16(job.retMode - 1);

    if (job.monochrome == 0) LoadColourLibrary(job);

    // A frame still reserved here would be released with the old chunk size.
    ReleasePageFrame(job);
    SetPageGeometry(job);
    if (job.resolution == 300) {
        job.halftoneSelect = 0;
        job.retMode = 0;
    }

    PlatformFree(job.intakeBuffer);
    job.intakeBuffer = static_cast<u8*>(PlatformAlloc(INTAKE_BUFFER_SIZE));
    job.intakeUsed = 0;

    ReleaseGlyphs(job);
    ReleasePatterns(job);
    ReleaseGreyPatterns(job);
    std::memset(job.glyphSlots, 0, sizeof job.glyphSlots);
    std::memset(job.patternSlots, 0, sizeof job.patternSlots);
    for (u32 level = 0; level < GREY_LEVELS; ++level)
        BuildGreyPattern(job, job.halftoneSelect, u8(level));

    return job.intakeBuffer ? 1 : 0;
}

u16 ReleaseJob(JobState& job) {
    if (job.monochrome == 0) UnloadColourLibrary(job);
    ReleaseGlyphs(job);
    ReleasePatterns(job);
    ReleaseGreyPatterns(job);
    ReleasePageFrame(job);
    // The sheet's combined brush goes with its frame. The saved drawing state
    // points at the brushes just freed, so no later pass may continue it.
    ReleaseCombinedBrush(job);
    for (const u8*& brush : job.planeBrush) brush = nullptr;
    job.specialBrush = nullptr;
    job.interpreterResume = 0;
    PlatformFree(job.intakeBuffer);
    job.intakeBuffer = nullptr;
    job.intakeUsed = 0;
    return 1;
}

}  // namespace drvfb
