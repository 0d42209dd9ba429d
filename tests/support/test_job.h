// A zero-filled JobState on the heap, for tests of single operations.
#pragma once

#include <memory>

#include "driver/job_state.h"
#include "support/job_views.h"

namespace drvfb::test {

struct JobDeleter {
    void operator()(JobState* job) const;
};
using JobPtr = std::unique_ptr<JobState, JobDeleter>;

// A new zero-filled job (not configured).
JobPtr NewJob();

}  // namespace drvfb::test
