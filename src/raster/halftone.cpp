// Tone curves and threshold screens. (stub)
#include "raster/halftone.h"

#include "driver/job_state.h"

namespace drvfb {

namespace {
u8 g_identity[256];
u8 g_screen[256];
}
const u8* ToneCurveFor(u16) { return g_identity; }
const u8* ToneCurve(const JobState& job) { return ToneCurveFor(job.halftoneSelect); }
ThresholdScreen SelectScreen(const JobState&, u8) { return {g_screen, 16, 32}; }
const u8* MonoScreen16() { return g_screen; }
const u8* MonoScreen12() { return g_screen; }

}  // namespace drvfb
