// Scan lines, downloaded patterns and images. Not drawn yet: the interpreter
// consumes these commands with their full lengths.
#include "raster/raster_extras.h"

#include "driver/job_state.h"

namespace drvfb {

void DrawScanLine(JobState&, u16, u16, u8, u16, u16, const u8*) {}
void DefinePattern(JobState&, u8, u8, const u8*) {}
void ReleasePatterns(JobState& job) {
    for (u8*& slot : job.patternSlots) {
        PlatformFree(slot);
        slot = nullptr;
    }
}
bool DrawImage(JobState&, u16, u16, const u8*, u32) { return true; }

}  // namespace drvfb
