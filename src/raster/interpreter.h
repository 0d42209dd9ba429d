// The drawing-command interpreter: one pass over held commands.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

// Interprets `used` held bytes with the given origin, then zeroes them. With
// resume the pass continues the drawing state saved by the last one;
// otherwise it starts at the origin in black under 0x88.
void InterpretCommands(RasterContext& raster, u8* held, u32 used, bool resume, u16 originY, u16 originX);

}  // namespace drvfb
