// Command intake and sheet completion. (stub)
#include "driver/intake.h"

#include "driver/job_state.h"

namespace drvfb {

u16 AppendCommands(JobState&, const u8*, u32, u32, u16, u16) { return 1; }
u16 CompletePage(JobState&, u16, u16, u8) { return 1; }
u16 ReleaseAbortedJob(JobState&) { return 1; }
void PlaceLogicalPage(JobState& job) { job.originY = 0; job.originX = 0; }

}  // namespace drvfb
