// Scan lines and downloaded patterns. Not drawn yet: the interpreter
// consumes these commands with their full lengths.
#include "raster/scan_lines.h"

#include "platform/platform.h"

namespace drvfb {

void DrawScanLine(RasterContext&, u16, u16, u8, u16, u16, const u8*) {}
void DefinePattern(RasterContext&, u8, u8, const u8*) {}
void ReleasePatterns(Caches& caches) {
    for (u8*& slot : caches.patternSlots) {
        PlatformFree(slot);
        slot = nullptr;
    }
}

}  // namespace drvfb
