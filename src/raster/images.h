// Images (device-independent bitmaps): the interpreter hands an image over
// once it has checked that the whole command is held.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

// One CMD_IMAGE; command points at the opcode and holds the whole command.
// Returns false for an unsupported depth (the pass then ends).
bool DrawImage(RasterContext& raster, u16 curY, u16 curX, const u8* command, u32 length);

}  // namespace drvfb
