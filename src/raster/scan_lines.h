// Scan lines and downloaded patterns: the interpreter hands these commands
// over once it has checked that their bytes are all held.
#pragma once

#include "platform/bytes.h"
#include "raster/drawing_state.h"

namespace drvfb {

// One CMD_SCANLINE at (curY, curX); data holds the command's data bytes.
void DrawScanLine(RasterContext& raster, u16 curY, u16 curX, u8 mode, u16 length, u16 count, const u8* data);
// One CMD_PATTERN_DEFINE; data holds 128, 136 or 1024 bytes by format.
void DefinePattern(RasterContext& raster, u8 format, u8 slot, const u8* data);
void ReleasePatterns(Caches& caches);

}  // namespace drvfb
