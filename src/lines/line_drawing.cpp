// Pen lines. Not drawn yet.
#include "lines/line_drawing.h"

#include "driver/job_state.h"

namespace drvfb {

void DrawLine(JobState&, const LineEnds&, u32) {}

}  // namespace drvfb
