// Placeholders for the recorded-stream modes and page borders: each step does
// nothing and reports the result its caller expects from an empty mode (no
// file opened, no record written, nothing replayed).
#include "driver/job_state.h"
#include "modes/modes.h"

namespace drvfb {

u16 CreateRecordFile(JobState&, RecordMode) { return 0; }
u16 MarkRecordedPage(JobState&, RecordMode) { return 1; }
u16 AppendRecord(JobState&, PlatformFile*, const u8*, u32, u32) { return 0; }
u16 RecordChunk(JobState&, const u8*, u32, u32) { return 1; }

u16 ReplayManualDuplex(JobState&) { return 1; }
u16 ReplayPageOrder(JobState&) { return 0; }
u16 ReplayBooklet(JobState&) { return 1; }

u16 CreateOverlayFile(JobState&) { return 1; }
u16 ConfirmOverlayLoad(JobState&) { return 1; }
u16 ReplayOverlay(JobState&) { return 1; }

u16 CreateWatermarkFile(JobState&) { return 0; }
u16 ReplayWatermark(JobState&) { return 1; }

u16 QueuePageBorder(JobState&) { return 1; }

}  // namespace drvfb
