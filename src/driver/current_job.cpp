// The module-wide current-job pointer, and the views of a job that the
// subsystems below the driver are handed.
#include "driver/job_state.h"

namespace drvfb {

namespace {
JobState* g_currentJob = nullptr;
// The live jobs: a handle is looked up here before anything behind it is
// read, so a stale or made-up handle touches no memory.
JobState* g_liveJobs[MAX_LIVE_JOBS];
}

JobState* CurrentJob() { return g_currentJob; }
void SetCurrentJob(JobState* job) { g_currentJob = job; }

bool RegisterJob(JobState* job) {
    for (JobState*& slot : g_liveJobs)
        if (!slot) {
            slot = job;
            return true;
        }
    return false;
}

void UnregisterJob(const JobState* job) {
    for (JobState*& slot : g_liveJobs)
        if (slot == job) slot = nullptr;
}

JobState* LiveJob(uintptr_t handle) {
    if (handle == 0) return nullptr;
    for (JobState* slot : g_liveJobs)
        if (reinterpret_cast<uintptr_t>(slot) == handle) return slot;
    return nullptr;
}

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
