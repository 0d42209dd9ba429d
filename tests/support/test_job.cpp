/*
 * Jobs come from PlatformAlloc, so the deleter returns them through PlatformFree, not delete.
 */
#include "test_job.h"

#include "platform/platform.h"

namespace drvfb::test {

void JobDeleter::operator()(JobState* job) const { PlatformFree(job); }

JobPtr NewJob() { return JobPtr(static_cast<JobState*>(PlatformAlloc(sizeof(JobState)))); }

}  // namespace drvfb::test
