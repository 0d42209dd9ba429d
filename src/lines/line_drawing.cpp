// Pen lines. Not drawn yet.
#include "lines/line_drawing.h"

namespace drvfb {

void DrawLine(RasterContext&, const LineEnds&, u32) {}

}  // namespace drvfb
