// Images. Not drawn yet: the interpreter consumes them with their full
// lengths.
#include "raster/images.h"

namespace drvfb {

bool DrawImage(RasterContext&, u16, u16, const u8*, u32) { return true; }

}  // namespace drvfb
