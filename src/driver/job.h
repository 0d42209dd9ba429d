// The job lifecycle behind the seven entry points: each step takes the job
// the entry point found behind its handle (already made the current job).
#pragma once

#include "driver/job_state.h"
#include "platform/bytes.h"
#include "platform/platform.h"

namespace drvfb {

// A new job, or null (no printer in a printing mode, memory not obtainable,
// no settings record). Rewrites the record's overlayMode field.
JobState* StartDoc(PrinterHandle printer, const char16_t* docName, u8* settings);
u16 StartPage(JobState& job, const u8* settings);
u16 WritePrinter(JobState& job, u32 length, u32 pendingBytes, const u8* data);
u16 EndPage(JobState& job, u32 pageNumber);
// These two free the job.
u16 EndDoc(JobState& job);
u16 Abort(JobState& job, u32 abortStage);
u16 UpdatePInfo(JobState& job, const u8* settings);

// Prepares the frame buffer for a new page from a settings record (copies,
// orientation and tile overlap are taken from it; the intake is emptied).
// Returns 1, or 0 when the geometry cannot be held (nothing is then
// reserved).
u16 SetUpPageFrame(JobState& job, const u8* settings);

struct ModeJob;
// The job as the recorded modes see it, for one call.
ModeJob ModeJobOf(JobState& job);

}  // namespace drvfb
