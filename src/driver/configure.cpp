// Job configuration from the settings record, and its release.
#include <cstring>

#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "raster/blit.h"
#include "raster/colour_state.h"
#include "raster/frame_buffer.h"
#include "raster/scan_lines.h"

namespace drvfb {

namespace {

// ConfigureJob replaces a count outside this set, 0 included, with 1.
bool ValidPagesPerSheet(u16 n) { return n == 1 || n == 2 || n == 4 || n == 9 || n == 16; }

// The slots must be nulled as well as freed: BuildGreyPattern returns a non-null slot as it is, so
// a leftover pointer would hand out freed memory and keep the new screen from being built.
void ReleaseGreyPatterns(Caches& caches) {
    for (u8*& pattern : caches.greyPatterns) {
        PlatformFree(pattern);
        pattern = nullptr;
    }
}

}  // namespace

// Takes the values over almost raw. Resolution and pages per sheet are corrected afterwards by
// ConfigureJob, which also sets orientation, overlay path and halftoneSelect, none of which are
// read here.
void CopySettings(JobSettings& job, const u8* s) {
    job.resolution = PInfo16(s, DRVFB_PINFO_RESOLUTION);
    job.retMode = PInfo16(s, DRVFB_PINFO_RET_MODE);
    job.copies = PInfo16(s, DRVFB_PINFO_COPIES);
    // The record is little-endian, so this byte is the low one: a field of 0x0105 gives paper kind
    // 5.
    job.paperKind = s[DRVFB_PINFO_PAPER_KIND];
    job.paperSource = PInfo16(s, DRVFB_PINFO_PAPER_SOURCE);
    job.icmValue1 = PInfo16(s, DRVFB_PINFO_ICM_VALUE_1);
    job.icmValue2 = PInfo16(s, DRVFB_PINFO_ICM_VALUE_2);
    job.icmValue3 = PInfo16(s, DRVFB_PINFO_ICM_VALUE_3);
    job.colorMatching = PInfo16(s, DRVFB_PINFO_COLOR_MATCHING);
    job.mediaType = PInfo16(s, DRVFB_PINFO_MEDIA_TYPE);
    job.altitude = PInfo16(s, DRVFB_PINFO_ALTITUDE);
    job.density = PInfo16(s, DRVFB_PINFO_DENSITY);
    for (u32 i = 0; i < 7; ++i) job.icmValues4to10[i] = PInfo16(s, DRVFB_PINFO_ICM_VALUES_4_TO_10 + 4 * i);
    job.economode = PInfo16(s, DRVFB_PINFO_ECONOMODE);
    job.powerSaveTime = PInfo16(s, DRVFB_PINFO_POWER_SAVE_TIME);
    job.pagesPerSheet = PInfo16(s, DRVFB_PINFO_PAGES_PER_SHEET);
    job.overlayMode = PInfo32(s, DRVFB_PINFO_OVERLAY_MODE);
    job.overlayConfirm = PInfo32(s, DRVFB_PINFO_OVERLAY_CONFIRM);
    job.watermarkMode = PInfo16(s, DRVFB_PINFO_WATERMARK_MODE);
    job.booklet = PInfo16(s, DRVFB_PINFO_BOOKLET);
    job.tilesPerSide = PInfo16(s, DRVFB_PINFO_TILES_PER_SIDE);
    job.tileOverlap = PInfo16(s, DRVFB_PINFO_TILE_OVERLAP);
    job.customWidth = PInfo16(s, DRVFB_PINFO_CUSTOM_WIDTH);
    job.customHeight = PInfo16(s, DRVFB_PINFO_CUSTOM_HEIGHT);
    job.pageOrder = PInfo16(s, DRVFB_PINFO_PAGE_ORDER);
    job.instructionPage = PInfo32(s, DRVFB_PINFO_INSTRUCTION_PAGE);
    job.watermarkFirstPageOnly = PInfo32(s, DRVFB_PINFO_WATERMARK_FIRST_PAGE_ONLY);
    job.monochrome = PInfo16(s, DRVFB_PINFO_MONOCHROME);
    job.jamRecovery = PInfo32(s, DRVFB_PINFO_JAM_RECOVERY);
    job.pageBorders = PInfo32(s, DRVFB_PINFO_PAGE_BORDERS);
    job.jobTimeout = PInfo32(s, DRVFB_PINFO_JOB_TIMEOUT);
    job.backSidesForward = PInfo32(s, DRVFB_PINFO_BACK_SIDES_FORWARD);
    job.reprint = PInfo32(s, DRVFB_PINFO_REPRINT);
    // A booklet value of 1, compared in all 32 bits, turns manual duplex off, whatever the record
    // asks for.
    job.manualDuplex = PInfo32(s, DRVFB_PINFO_BOOKLET) == 1 ? 0 : PInfo16(s, DRVFB_PINFO_MANUAL_DUPLEX);
}

// Returns 0 for null settings or when the intake buffer cannot be allocated; a failed colour
// library or grey pattern is not reported. It frees what the job already holds, so on entry those
// pointers must be null or live.
u16 ConfigureJob(JobState& job, const u8* settings) {
    if (!settings) return 0;
    JobSettings& s = job.settings;
    CopySettings(s, settings);
    job.sheet.orientation = job.sheet.sheetOrientation = PInfo16(settings, DRVFB_PINFO_ORIENTATION);
    static_assert(OVERLAY_PATH_UNITS > DRVFB_PINFO_OVERLAY_PATH_UNITS);
    // OVERLAY_PATH_UNITS exceeds the record's 512 units, so index 512 and beyond get 0 and the
    // path is terminated even when the record fills its whole field.
    for (u32 i = 0; i < OVERLAY_PATH_UNITS; ++i)
        job.recordings.overlayPath[i] =
            i < DRVFB_PINFO_OVERLAY_PATH_UNITS ? PInfo16(settings, DRVFB_PINFO_OVERLAY_PATH + 2 * i) : 0;
    // Anything but 300 or 600 becomes 600, so 1200 in a job record does too. This must precede the
    // colour library and the geometry, which both use the resolution.
    if (s.resolution != 600 && s.resolution != 300) s.resolution = 600;
    if (!ValidPagesPerSheet(s.pagesPerSheet)) s.pagesPerSheet = 1;
    // Modes count from 1 and curves from 0: mode 3 selects curve 2, while modes 0 and 1 both give
    // 0.
    s.halftoneSelect = PInfo32(settings, DRVFB_PINFO_RET_MODE) == 0 ? 0 : u16(s.retMode - 1);

    if (s.monochrome == 0) LoadColourLibrary(job.colourLibrary, s);

    // A frame still reserved here would be released with the old chunk size.
    ReleasePageFrame(job.frame);
    SetFrameGeometry(job.frame, PageGeometryOf(s), PlaneCountOf(s));
    // A 300 dpi job uses selection 0 whatever the record says. This has to happen before the grey
    // patterns are built below, as they depend on it.
    if (s.resolution == 300) {
        s.halftoneSelect = 0;
        s.retMode = 0;
    }

    Intake& intake = job.intake;
    PlatformFree(intake.intakeBuffer);
    intake.intakeBuffer = static_cast<u8*>(PlatformAlloc(INTAKE_BUFFER_SIZE));
    intake.intakeUsed = 0;

    ReleaseGlyphs(job.caches);
    ReleasePatterns(job.caches);
    ReleaseGreyPatterns(job.caches);
    std::memset(job.caches.glyphSlots, 0, sizeof job.caches.glyphSlots);
    std::memset(job.caches.patternSlots, 0, sizeof job.caches.patternSlots);
    // Builds every level in advance. A level whose allocation fails keeps a null slot, and
    // BuildGreyPattern tries again when next asked for it.
    for (u32 level = 0; level < GREY_LEVELS; ++level) BuildGreyPattern(job.caches, s.halftoneSelect, u8(level));

    return intake.intakeBuffer ? 1 : 0;
}

// Leaves the job block, its settings copy, the printer channel and the recordings alone, so
// UpdatePInfo can configure the same block again.
u16 ReleaseJob(JobState& job) {
    // Tests the setting the job was configured with, so the release must run before new settings
    // are copied in.
    if (job.settings.monochrome == 0) UnloadColourLibrary(job.colourLibrary);
    ReleaseGlyphs(job.caches);
    ReleasePatterns(job.caches);
    ReleaseGreyPatterns(job.caches);
    ReleasePageFrame(job.frame);
    // The sheet's combined brush goes with its frame. The saved drawing state
    // points at the brushes just freed, so no later pass may continue it.
    ColourState& colour = job.drawing;
    ReleaseCombinedBrush(colour);
    for (const u8*& brush : colour.planeBrush) brush = nullptr;
    colour.specialBrush = nullptr;
    job.intake.interpreterResume = 0;
    PlatformFree(job.intake.intakeBuffer);
    // AppendCommands refuses chunks while this is null, and a later ConfigureJob can free it again
    // without harm.
    job.intake.intakeBuffer = nullptr;
    job.intake.intakeUsed = 0;
    return 1;
}

PageGeometry PageGeometryOf(const JobSettings& s) {
    return ComputePageGeometry(s.resolution, s.paperKind, s.customWidth, s.customHeight, s.tilesPerSide);
}

// ConfigureJob and SetUpPageFrame both take the count from here, so the frame's geometry and its
// reservation agree.
u8 PlaneCountOf(const JobSettings& s) { return s.monochrome ? 1 : 4; }

}  // namespace drvfb
