// Plane emission and tiled output. (stub)
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

void EmitPlanes(JobState&) {}
void EmitTiles(JobState&, u16) {}

}  // namespace drvfb
