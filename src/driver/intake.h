// Command intake and sheet completion.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

constexpr u32 AUTO_FLUSH_THRESHOLD = 0x3FE000;

u16 AppendCommands(JobState& job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY,
                   u16 originX);
u16 CompletePage(JobState& job, u16 originY, u16 originX, u8 lastOnSheet);
u16 ReleaseAbortedJob(JobState& job);

// Origin of the current logical page on its sheet.
void PlaceLogicalPage(JobState& job);

}  // namespace drvfb
