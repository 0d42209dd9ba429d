// Page, plane and band headers. (stub)
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

void WritePageHeader(JobState&) {}
void WritePlaneHeader(JobState&, u8, u8) {}
void WriteBandHeader(JobState&, u16, u8, u16, u16, u32) {}
void WritePageEnd(JobState&) {}

}  // namespace drvfb
