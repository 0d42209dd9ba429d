// Pen lines of the line commands.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

struct LineEnds {
    u16 x1, y1, x2, y2;  // frame-buffer pixels, origin already added
};

void DrawLine(RasterContext& raster, const LineEnds& line, u32 colourWord);

}  // namespace drvfb
