// Command intake and sheet completion.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

constexpr u32 INTAKE_BUFFER_SIZE = 0x400000;
constexpr u32 AUTO_FLUSH_THRESHOLD = 0x3FE000;

// The commands of the current logical page, held until they are interpreted.
struct Intake {
    u8* intakeBuffer;      // INTAKE_BUFFER_SIZE bytes
    u32 intakeUsed;        // bytes held from the start of the buffer
    u8 interpreterResume;  // continue the saved drawing state in the next pass
};

// Appends one chunk (low 16 bits of length used) to the intake; when the
// chunk with pendingBytes would carry the intake to AUTO_FLUSH_THRESHOLD, the
// held commands are interpreted first with the given origin. 1, or 0 when
// the job has no intake buffer or a non-empty chunk has no bytes.
u16 AppendCommands(JobState& job, const u8* chunk, u32 length, u32 pendingBytes, u16 originY,
                   u16 originX);
// Interprets what the intake holds; with lastOnSheet also sends the sheet
// (job header first when pending) and releases its frame buffer. 1.
u16 CompletePage(JobState& job, u16 originY, u16 originX, u8 lastOnSheet);
// Gives back everything the job holds in memory; sends nothing. 1.
u16 ReleaseAbortedJob(JobState& job);

}  // namespace drvfb
