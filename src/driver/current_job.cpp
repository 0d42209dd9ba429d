// The module-wide current-job pointer, and the views of a job that the
// subsystems below the driver are handed.
#include "driver/job_state.h"

namespace drvfb {

namespace {
JobState* g_currentJob = nullptr;
}

JobState* CurrentJob() { return g_currentJob; }
void SetCurrentJob(JobState* job) { g_currentJob = job; }

RasterSettings RasterSettingsOf(const JobSettings& s) { return {s.monochrome, s.halftoneSelect, s.resolution}; }

RasterContext RasterOf(JobState& job) {
    return {job.frame, job.drawing, job.caches, RasterSettingsOf(job.settings)};
}

PrintSettings PrintSettingsOf(const JobSettings& s) {
    PrintSettings p{};
    p.resolution = s.resolution;
    p.retMode = s.retMode;
    p.copies = s.copies;
    p.paperKind = s.paperKind;
    p.paperSource = s.paperSource;
    p.mediaType = s.mediaType;
    p.altitude = s.altitude;
    p.density = s.density;
    p.economode = s.economode;
    p.powerSaveTime = s.powerSaveTime;
    p.customWidth = s.customWidth;
    p.customHeight = s.customHeight;
    p.monochrome = s.monochrome;
    p.tilesPerSide = s.tilesPerSide;
    p.tileOverlap = s.tileOverlap;
    p.jamRecovery = s.jamRecovery;
    p.jobTimeout = s.jobTimeout;
    p.reprint = s.reprint;
    return p;
}

}  // namespace drvfb
