// The module-wide current-job pointer.
#include "driver/job_state.h"

namespace drvfb {

namespace {
JobState* g_currentJob = nullptr;
}

JobState* CurrentJob() { return g_currentJob; }
void SetCurrentJob(JobState* job) { g_currentJob = job; }

}  // namespace drvfb
