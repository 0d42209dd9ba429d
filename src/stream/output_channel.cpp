// Output channel. (stub)
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

u32 SpoolWrite(JobState&, const u8*, u32) { return 0; }
void SpoolFlush(JobState&) {}
u16 SpoolStartDocument(JobState&) { return 0; }
u16 SpoolEndDocument(JobState&) { return 1; }
bool SpoolSend(JobState&, const u8*, u32) { return false; }

}  // namespace drvfb
