// Dots along a line's spine. One walk per dot rule, dot shape, dash use and
// run kind: inside the plane the walk slides a bit mask along the row (the
// pair of a steep dot in a 16-bit big-endian window) and makes no decision
// per pixel but the dash test and the rule; the few dots that cross the
// plane's edge are painted pixel by pixel with bounds tests.
#include "lines/line_paint.h"

#include <cstddef>

#include "raster/frame_buffer.h"
#include "raster/halftone.h"

namespace drvfb {
namespace {

struct PlaneView {
    u8* base;
    std::ptrdiff_t stride;
    s32 width;  // columns
    s32 rows;   // lines the plane reserves
    bool Inside(s32 x, s32 y) const { return x >= 0 && x < width && y >= 0 && y < rows; }
    u8* Byte(s32 x, s32 y) const { return base + std::ptrdiff_t(y) * stride + (x >> 3); }
    static u8 Bit(s32 x) { return u8(0x80u >> (x & 7)); }
};

// The pen's halftone: ink[r * w + c] for threshold row r = x mod w, column
// c = y mod w.
struct PenHalftone {
    u8 ink[16 * 16];
    u32 w;
    bool At(s32 x, s32 y) const {
        const s32 sw = s32(w);
        // The second remainder brings negative places into the screen: a steep dot can have its
        // spine at x = -1, and -1 % 16 is -1, which becomes row 15.
        const s32 r = ((x % sw) + sw) % sw, c = ((y % sw) + sw) % sw;
        return ink[r * sw + c] != 0;
    }
};

// Compares the level with the whole screen once per line, so the walks only look up a byte per
// dot. A cell inks when the toned level equals or exceeds its threshold.
PenHalftone MakePenHalftone(const RasterSettings& settings, u8 level) {
    PenHalftone h{};
    const bool twelve = settings.halftoneSelect == 1;
    h.w = twelve ? 12 : 16;
    const u8* screen = twelve ? MonoScreen12() : MonoScreen16();
    const u8 t = ToneCurve(settings)[level];
    for (u32 i = 0; i < h.w * h.w; ++i) h.ink[i] = t >= screen[i] ? 1 : 0;
    return h;
}

// Position in a pen style: the segment being used and the pixels left in it.
struct DashState {
    const u32* segments;
    u8 count;
    u8 index;
    u32 left;
    // A used-up segment is replaced at the next call, not at once, and segments at an even index
    // are drawn. With {8, 8}, calls 1 to 8 give true; call 9 finds left = 0, moves to index 1 and
    // gives false.
    bool Take() {
        if (left == 0) {
            index = u8(index + 1 == count ? 0 : index + 1);
            left = segments[index];
        }
        --left;
        return (index & 1) == 0;
    }
};

// Segments of every style with a period are non-empty, so Take never moves
// into a segment it cannot take from.
constexpr bool PeriodicStylesHaveNoEmptySegment() {
    for (const DashStyle& s : DASH_STYLES) {
        if (s.period == 0) continue;
        u32 sum = 0;
        for (u32 i = 0; i < s.segmentCount; ++i) {
            if (s.segments[i] == 0) return false;
            sum += s.segments[i];
        }
        // StartDash and SkipDash drop whole periods, which is right only when the segments add up
        // to the period.
        if (sum != s.period) return false;
    }
    return true;
}
static_assert(PeriodicStylesHaveNoEmptySegment());

DashState StartDash(u8 style, u32 phase) {
    const DashStyle& s = DASH_STYLES[style];
    DashState d{s.segments, s.segmentCount, 0, s.segments[0]};
    // The style must have a period, else this divides by zero. Style 1 at phase 50 uses up the 40
    // drawn pixels and 10 of the 16 skipped ones, leaving index 1 with 6 left.
    for (u32 n = phase % s.period; n > 0; --n) d.Take();
    return d;
}

void SkipDash(DashState& d, u8 style, s64 pixels) {
    for (s64 n = pixels % DASH_STYLES[style].period; n > 0; --n) d.Take();
}

// The rule on a dot's window d under its mask m (one or two pixels).
template <DotRule RULE>
inline u32 Apply(u32 d, u32 m, bool ink) {
    if constexpr (RULE == DotRule::SET) return m;
    if constexpr (RULE == DotRule::CLEAR) return 0;
    if constexpr (RULE == DotRule::INVERT) return ~d & m;
    // Decides the window as a whole: under m = 3, d = 2 has one clear pixel and gives 3, while d =
    // 3 gives 0. With a one-pixel mask it is a plain inversion.
    if constexpr (RULE == DotRule::NOT_DEST) return (~d & m) ? m : 0;
    if constexpr (RULE == DotRule::HALFTONE) return ink ? m : 0;
    return d;
}

// value must lie within m; bits outside it would be ored into neighbouring pixels.
inline void ApplyByte(u8* p, u8 m, u32 value) { *p = u8((*p & ~m) | value); }

struct Paint {
    PlaneView plane;
    const LineRuns& line;
    PenHalftone halftone;
    DashState dash;
};

template <DotRule RULE, DotShape SHAPE>
inline void FastDot(bool ink, std::ptrdiff_t second, u8* p, u8 bit) {
    if constexpr (SHAPE == DotShape::RIGHT) {
        // The factor puts the bit in the high byte and once more one place to its right. Bit 0x80
        // gives 0xC000, all in p[0]; bit 0x01 gives 0x0180, so lo = 0x80 and the dot spills into
        // p[1].
        const u32 m = u32(bit) * 0x180u;  // the pixel and its right neighbour
        const u8 hi = u8(m >> 8), lo = u8(m);
        // p[1] is read only when the dot reaches it, as p may be the plane's last byte.
        const u32 d = ((u32(p[0]) << 8) | (lo ? p[1] : 0u)) & m;
        const u32 n = Apply<RULE>(d, m, ink);
        ApplyByte(p, hi, n >> 8);
        if (lo) ApplyByte(p + 1, lo, n & 0xFF);
    } else {
        u8* q = p + second;
        ApplyByte(p, bit, Apply<RULE>(*p & bit, bit, ink));
        ApplyByte(q, bit, Apply<RULE>(*q & bit, bit, ink));
    }
}

template <DotRule RULE, DotShape SHAPE>
void CheckedDot(const Paint& pt, s32 x, s32 y) {
    const PlaneView& v = pt.plane;
    bool ink = false;
    if constexpr (RULE == DotRule::HALFTONE) ink = pt.halftone.At(x, y);
    if constexpr (SHAPE == DotShape::RIGHT) {
        const bool in0 = v.Inside(x, y), in1 = v.Inside(x + 1, y);
        // Value 2 stands for the left pixel and 1 for the right. A pixel outside the plane stays
        // out of m, so it has no say in NOT_DEST: at x = -1, column 0 alone decides.
        u32 d = 0, m = 0;
        if (in0) m |= 2, d |= (*v.Byte(x, y) & PlaneView::Bit(x)) ? 2u : 0u;
        if (in1) m |= 1, d |= (*v.Byte(x + 1, y) & PlaneView::Bit(x + 1)) ? 1u : 0u;
        const u32 n = Apply<RULE>(d, m, ink);
        if (in0) ApplyByte(v.Byte(x, y), PlaneView::Bit(x), (n & 2) ? PlaneView::Bit(x) : 0);
        if (in1) ApplyByte(v.Byte(x + 1, y), PlaneView::Bit(x + 1), (n & 1) ? PlaneView::Bit(x + 1) : 0);
    } else {
        const s32 y2 = SHAPE == DotShape::BELOW ? y + 1 : y - 1;
        const s32 rows[2] = {y, y2};
        for (const s32 row : rows) {
            if (!v.Inside(x, row)) continue;
            u8* p = v.Byte(x, row);
            const u8 bit = PlaneView::Bit(x);
            ApplyByte(p, bit, Apply<RULE>(*p & bit, bit, ink) ? bit : 0);
        }
    }
}

// Threshold row and column of the halftone, moved along with the walk.
struct ScreenPlace {
    s32 row, column, w;
    // One wrap is enough because neither step exceeds one pixel. Only column can fall below zero,
    // on a climbing line: from 0 it goes to w - 1.
    void Step(s32 dx, s32 dy) {
        row += dx;
        if (row == w) row = 0;
        column += dy;
        if (column == w) column = 0;
        else if (column < 0) column = w - 1;
    }
};

template <s32 STEP_X>
inline void StepX(u8*& p, u8& bit) {
    if constexpr (STEP_X == 1) {
        bit = u8(bit >> 1);
        if (!bit) {
            bit = 0x80;
            ++p;
        }
    }
}

// Spine pixels first .. first + count - 1, every dot inside the plane.
template <DotRule RULE, DotShape SHAPE, bool DASHED, s32 RUN_X, s32 SLICE_X>
void WalkInside(Paint& pt, s32 first, s32 count) {
    const LineRuns& l = pt.line;
    if (count <= 0) return;
    SpineCursor c = SpineCursorAt(l, first);
    const std::ptrdiff_t stride = pt.plane.stride;
    // A run repeats one step, and a slice step leads to the next run. From (0, 0) to (10, 3) the
    // runs are 2, 4, 3 and 2 pixels long: runRow is 0, and sliceRow moves down one line.
    const std::ptrdiff_t runRow = l.runStepY * stride, sliceRow = (l.runStepY + l.sliceExtraY) * stride;
    const s32 runY = l.runStepY, sliceY = l.runStepY + l.sliceExtraY;
    const std::ptrdiff_t second = SHAPE == DotShape::BELOW ? stride : -stride;
    u8* p = pt.plane.Byte(c.x, c.y);
    u8 bit = PlaneView::Bit(c.x);
    // The table's w is 0 unless the rule is HALFTONE; 1 keeps the remainders below defined. One
    // remainder is enough here, since c.x and c.y are not negative inside the plane.
    const s32 w = RULE == DotRule::HALFTONE && pt.halftone.w ? s32(pt.halftone.w) : 1;
    ScreenPlace at{c.x % w, c.y % w, w};
    // Locals, so that the plane's byte stores do not make them reloaded.
    DashState dash = pt.dash;
    const PenHalftone& halftone = pt.halftone;
    // A lambda, so that its returns still reach the line after the call that stores the dash state
    // for the next stretch.
    auto walk = [&] {
        for (;;) {
            s32 n = c.runLeft < count ? c.runLeft : count;
            if (n <= 0) return;
            count -= n;
            for (;;) {
                if (!DASHED || dash.Take()) {
                    const bool ink = RULE == DotRule::HALFTONE && halftone.ink[at.row * w + at.column];
                    FastDot<RULE, SHAPE>(ink, second, p, bit);
                }
                // Leaves before the run step, because the step after a run's last pixel is the
                // slice step.
                if (--n == 0) break;
                StepX<RUN_X>(p, bit);
                p += runRow;
                if constexpr (RULE == DotRule::HALFTONE) at.Step(RUN_X, runY);
            }
            if (count == 0) return;
            StepX<SLICE_X>(p, bit);
            p += sliceRow;
            if constexpr (RULE == DotRule::HALFTONE) at.Step(SLICE_X, sliceY);
            if (!NextRun(l, c)) return;
        }
    };
    walk();
    pt.dash = dash;
}

// The same spine pixels with every pixel of every dot checked.
template <DotRule RULE, DotShape SHAPE, bool DASHED>
void WalkChecked(Paint& pt, s32 first, s32 count) {
    const LineRuns& l = pt.line;
    if (count <= 0) return;
    SpineCursor c = SpineCursorAt(l, first);
    for (;;) {
        s32 n = c.runLeft < count ? c.runLeft : count;
        if (n <= 0) return;
        count -= n;
        for (;;) {
            // Take comes before the bounds tests, so a dot outside the plane still uses up its
            // pattern pixel.
            if (!DASHED || pt.dash.Take()) CheckedDot<RULE, SHAPE>(pt, c.x, c.y);
            if (--n == 0) break;
            c.x += l.runStepX;
            c.y += l.runStepY;
        }
        if (count == 0) return;
        c.x += l.runStepX + l.sliceExtraX;
        c.y += l.runStepY + l.sliceExtraY;
        if (!NextRun(l, c)) return;
    }
}

template <DotRule RULE, DotShape SHAPE, bool DASHED, s32 RUN_X, s32 SLICE_X>
void Walk(Paint& pt, SpineSpan visible, SpineSpan inside) {
    // An empty span is {0, -1}, which the three-part split would misread: with visible 5 .. 9 the
    // last call would get first = 0 and count = 10, and paint pixels 0 .. 4 as well.
    if (inside.first > inside.last) {
        WalkChecked<RULE, SHAPE, DASHED>(pt, visible.first, visible.last - visible.first + 1);
        return;
    }
    // The calls go in spine order, since the dash state passes through all three. Visible 0 .. 99
    // with inside 1 .. 98 gives 1, 98 and 1 pixels.
    WalkChecked<RULE, SHAPE, DASHED>(pt, visible.first, inside.first - visible.first);
    WalkInside<RULE, SHAPE, DASHED, RUN_X, SLICE_X>(pt, inside.first, inside.last - inside.first + 1);
    WalkChecked<RULE, SHAPE, DASHED>(pt, inside.last + 1, visible.last - inside.last);
}

template <DotRule RULE, DotShape SHAPE, bool DASHED>
void WalkOfKind(Paint& pt, SpineSpan visible, SpineSpan inside) {
    const LineRuns& l = pt.line;
    const s32 sliceX = l.runStepX + l.sliceExtraX;
    if (l.runStepX == 1 && sliceX == 1) Walk<RULE, SHAPE, DASHED, 1, 1>(pt, visible, inside);
    else if (l.runStepX == 0 && sliceX == 1) Walk<RULE, SHAPE, DASHED, 0, 1>(pt, visible, inside);
    else if (l.runStepX == 1 && sliceX == 0) Walk<RULE, SHAPE, DASHED, 1, 0>(pt, visible, inside);
    else Walk<RULE, SHAPE, DASHED, 0, 0>(pt, visible, inside);
}

template <DotRule RULE, DotShape SHAPE>
void WalkShaped(Paint& pt, bool dashed, SpineSpan visible, SpineSpan inside) {
    if (dashed) WalkOfKind<RULE, SHAPE, true>(pt, visible, inside);
    else WalkOfKind<RULE, SHAPE, false>(pt, visible, inside);
}

template <DotRule RULE>
void WalkRule(Paint& pt, DotShape shape, bool dashed, SpineSpan visible, SpineSpan inside) {
    switch (shape) {
    case DotShape::RIGHT: WalkShaped<RULE, DotShape::RIGHT>(pt, dashed, visible, inside); break;
    case DotShape::BELOW: WalkShaped<RULE, DotShape::BELOW>(pt, dashed, visible, inside); break;
    case DotShape::ABOVE: WalkShaped<RULE, DotShape::ABOVE>(pt, dashed, visible, inside); break;
    }
}

}  // namespace

void PaintSpine(RasterContext& raster, u8 plane, const LineRuns& line, DotShape shape, DotRule rule,
                u8 level, u8 style, u16 phase) {
    FrameBuffer& frame = raster.frame;
    const PageGeometry& g = frame.geometry;
    if (plane >= frame.planeCount || plane >= 4 || !frame.planes[plane].base || g.chunkLines == 0) return;
    const PlaneView v{frame.planes[plane].base, g.bytesPerLine, s32(g.bytesPerLine) * 8,
                      s32(g.chunkCount) * g.chunkLines};
    if (v.width <= 0 || v.rows <= 0) return;

    // Spine pixels whose dot meets the plane, and those whose dot lies in it whole.
    const s32 reachLeft = shape == DotShape::RIGHT ? 1 : 0;
    // A BELOW dot with its spine on row -1 still reaches row 0, so the visible range starts one
    // row higher; reachDown is the mirror case for ABOVE.
    const s32 reachUp = shape == DotShape::BELOW ? 1 : 0;
    const s32 reachDown = shape == DotShape::ABOVE ? 1 : 0;
    const SpineSpan visible =
        SpineSpanInside(line, -reachLeft, v.width - 1, -reachUp, v.rows - 1 + reachDown);
    if (visible.first > visible.last) return;
    // On a plane of 100 columns a RIGHT dot is visible for x = -1 .. 99 and whole for x = 0 .. 98.
    const SpineSpan inside =
        SpineSpanInside(line, 0, v.width - 1 - reachLeft, reachDown, v.rows - 1 - reachUp);

    // y never turns back along a spine, so the two visible ends bound the rows; the reaches add
    // the row of the second pixel.
    const s32 yA = SpinePointAt(line, visible.first).y, yB = SpinePointAt(line, visible.last).y;
    s32 top = (yA < yB ? yA : yB) - reachDown, bottom = (yA < yB ? yB : yA) + reachUp;
    if (top < 0) top = 0;
    if (bottom > v.rows - 1) bottom = v.rows - 1;
    for (s32 k = top / g.chunkLines; k <= bottom / g.chunkLines; ++k)
        if (!EnsureChunk(frame, plane, u16(k))) return;

    Paint pt{v, line, {}, {}};
    if (rule == DotRule::HALFTONE) pt.halftone = MakePenHalftone(raster.settings, level);
    // A style without a period is painted solid here. That includes PEN_STYLE_NOTHING, so a caller
    // that wants no line must not call at all.
    const bool dashed = style < PEN_STYLE_COUNT && DASH_STYLES[style].period != 0;
    if (dashed) {
        pt.dash = StartDash(style, phase);
        // Spine pixels before the visible part count too, so the pattern stays tied to the line's
        // start and not to the plane's edge.
        SkipDash(pt.dash, style, visible.first);
    }
    switch (rule) {
    case DotRule::SET: WalkRule<DotRule::SET>(pt, shape, dashed, visible, inside); break;
    case DotRule::CLEAR: WalkRule<DotRule::CLEAR>(pt, shape, dashed, visible, inside); break;
    case DotRule::INVERT: WalkRule<DotRule::INVERT>(pt, shape, dashed, visible, inside); break;
    case DotRule::NOT_DEST: WalkRule<DotRule::NOT_DEST>(pt, shape, dashed, visible, inside); break;
    case DotRule::HALFTONE: WalkRule<DotRule::HALFTONE>(pt, shape, dashed, visible, inside); break;
    }
}

u16 HalftonePixel(const RasterSettings& settings, s32 x, s32 y, u8 level) {
    // Builds the full table for one pixel, by the same function PaintSpine uses, so both agree on
    // which pixels are inked.
    return MakePenHalftone(settings, level).At(x, y) ? 1 : 0;
}

}  // namespace drvfb
