// The run-length slice form of a pen line, and the walk along its spine.
//
// A line's spine is cut into runs of pixels that share one step (the run
// step); between two runs the walk takes the slice step instead. The first
// and the last run are about half as long as the middle runs, which are
// `wholeRun` or `wholeRun` + 1 pixels long as an error term decides. The
// walk can start at any spine pixel: the number of long middle runs before a
// given run has a closed form, so a line that reaches far beyond the plane is
// entered where it meets the plane, at a cost that does not depend on its
// length.
#pragma once

#include "platform/bytes.h"

namespace drvfb {

// Coordinates are signed and 32-bit, so neither the end points of 16-bit
// commands nor their differences ever wrap.
struct LineRuns {
    s32 x1, y1, x2, y2;          // after ordering and clamping; x1 <= x2
    s32 runStepX, runStepY;      // step from one pixel to the next inside a run
    s32 sliceExtraX, sliceExtraY;  // slice step minus run step
    s32 runError;                // decides the length of the next middle run
    s32 errorLongRun;            // added after a long middle run (2r - 2m)
    s32 errorShortRun;           // added after a short middle run (2r)
    s32 firstRun, lastRun;       // pixels of the first and the last run
    s32 middleRuns;              // runs between them
    s32 wholeRun;                // pixels of a short middle run
    s32 lineLength;              // major-axis length; the pixel count after LineLength
};

// Fills the run fields from the end points (x1 <= x2).
void SetUpLineRuns(LineRuns& line);

// True for lines with dx < |dy|.
inline bool LineIsSteep(const LineRuns& line) {
    const s32 dy = line.y2 >= line.y1 ? line.y2 - line.y1 : line.y1 - line.y2;
    return line.x2 - line.x1 < dy;
}

// Pixels of the spine: firstRun + lastRun + every middle run.
s32 SpinePixels(const LineRuns& line);

struct SpinePoint {
    s32 x, y;
};

// Where the walk stands at one spine pixel: its position, the pixels of its
// run from it to the run's end, the middle runs not begun yet, the error term
// that decides the next of them, and whether the last run is still to come.
struct SpineCursor {
    s32 x, y;
    s32 runLeft;
    s32 middleLeft;
    s32 error;
    bool lastPending;
};

// The cursor at spine pixel `index` (0 <= index < SpinePixels).
SpineCursor SpineCursorAt(const LineRuns& line, s32 index);
SpinePoint SpinePointAt(const LineRuns& line, s32 index);

// Moves the cursor into the next run; false when the spine has ended.
inline bool NextRun(const LineRuns& line, SpineCursor& c) {
    if (c.middleLeft > 0) {
        --c.middleLeft;
        if (c.error >= 0) {
            c.runLeft = line.wholeRun + 1;
            c.error += line.errorLongRun;
        } else {
            c.runLeft = line.wholeRun;
            c.error += line.errorShortRun;
        }
        return true;
    }
    if (c.lastPending && line.lastRun > 0) {
        c.lastPending = false;
        c.runLeft = line.lastRun;
        return true;
    }
    c.lastPending = false;
    return false;
}

// Calls visit(x, y) for every spine pixel in walk order, from the start.
template <typename Visit>
void ForEachSpinePixel(const LineRuns& line, Visit visit) {
    SpineCursor c = SpineCursorAt(line, 0);
    do {
        for (; c.runLeft > 0; --c.runLeft) {
            visit(c.x, c.y);
            c.x += line.runStepX;
            c.y += line.runStepY;
        }
        c.x += line.sliceExtraX;
        c.y += line.sliceExtraY;
    } while (NextRun(line, c));
}

// The spine pixels [first, last] whose position lies inside the box
// [xMin, xMax] x [yMin, yMax]; empty (first > last) when none does. The spine
// is monotone in both axes, so they form one interval.
struct SpineSpan {
    s32 first, last;
};
SpineSpan SpineSpanInside(const LineRuns& line, s32 xMin, s32 xMax, s32 yMin, s32 yMax);

}  // namespace drvfb
