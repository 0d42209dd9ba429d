// Bitmap and glyph blitting. (stub)
#include "raster/blit.h"

#include "driver/job_state.h"

namespace drvfb {

u16 BlitRect(JobState&, BlitJob&) { return 1; }
void BlitPlane(JobState&, BlitJob&, u8) {}
u16 DefineGlyph(JobState&, u16, u16, u16, const u8*) { return 0; }
const u8* LookUpGlyph(const JobState&, u16) { return nullptr; }
void ReleaseGlyphs(JobState&) {}

}  // namespace drvfb
