// Placeholders for the recorded-stream modes: each step does nothing and
// reports the result its caller expects from an empty mode (no file opened,
// no record written, nothing replayed).
#include "modes/modes.h"

namespace drvfb {

u16 CreateRecordFile(const ModeJob&, RecordMode) { return 0; }
u16 MarkRecordedPage(const ModeJob&, RecordMode) { return 1; }
u16 AppendRecord(PlatformFile*, const u8*, u32, u32) { return 0; }
u16 RecordChunk(const ModeJob&, const u8*, u32, u32) { return 1; }

u16 ReplayManualDuplex(const ModeJob&) { return 1; }
u16 ReplayPageOrder(const ModeJob&) { return 0; }
u16 ReplayBooklet(const ModeJob&) { return 1; }

u16 CreateOverlayFile(const ModeJob&) { return 1; }
u16 ConfirmOverlayLoad(const ModeJob&, u32&) { return 1; }
u16 ReplayOverlay(const ModeJob&) { return 1; }

u16 CreateWatermarkFile(const ModeJob&) { return 0; }
u16 ReplayWatermark(const ModeJob&) { return 1; }

}  // namespace drvfb
