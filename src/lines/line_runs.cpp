// Run set-up of pen lines and the closed forms that place a walk anywhere on
// the spine.
#include "lines/line_runs.h"

namespace drvfb {
namespace {

s64 FloorDiv(s64 a, s64 b) {  // b > 0
    const s64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Long middle runs among middle runs 0 .. k - 1. The error term moves by 2r
// per run and by -2m after a long one, and after at most one step it stays
// in [2r - 2m, 2r), where the count is a floor.
s64 LongRunsBefore(const LineRuns& line, s64 k) {
    if (k <= 0) return 0;
    const s64 a = line.errorShortRun;                       // 2r
    const s64 b = s64(line.errorShortRun) - line.errorLongRun;  // 2m
    if (a <= 0 || b <= 0) return 0;  // r = 0: every middle run is short
    s64 error = line.runError;
    if (error < a - b) {  // one short run first (climbing lines with a = 0)
        error += a;
        if (--k == 0) return 0;
    }
    return FloorDiv(error - a + a * k, b) + 1;
}

// Spine index of the first pixel of middle run k (k = middleRuns: the last run).
s64 MiddleRunStart(const LineRuns& line, s64 k) {
    return s64(line.firstRun) + s64(line.wholeRun) * k + LongRunsBefore(line, k);
}

s64 ErrorBefore(const LineRuns& line, s64 k) {
    const s64 b = s64(line.errorShortRun) - line.errorLongRun;
    return s64(line.runError) + s64(line.errorShortRun) * k - b * LongRunsBefore(line, k);
}

}  // namespace

void SetUpLineRuns(LineRuns& line) {
    const s32 dx = line.x2 - line.x1;
    const bool climbing = line.y2 < line.y1;
    const s32 s = climbing ? -1 : 1;
    const s32 ady = climbing ? line.y1 - line.y2 : line.y2 - line.y1;
    bool f = climbing;
    s32 major, minor, axialX, axialY;
    if (dx >= ady) {
        major = dx, minor = ady, axialX = 1, axialY = 0;
    } else {
        major = ady, minor = dx, axialX = 0, axialY = s;
        f = true;
    }
    const s32 diagonalX = 1, diagonalY = s;
    line.lineLength = major;

    s32 m = minor;
    if (minor > major - minor) {
        m = major - minor;
        f = !f;
    }
    const bool exchange = major == 2 * m && climbing;
    if (exchange) f = !f;
    const bool axialRuns = (minor == m) != exchange;
    const s32 runX = axialRuns ? axialX : diagonalX, runY = axialRuns ? axialY : diagonalY;
    const s32 sliceX = axialRuns ? diagonalX : axialX, sliceY = axialRuns ? diagonalY : axialY;
    line.runStepX = runX;
    line.runStepY = runY;
    line.sliceExtraX = sliceX - runX;
    line.sliceExtraY = sliceY - runY;

    if (m == 0) {
        line.firstRun = major + 1;
        line.lastRun = 0;
        line.middleRuns = 0;
        line.wholeRun = 0;
        line.errorShortRun = line.errorLongRun = line.runError = 0;
        return;
    }
    const s32 q = major / m, r = major % m, h = q / 2;
    const s32 a = r + ((q & 1) ? m : 0);
    line.firstRun = line.lastRun = h + 1;
    if (a == 0) (f ? line.lastRun : line.firstRun) = h;
    line.wholeRun = q;
    line.middleRuns = m - 1;
    line.errorShortRun = 2 * r;
    line.errorLongRun = 2 * r - 2 * m;
    line.runError = 2 * r - 2 * m + a - (climbing ? 1 : 0);
}

s32 SpinePixels(const LineRuns& line) {
    return s32(MiddleRunStart(line, line.middleRuns) + line.lastRun);
}

SpineCursor SpineCursorAt(const LineRuns& line, s32 index) {
    SpineCursor c{};
    s64 runsBefore = 0;
    if (index < line.firstRun) {
        c.runLeft = line.firstRun - index;
        c.middleLeft = line.middleRuns;
        c.error = line.runError;
        c.lastPending = true;
    } else {
        const s64 runs = line.middleRuns;
        const s64 lastStart = MiddleRunStart(line, runs);
        if (index >= lastStart) {
            c.runLeft = s32(line.lastRun - (index - lastStart));
            c.error = s32(ErrorBefore(line, runs));
            runsBefore = runs + 1;
        } else {
            // The average run is (lastStart - firstRun) / runs pixels long, so
            // the estimate is at most a run or two away.
            s64 k = (s64(index) - line.firstRun) * runs / (lastStart - line.firstRun);
            if (k > runs - 1) k = runs - 1;
            if (k < 0) k = 0;
            while (k > 0 && MiddleRunStart(line, k) > index) --k;
            while (k + 1 < runs && MiddleRunStart(line, k + 1) <= index) ++k;
            const s64 error = ErrorBefore(line, k);
            const s64 length = line.wholeRun + (error >= 0 ? 1 : 0);
            c.runLeft = s32(MiddleRunStart(line, k) + length - index);
            c.error = s32(error + (error >= 0 ? line.errorLongRun : line.errorShortRun));
            c.middleLeft = s32(runs - k - 1);
            c.lastPending = true;
            runsBefore = k + 1;
        }
    }
    c.x = s32(line.x1 + s64(index) * line.runStepX + runsBefore * line.sliceExtraX);
    c.y = s32(line.y1 + s64(index) * line.runStepY + runsBefore * line.sliceExtraY);
    return c;
}

SpinePoint SpinePointAt(const LineRuns& line, s32 index) {
    const SpineCursor c = SpineCursorAt(line, index);
    return {c.x, c.y};
}

SpineSpan SpineSpanInside(const LineRuns& line, s32 xMin, s32 xMax, s32 yMin, s32 yMax) {
    const s32 count = SpinePixels(line);
    const bool down = line.y2 >= line.y1;
    auto inside = [&](SpinePoint p) { return p.x >= xMin && p.x <= xMax && p.y >= yMin && p.y <= yMax; };
    if (count <= 0) return {0, -1};
    if (inside({line.x1, line.y1}) && inside({line.x2, line.y2})) return {0, count - 1};
    auto before = [&](s32 i) {
        const SpinePoint p = SpinePointAt(line, i);
        return p.x < xMin || (down ? p.y < yMin : p.y > yMax);
    };
    auto after = [&](s32 i) {
        const SpinePoint p = SpinePointAt(line, i);
        return p.x > xMax || (down ? p.y > yMax : p.y < yMin);
    };
    s32 lo = 0, hi = count;  // first index that is not before the box
    while (lo < hi) {
        const s32 mid = lo + (hi - lo) / 2;
        if (before(mid)) lo = mid + 1; else hi = mid;
    }
    const s32 first = lo;
    lo = first, hi = count;  // first index after the box
    while (lo < hi) {
        const s32 mid = lo + (hi - lo) / 2;
        if (after(mid)) hi = mid; else lo = mid + 1;
    }
    const s32 last = lo - 1;
    return first <= last ? SpineSpan{first, last} : SpineSpan{0, -1};
}

}  // namespace drvfb
