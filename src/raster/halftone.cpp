// Tone curves and threshold screens: the selection rules, and the checks that
// the generated tables keep the properties the printer's screens are made to.
#include "raster/halftone.h"

#include "raster/frame_buffer.h"

namespace drvfb {

namespace {

// Checks the constant tone curves and threshold tables during compilation, then hands them out at
// run time through small lookups. The constexpr helpers reduce a table to its extremes, value
// counts or order, and the static_asserts combine them, so a table that loses a required property
// stops the build. The lookups keep no state: a curve follows from the halftone selector, a screen
// from the job kind, resolution and plane, and both point into constant data that callers must not
// free.
constexpr u8 MinOf(const u8* t, u32 n) {
    u8 m = 255;
    for (u32 i = 0; i < n; ++i) m = t[i] < m ? t[i] : m;
    return m;
}
constexpr u8 MaxOf(const u8* t, u32 n) {
    u8 m = 0;
    for (u32 i = 0; i < n; ++i) m = t[i] > m ? t[i] : m;
    return m;
}
constexpr u32 CountOf(const u8* t, u32 n, u8 v) {
    u32 c = 0;
    for (u32 i = 0; i < n; ++i) c += t[i] == v;
    return c;
}
constexpr u32 DistinctCount(const u8* t, u32 n) {
    bool seen[256] = {};
    u32 c = 0;
    for (u32 i = 0; i < n; ++i) {
        if (!seen[t[i]]) ++c;
        seen[t[i]] = true;
    }
    return c;
}
constexpr bool SameValues(const u8* a, const u8* b, u32 n) {
    for (u32 v = 0; v < 256; ++v)
        if (CountOf(a, n, u8(v)) != CountOf(b, n, u8(v))) return false;
    return true;
}
template <u32 N>
constexpr bool StartsWith(const u8* t, const u8 (&row)[N]) {
    for (u32 i = 0; i < N; ++i)
        if (t[i] != row[i]) return false;
    return true;
}
constexpr bool NonDecreasing(const u8* curve) {
    for (u32 v = 1; v < 256; ++v)
        if (curve[v] < curve[v - 1]) return false;
    return true;
}
constexpr bool IsIdentity(const u8* curve) {
    for (u32 v = 0; v < 256; ++v)
        if (curve[v] != v) return false;
    return true;
}

// Sample points of curves 0 and 1: values 0..11, every 16th step, 120, and the last three.
struct CurvePoint { u8 v, t0, t1; };
constexpr CurvePoint CURVE_POINTS[] = {
    {0, 0, 0},       {1, 35, 10},     {2, 44, 28},     {3, 51, 37},     {4, 57, 49},
    {5, 61, 57},     {6, 66, 67},     {7, 69, 71},     {8, 73, 74},     {9, 76, 77},
    {10, 78, 80},    {11, 81, 83},    {16, 93, 96},    {32, 118, 114},  {48, 136, 129},
    {64, 151, 143},  {80, 163, 155},  {96, 174, 164},  {112, 183, 174}, {120, 188, 178},
    {128, 192, 182}, {144, 200, 190}, {160, 208, 198}, {176, 215, 206}, {192, 222, 214},
    {208, 228, 222}, {224, 234, 229}, {240, 242, 236}, {253, 248, 243}, {254, 252, 250},
    {255, 255, 255},
};
// Between two points only CurvesShaped holds the curve: curve 0 passes 192 at 128 and 200 at 144,
// so its values in between must lie in 192..200.
constexpr bool CurvesPassPoints() {
    for (const CurvePoint& p : CURVE_POINTS)
        if (TONE_CURVES[0][p.v] != p.t0 || TONE_CURVES[1][p.v] != p.t1) return false;
    return true;
}
// Curves from 2 up must be the identity because ToneCurveFor sends all selectors above 1 to entry
// 2.
constexpr bool CurvesShaped() {
    for (u32 m = 0; m < 8; ++m)
        if (!NonDecreasing(TONE_CURVES[m]) || (m >= 2 && !IsIdentity(TONE_CURVES[m]))) return false;
    return true;
}
static_assert(CurvesPassPoints());
static_assert(CurvesShaped());

// RenderImage inverts monochrome cells to 255 - t and prints where ink exceeds the result. The
// minimum of 1 gives at most 254, so full ink 255 marks every dot; a cell of 0 would stay blank
// even then.
static_assert(MinOf(MONO_SCREEN_16, 256) == 1 && MaxOf(MONO_SCREEN_16, 256) == 252);
// The four cells of 252 become thresholds of 3, so they print first, together, from ink 4 on.
static_assert(CountOf(MONO_SCREEN_16, 256, 252) == 4);
static_assert(MinOf(MONO_SCREEN_12, 144) == 1 && MaxOf(MONO_SCREEN_12, 144) == 254);
static_assert(DistinctCount(MONO_SCREEN_12, 144) == 144);

constexpr u8 ROW0_K[] = {182, 98, 66, 194, 186, 106, 74, 202, 180, 96, 64, 192, 184, 104, 72, 200};
constexpr u8 ROW0_C[] = {45,  128, 230, 217, 153, 88,  149, 200, 69,  5,   43,  137, 240, 227,
                         163, 77,  144, 195, 72,  8,   46,  129, 232, 219, 155, 86,  147, 198,
                         67,  3,   42,  139, 241, 228, 165, 78,  145, 196, 70,  6};
constexpr u8 ROW0_M[] = {67,  118, 157, 59,  46,  34,  142, 244, 232, 168, 73,  125, 163, 51,
                         38,  26,  149, 251, 238, 174, 69,  120, 158, 58,  45,  32,  141, 243,
                         230, 166, 75,  126, 165, 53,  40,  27,  147, 249, 236, 173};
constexpr u8 ROW0_Y[] = {240, 197, 114, 121, 187, 229, 236, 194, 117, 124, 190, 233};

// Only set 0 is measured directly. SameValues makes set 1 a rearrangement of the same thresholds,
// so its maximum and distinct count follow. Colour cells are not inverted, hence the limit of 254
// below full ink.
template <u32 N>
constexpr bool ColourScreenShaped(const u8 (&sets)[2][N], u32 distinct) {
    return MaxOf(sets[0], N) <= 254 && DistinctCount(sets[0], N) == distinct &&
           SameValues(sets[0], sets[1], N);
}
static_assert(ColourScreenShaped(COLOUR_SCREEN_K, 128) && StartsWith(COLOUR_SCREEN_K[0], ROW0_K));
static_assert(ColourScreenShaped(COLOUR_SCREEN_C, 160) && StartsWith(COLOUR_SCREEN_C[0], ROW0_C));
static_assert(ColourScreenShaped(COLOUR_SCREEN_M, 160) && StartsWith(COLOUR_SCREEN_M[0], ROW0_M));
static_assert(ColourScreenShaped(COLOUR_SCREEN_Y, 144) && StartsWith(COLOUR_SCREEN_Y[0], ROW0_Y));

// Steps through the multiples of w until 32 divides one: 12 reaches 96, 40 reaches 160, 16 stops
// at 32.
constexpr u16 Lcm32(u16 w) {
    u16 l = w;
    while (l % 32) l = u16(l + w);
    return l;
}
// RenderImage walks a threshold row in 32-dot words and wraps at its end, so a wrong rowLength
// would break the pattern in the middle of a matrix row.
constexpr bool RowLengthsRight() {
    for (const auto& set : COLOUR_SCREENS)
        for (const ThresholdScreen& s : set)
            if (s.rowLength != Lcm32(s.width)) return false;
    return MONO_SCREEN_16_INFO.rowLength == Lcm32(16) && MONO_SCREEN_12_INFO.rowLength == Lcm32(12);
}
static_assert(RowLengthsRight());

}  // namespace

// Selectors 2..7 are the identity; larger ones (retMode - 1 taken as 16 bits
// can be anything up to 0xFFFF) are treated the same rather than indexing
// past the table.
const u8* ToneCurveFor(u16 halftoneSelect) {
    return TONE_CURVES[halftoneSelect < 2 ? halftoneSelect : 2];
}

const u8* ToneCurve(const RasterSettings& settings) { return ToneCurveFor(settings.halftoneSelect); }

// Monochrome jobs ignore the plane and resolution, colour jobs ignore halftoneSelect.
ThresholdScreen SelectScreen(const RasterSettings& settings, u8 plane) {
    if (settings.monochrome) return settings.halftoneSelect ? MONO_SCREEN_12_INFO : MONO_SCREEN_16_INFO;
    return COLOUR_SCREENS[settings.resolution == 1200 ? 1 : 0][plane < 4 ? plane : u8(PLANE_K)];
}

const u8* MonoScreen16() { return MONO_SCREEN_16; }
const u8* MonoScreen12() { return MONO_SCREEN_12; }

}  // namespace drvfb
