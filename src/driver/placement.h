// N-up imposition and page borders: where each logical page lies on its
// sheet, and the frame drawn around it.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

struct JobState;

// Origin (originY, originX) of the current logical page on its sheet, from
// the job's pages per sheet, sheet page index, orientations, paper and
// frame geometry. Rewrites an invalid pages-per-sheet count to 1.
void PlaceLogicalPage(JobState& job);

// Scale in percent at which a page of the sheet's proportions, turned by 90
// degrees, fits into half of a sheet of sides a and b (either order) with
// 128 pixels on every side; the page's offsets along the long and the short
// side of the sheet. A sheet side of 0 gives 0 and offsets 0.
u16 FitTwoUp(u16 a, u16 b, u16& offsetLong, u16& offsetShort);

// Margins of the grid layouts (4, 9 and 16 pages per sheet) for a paper row,
// orientation and resolution: x in pixels, y in lines (negative for
// landscape pages). 0, 0 for other page counts.
struct GridMargins {
    s32 mx;
    s32 my;
};
GridMargins GridMarginsOf(u16 pagesPerSheet, u32 paperKind, u16 orientation, u16 resolution);

// Queues the border commands of the current logical page: a black frame 4
// pixels wide around the page's area, as commands after the page's own
// (recorded with the page in record-mode jobs). 1.
u16 QueuePageBorder(JobState& job);
// Queues "set raster operation and colour".
u16 QueueRopColour(JobState& job, u8 rop, u32 colour);
// Queues a solid rectangle covering lines top <= y < bottom and pixels
// left <= x < right of the current page (16-bit values).
u16 QueueFilledRectangle(JobState& job, u16 top, u16 left, u16 bottom, u16 right);

}  // namespace drvfb
