// Drawing-command interpreter. (stub: consumes the held bytes)
#include "raster/command_stream.h"

#include <cstring>

#include "driver/job_state.h"

namespace drvfb {

void InterpretCommands(JobState& job, u16, u16) {
    if (job.intakeBuffer) std::memset(job.intakeBuffer, 0, job.intakeUsed);
}

}  // namespace drvfb
