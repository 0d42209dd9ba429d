// The job lifecycle behind the seven entry points: each step takes the job
// the entry point found behind its handle (already made the current job).
#pragma once

#include "platform/bytes.h"
#include "driver/job_state.h"
#include "platform/platform.h"

namespace drvfb {

struct JobState;

// Entry of the recorded-page table for a page number counted from 1.
constexpr u32 RecordedPageEntry(u32 pageNumber) { return (pageNumber - 1) % RECORDED_PAGES; }
static_assert(RecordedPageEntry(1) == 0 && RecordedPageEntry(1000) == 999 &&
              RecordedPageEntry(1001) == 0);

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

}  // namespace drvfb
