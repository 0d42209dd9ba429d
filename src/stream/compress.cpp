// Band compression. (stub)
#include "driver/job_state.h"
#include "stream/printer_stream.h"

namespace drvfb {

u8 ChooseBandMethod(u32, u32, u32, u16) { return BAND_NOT_SENT; }
u8 CompressBand(JobState&, u8*, const u8*, u16, u16, u16) { return BAND_NOT_SENT; }
u32 EncodeByteRuns(u8*, const u8*, u16, u16, bool) { return 0; }
u32 EncodeRunVectors(u8*, const u8*, u16, u16, bool) { return RUN_VECTORS_REJECTED; }
u32 EncodeBlockDictionary(u8*, const u8*, u16, u16) { return 0; }

}  // namespace drvfb
