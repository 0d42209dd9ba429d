// Placeholders for the replays of the record modes: each reports the result
// its caller expects from a replay that sends nothing. The recording stays
// on disk until the replay is built.
#include "modes/modes.h"

namespace drvfb {

u16 ReplayManualDuplex(const ModeJob&) { return 1; }
u16 ReplayPageOrder(const ModeJob&) { return 0; }
u16 ReplayBooklet(const ModeJob&) { return 1; }

}  // namespace drvfb
