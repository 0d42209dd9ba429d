// Compiles: the drawing layer sees the frame buffer and the platform below it.
#include "platform/bytes.h"
#include "raster/blit.h"
#include "raster/frame_buffer.h"

int LayerProbeAllowed() { return int(drvfb::FB_MAX_CHUNKS); }
