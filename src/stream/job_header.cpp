// Job header and trailer. (stub)
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

void WriteJobHeader(JobState&) {}
void WriteDuplexJobHeader(JobState&) {}
void WriteJobTrailer(JobState&) {}

}  // namespace drvfb
