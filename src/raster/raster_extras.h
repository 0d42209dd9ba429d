// Scan lines, downloaded patterns and images: the interpreter hands these
// commands over once it has checked that their bytes are all held.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

// One CMD_SCANLINE at (curY, curX); data holds the command's data bytes.
void DrawScanLine(JobState& job, u16 curY, u16 curX, u8 mode, u16 length, u16 count, const u8* data);
// One CMD_PATTERN_DEFINE; data holds 128, 136 or 1024 bytes by format.
void DefinePattern(JobState& job, u8 format, u8 slot, const u8* data);
void ReleasePatterns(JobState& job);
// One CMD_IMAGE; command points at the opcode and holds the whole command.
// Returns false for an unsupported depth (the pass then ends).
bool DrawImage(JobState& job, u16 curY, u16 curX, const u8* command, u32 length);

}  // namespace drvfb
