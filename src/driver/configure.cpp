// Job configuration from the settings record. (stub)
#include "driver/job_state.h"
#include "driver/pinfo.h"

namespace drvfb {

u16 ConfigureJob(JobState&, const u8*) { return 0; }
u16 ReleaseJob(JobState&) { return 1; }
u16 LoadColourLibrary(JobState&) { return 0; }
uintptr_t UnloadColourLibrary(JobState&) { return 0; }
const u8* BuildGreyPattern(JobState&, u16, u8) { return nullptr; }

}  // namespace drvfb
