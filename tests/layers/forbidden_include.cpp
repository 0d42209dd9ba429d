// Must not compile: the drawing layer cannot see the printer stream.
#include "raster/blit.h"
#include "stream/printer_stream.h"

int LayerProbeForbidden() { return int(drvfb::SPOOL_BUFFER_SIZE); }
