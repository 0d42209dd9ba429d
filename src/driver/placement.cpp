// N-up imposition and page borders. Every logical page is placed at the
// sheet's origin, and no border is drawn, until imposition is built.
#include "driver/placement.h"

#include "driver/job_state.h"

namespace drvfb {

void PlaceLogicalPage(JobState& job) {
    job.sheet.originY = 0;
    job.sheet.originX = 0;
}

u16 QueuePageBorder(JobState&) { return 1; }

}  // namespace drvfb
