// Page frame buffer. (stub)
#include "raster/frame_buffer.h"

#include "driver/job_state.h"

namespace drvfb {

u8 PlaneCount(const JobState& job) { return job.monochrome ? 1 : 4; }
u16 SetUpPageFrame(JobState&, const u8*) { return 0; }
u8* EnsureChunk(JobState&, u8, u16) { return nullptr; }
void ReleasePageFrame(JobState&) {}
u16 FillBytes(u8*, u32, u32) { return 1; }
u16 CopyBytes(u8*, const u8*, u32) { return 1; }
u16 CopyInverted(u8*, const u8*, u32) { return 1; }

}  // namespace drvfb
