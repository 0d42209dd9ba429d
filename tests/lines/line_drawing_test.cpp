// Pen lines as a job draws them: ink levels, ordering and clamps, the three
// paths and their dots, the raster-operation table, dash styles, clipping to
// the plane and the line commands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lines/line_drawing.h"
#include "raster/raster_fixture.h"
#include "support/job_views.h"

namespace drvfb {
namespace {

using test::Bytes;
using test::RasterJob;

constexpr u32 INK_C = 0x8700FFFFu;    // C 255, M 0, Y 0
constexpr u32 EMPTY_CMY = 0x87FFFFFFu;

struct LineJob : RasterJob {
    explicit LineJob(bool monochrome, u16 bytesPerLine = 16, u16 pageLines = 64, u16 chunkLines = 16)
        : RasterJob(monochrome, bytesPerLine, pageLines, chunkLines) {}
    s32 Width() const { return s32(job->frame.geometry.bytesPerLine) * 8; }
    s32 Rows() const { return s32(planes[0].size() / job->frame.geometry.bytesPerLine); }
    void Draw(u16 x1, u16 y1, u16 x2, u16 y2, u32 colour) {
        RasterContext raster = RasterOf(*job);
        DrawLine(raster, LineEnds{x1, y1, x2, y2}, colour);
    }
    void Rop(u8 code, u32 colour, u8 style = 0, u16 phase = 0) {
        SetRop(*job, code, colour);
        job->drawing.penStyle = style;
        job->drawing.dashPhase = phase;
    }
    void Put(u32 plane, s32 x, s32 y, bool on) {
        u8& b = planes[plane][size_t(y) * job->frame.geometry.bytesPerLine + size_t(x / 8)];
        const u8 bit = u8(0x80 >> (x % 8));
        b = on ? u8(b | bit) : u8(b & ~bit);
    }
    std::vector<std::pair<s32, s32>> Inked(u32 plane) const {
        std::vector<std::pair<s32, s32>> out;
        for (s32 y = 0; y < Rows(); ++y)
            for (s32 x = 0; x < Width(); ++x)
                if (Pixel(plane, u32(y), u32(x))) out.push_back({x, y});
        return out;
    }
};

using Pixels = std::vector<std::pair<s32, s32>>;

bool Background(s32 x, s32 y) { return (x * 3 + y * 5) % 7 < 3; }

// A straightforward painter for the expected planes: the whole spine, pixel
// by pixel, every pixel tested against the plane.
enum class Shape { RIGHT, BELOW, ABOVE };
struct Expected {
    std::vector<u8>& plane;
    s32 width, rows, stride;
    bool Get(s32 x, s32 y) const { return (plane[size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1; }
    void Set(s32 x, s32 y, bool on) {
        u8& b = plane[size_t(y * stride + x / 8)];
        b = on ? u8(b | (0x80 >> (x % 8))) : u8(b & ~(0x80 >> (x % 8)));
    }
    bool In(s32 x, s32 y) const { return x >= 0 && x < width && y >= 0 && y < rows; }
    // rule(d0, d1, x, y) gives the dot's new pixels; pixels off the plane read 0 and are not written.
    template <typename Rule>
    void Paint(const LineRuns& line, Shape shape, u8 style, u16 phase, Rule rule) {
        const DashStyle& dash = DASH_STYLES[style];
        s64 k = 0;
        ForEachSpinePixel(line, [&](s32 x, s32 y) {
            const s64 at = k++;
            if (dash.period) {
                u32 pos = u32((phase + at) % dash.period), seg = 0;
                while (pos >= dash.segments[seg]) pos -= dash.segments[seg++];
                if (seg & 1) return;
            }
            const s32 x2 = shape == Shape::RIGHT ? x + 1 : x;
            const s32 y2 = shape == Shape::BELOW ? y + 1 : shape == Shape::ABOVE ? y - 1 : y;
            const bool d0 = In(x, y) && Get(x, y), d1 = In(x2, y2) && Get(x2, y2);
            bool n0, n1;
            rule(d0, d1, x, y, n0, n1);
            if (In(x, y)) Set(x, y, n0);
            if (In(x2, y2)) Set(x2, y2, n1);
        });
    }
};

LineRuns RunsOf(const LineJob& j, u16 x1, u16 y1, u16 x2, u16 y2) {
    LineRuns line = OrderLine(LineEnds{x1, y1, x2, y2}, j.job->frame.geometry);
    SetUpLineRuns(line);
    return line;
}

TEST(LineInks, ColourWordsGiveTheseLevels) {
    struct Case {
        bool monochrome;
        u32 word;
        u8 k, c, m, y;
    } cases[] = {
        {false, 0x870000FF, 0, 255, 255, 0},
        {false, 0x87102030, 0, 0xEF, 0xDF, 0xCF},
        {false, 0x81400000, 0x40, 0, 0, 0},
        {false, 0x81000000, 0, 0, 0, 0},
        {false, 0x81400001, 0, 0xBF, 0xFF, 0xFE},  // not a grey form: read as RGB
        {false, 0x00FF00FF, 0, 0, 0xFF, 0},
        {true, 0x81400000, 0xBF, 0, 0, 0},          // identity tone curve: 255 - 0x40
        {true, 0x870000FF, 0xFF, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RasterSettings s{};
        s.monochrome = c.monochrome;
        s.halftoneSelect = 2;
        const LineInks inks = LineInkLevels(s, c.word);
        EXPECT_EQ(inks.level[PLANE_K], c.k) << std::hex << c.word;
        EXPECT_EQ(inks.level[PLANE_C], c.c) << std::hex << c.word;
        EXPECT_EQ(inks.level[PLANE_M], c.m) << std::hex << c.word;
        EXPECT_EQ(inks.level[PLANE_Y], c.y) << std::hex << c.word;
    }
    RasterSettings curved{};
    curved.monochrome = 1;
    curved.halftoneSelect = 0;
    EXPECT_EQ(LineInkLevels(curved, 0x81010000).level[PLANE_K], 255 - 35);
}

TEST(LineOrder, EndPointsAreOrderedAndClamped) {
    LineJob j(true, 16, 60);  // 128 columns, 60 lines
    struct Case {
        LineEnds in;
        s32 x1, y1, x2, y2;
    } cases[] = {
        {{10, 5, 20, 8}, 10, 5, 20, 8},
        {{20, 8, 10, 5}, 10, 5, 20, 8},         // exchanged
        {{7, 30, 7, 3}, 7, 3, 7, 30},           // vertical: top down
        {{10, 5, 40, 0}, 10, 5, 40, 1},         // shallow climbing to row 0 ends on row 1
        {{40, 0, 10, 5}, 10, 5, 40, 1},         // the same, given the other way round
        {{0, 50, 40, 70}, 0, 50, 40, 59},       // shallow below the page ends on its last line
        {{100, 10, 140, 200}, 100, 10, 127, 200},  // steep right of the page ends on its last column
        {{65535, 10, 5, 12}, -1, 10, 5, 12},    // 65535 is one left of the page
        {{3, 65534, 3, 2}, 3, -2, 3, 2},
    };
    for (const Case& c : cases) {
        const LineRuns l = OrderLine(c.in, j.job->frame.geometry);
        EXPECT_EQ(l.x1, c.x1) << c.in.x1 << "," << c.in.y1;
        EXPECT_EQ(l.y1, c.y1) << c.in.x1 << "," << c.in.y1;
        EXPECT_EQ(l.x2, c.x2) << c.in.x1 << "," << c.in.y1;
        EXPECT_EQ(l.y2, c.y2) << c.in.x1 << "," << c.in.y1;
    }
    // On a page taller than 32768 lines, values on the page are positions on it.
    PageGeometry tall = j.job->frame.geometry;
    tall.pageLines = 40000;
    EXPECT_EQ(LineCoordinate(39999, tall.pageLines), 39999);
    EXPECT_EQ(LineCoordinate(40000, tall.pageLines), 40000 - 65536);
}

// Dots of steep and shallow, climbing and falling lines on the plain plot and
// on a raster-operation routine (0xFA styled inked sets, with style 6 drawn solid).
TEST(LineDots, EachPathPutsTheSecondPixelWhereItBelongs) {
    struct Case {
        const char* what;
        LineEnds ends;
        bool rop;
        Shape shape;
    } cases[] = {
        {"shallow falling, plain", {2, 3, 40, 10}, false, Shape::BELOW},
        {"shallow climbing, plain", {2, 20, 40, 13}, false, Shape::ABOVE},
        {"steep falling, plain", {5, 2, 12, 40}, false, Shape::RIGHT},
        {"steep climbing, plain", {5, 40, 12, 2}, false, Shape::RIGHT},
        {"shallow falling, rop", {2, 3, 40, 10}, true, Shape::BELOW},
        {"shallow climbing, rop", {2, 20, 40, 13}, true, Shape::BELOW},
        {"steep falling, rop", {5, 2, 12, 40}, true, Shape::RIGHT},
        {"steep climbing, rop", {5, 40, 12, 2}, true, Shape::RIGHT},
        {"diagonal, plain", {10, 10, 30, 30}, false, Shape::BELOW},
    };
    for (const Case& c : cases) {
        LineJob j(true);
        j.Rop(c.rop ? 0xFA : 0xF0, 0x81000000, c.rop ? 6 : 0);
        j.Draw(c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2, 0x81000000);
        std::vector<u8> want(j.planes[0].size(), 0);
        Expected e{want, j.Width(), j.Rows(), 16};
        e.Paint(RunsOf(j, c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2), c.shape, 0, 0,
                [](bool, bool, s32, s32, bool& a, bool& b) { a = b = true; });
        EXPECT_EQ(j.planes[0], want) << c.what;
    }
}

TEST(LineDots, RulesPointsAndEndColumns) {
    struct Case {
        const char* what;
        LineEnds ends;
        u8 rop;
        Pixels inked;
    } cases[] = {
        {"horizontal leaves out x2", {3, 5, 6, 5}, 0xF0, {{3, 5}, {4, 5}, {5, 5}, {3, 6}, {4, 6}, {5, 6}}},
        {"vertical paints both end rows", {3, 5, 3, 7}, 0xF0, {{3, 5}, {4, 5}, {3, 6}, {4, 6}, {3, 7}, {4, 7}}},
        {"point on the plain path", {9, 9, 9, 9}, 0xF0, {{9, 9}, {10, 9}}},
        {"point on a rop path", {9, 9, 9, 9}, 0x5A, {{9, 9}, {9, 10}}},
        {"horizontal on a rop path", {3, 5, 6, 5}, 0x5A,
         {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}},
        {"diagonal paints both ends", {3, 3, 5, 5}, 0xF0, {{3, 3}, {4, 4}, {5, 5}, {3, 4}, {4, 5}, {5, 6}}},
    };
    for (const Case& c : cases) {
        LineJob j(true);
        j.Rop(c.rop, 0x81000000);
        j.Draw(c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2, 0x81000000);
        Pixels want = c.inked;
        std::sort(want.begin(), want.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
        EXPECT_EQ(j.Inked(0), want) << c.what;
    }
}

// Every row of the raster-operation table, solid and styled, with the pen
// empty and inked, on a shallow and a steep line over a patterned plane C.
TEST(LineRops, DecisionTableRowByRow) {
    enum E { PEN, NOP, SET, CLR, INV, NMERGE, MASKND, MERGEND, DN, NMASK };
    struct Row {
        u8 rop;
        E cells[4];  // solid empty, solid inked, styled empty, styled inked
    } rows[] = {
        {0x00, {PEN, PEN, PEN, PEN}},         {0x05, {NMERGE, NMERGE, NMERGE, NMERGE}},
        {0x0A, {NOP, CLR, NOP, CLR}},         {0x0F, {PEN, CLR, PEN, CLR}},
        {0x50, {MASKND, MASKND, MASKND, MASKND}}, {0x55, {DN, DN, DN, DN}},
        {0x5A, {NOP, INV, NOP, INV}},         {0x5F, {PEN, NMASK, NMASK, NMASK}},
        {0xA0, {CLR, NOP, CLR, NOP}},         {0xA5, {INV, NOP, INV, NOP}},
        {0xAA, {NOP, NOP, NOP, NOP}},         {0xAF, {PEN, NOP, SET, NOP}},
        {0xF0, {CLR, PEN, CLR, PEN}},         {0xF5, {MERGEND, PEN, MERGEND, MERGEND}},
        {0xFA, {NOP, PEN, NOP, SET}},         {0xFF, {CLR, CLR, CLR, CLR}},
        {0x88, {PEN, PEN, PEN, PEN}},         {0x66, {PEN, PEN, PEN, PEN}},
    };
    const LineEnds lines[] = {{4, 4, 90, 30}, {4, 4, 30, 60}};
    for (const Row& row : rows)
        for (u32 cell = 0; cell < 4; ++cell)
            for (const LineEnds& ends : lines) {
                const bool styled = cell >= 2, inked = cell & 1;
                LineJob j(false);
                for (s32 y = 0; y < j.Rows(); ++y)
                    for (s32 x = 0; x < j.Width(); ++x) j.Put(PLANE_C, x, y, Background(x, y));
                std::vector<u8> want = j.planes[PLANE_C];
                j.Rop(row.rop, 0x87808080, styled ? 6 : 0);
                j.Draw(ends.x1, ends.y1, ends.x2, ends.y2, inked ? INK_C : EMPTY_CMY);

                const LineRuns line = RunsOf(j, ends.x1, ends.y1, ends.x2, ends.y2);
                const bool steep = ends.y2 - ends.y1 > ends.x2 - ends.x1;
                const E e = row.cells[cell];
                const bool p = inked;
                auto formula = [&](bool d) {
                    switch (e) {
                    case NMERGE: return !(d || p);
                    case MASKND: return !d && p;
                    case MERGEND: return !d || p;
                    case DN: return !d;
                    case NMASK: return !(d && p);
                    default: return d;
                    }
                };
                Expected x{want, j.Width(), j.Rows(), 16};
                if (e != NOP)
                    x.Paint(line, steep ? Shape::RIGHT : Shape::BELOW, 0, 0,
                            [&](bool d0, bool d1, s32, s32, bool& n0, bool& n1) {
                                switch (e) {
                                case PEN: n0 = n1 = inked; break;  // level 255 or 0
                                case SET: n0 = n1 = true; break;
                                case CLR: n0 = n1 = false; break;
                                case INV: n0 = !d0, n1 = !d1; break;
                                default:
                                    n0 = formula(d0), n1 = formula(d1);
                                    if (steep) n0 = n1 = n0 || n1;  // the pair decided together
                                }
                            });
                EXPECT_EQ(j.planes[PLANE_C], want)
                    << std::hex << "rop " << int(row.rop) << " cell " << cell << (steep ? " steep" : " shallow");
            }
}

TEST(LineRops, MonochromeCountsThePenAsInked) {
    LineJob j(true);
    j.Rop(0x5A, 0x81FF0000);  // white: K level 0, but the pen counts as inked
    j.Draw(2, 2, 40, 2, 0x81FF0000);
    EXPECT_EQ(j.InkCount(0), 2u * 39);
    LineJob fresh(true);
    fresh.job->drawing.rasterOp = 0x5A;
    fresh.job->drawing.monoPenMask = 0;  // before any raster operation: empty pen, nothing drawn
    fresh.Draw(2, 2, 40, 2, 0x81FF0000);
    EXPECT_EQ(fresh.InkCount(0), 0u);
}

TEST(LineDashes, StylesAndPhases) {
    struct Case {
        const char* what;
        u8 style;
        u16 phase;
        u16 length;      // pixels of a horizontal line on row 4 from column 0
        std::string on;  // which of the first pixels are drawn ('#')
        u16 phaseAfter;
    } cases[] = {
        {"style 1 at 0", 1, 0, 100,
         std::string(40, '#') + std::string(16, '.') + std::string(40, '#') + std::string(4, '.'), 44},
        {"style 1 at 50", 1, 50, 60, std::string(6, '.') + std::string(40, '#') + std::string(14, '.'), 54},
        {"style 2 from 3", 2, 3, 37, "#####........########........########", 8},
        {"style 3", 3, 0, 70,
         std::string(28, '#') + std::string(15, '.') + std::string(8, '#') + std::string(15, '.') + "####", 4},
        {"style 4 from 81", 4, 81, 3, ".###", 3},
        {"style 5 draws nothing", 5, 21, 50, std::string(50, '.'), 21},
        {"solid keeps the phase", 0, 21, 30, std::string(30, '#'), 21},
        {"style 9 is solid", 9, 21, 30, std::string(30, '#'), 21},
        {"phase above the period", 2, 35, 8, "#####...", 11},
    };
    for (const Case& c : cases) {
        LineJob j(true, 16, 64);
        j.Rop(0xF0, 0x81000000, c.style, c.phase);  // styled inked: halftone at full ink; solid: the plain path
        const u16 last = u16(c.on.size() - 1);
        j.Draw(0, 4, last, 4, 0x81000000);
        std::string drawn;
        for (u32 x = 0; x < c.on.size(); ++x) drawn += j.Pixel(0, 4, x) ? '#' : '.';
        if (c.style == 0 || c.style == 9) drawn.back() = '#';  // the plain rule leaves out x2
        EXPECT_EQ(drawn, c.on) << c.what;
        EXPECT_EQ(j.job->drawing.dashPhase, c.phaseAfter) << c.what;
    }
}

TEST(LineDashes, EveryPlaneOfAColourLineHasTheSameDashes) {
    LineJob j(false);
    j.Rop(0xFA, 0x87000000, 3, 10);
    j.Draw(3, 60, 100, 9, 0x87000000);  // C, M, Y full, K empty: 0xFA leaves K alone
    EXPECT_GT(j.InkCount(PLANE_C), 0u);
    EXPECT_EQ(j.planes[PLANE_M], j.planes[PLANE_C]);
    EXPECT_EQ(j.planes[PLANE_Y], j.planes[PLANE_C]);
    EXPECT_EQ(j.InkCount(PLANE_K), 0u);
    EXPECT_EQ(j.job->drawing.dashPhase, (10 + 98) % 66);  // advanced once, not per plane
    // The dashes are those of one straightforward pass.
    std::vector<u8> want(j.planes[0].size(), 0);
    Expected e{want, j.Width(), j.Rows(), 16};
    e.Paint(RunsOf(j, 3, 60, 100, 9), Shape::BELOW, 3, 10, [](bool, bool, s32, s32, bool& a, bool& b) { a = b = true; });
    EXPECT_EQ(j.planes[PLANE_C], want);
}

TEST(LineRules, PatternFilledRulesTakeTheirPlanesBrush) {
    LineJob j(false);
    SetBrush(*j.job, 0x87FF40FF);  // C none, M brush of level 0xBF, Y none
    j.Rop(0xF0, 0x87FF40FF);
    j.Draw(0, 10, 96, 10, 0x87FF40FF);
    j.Draw(50, 20, 50, 40, 0x87FF40FF);
    for (s32 y = 0; y < j.Rows(); ++y)
        for (s32 x = 0; x < j.Width(); ++x) {
            const bool onRule = (x < 96 && (y == 10 || y == 11)) || ((x == 50 || x == 51) && y >= 20 && y <= 40);
            const bool want = onRule && test::FixtureGreyPixel(0xBF, u32(y % 96), u32(x % 96));
            ASSERT_EQ(j.Pixel(PLANE_M, u32(y), u32(x)), want) << x << "," << y;
        }
    EXPECT_EQ(j.InkCount(PLANE_C), 0u);
    EXPECT_EQ(j.InkCount(PLANE_K), 0u);
}

// Random lines reaching far beyond a small plane, through the whole job, on
// the plain plot and on a dashed raster-operation routine, against the
// straightforward painter.
TEST(LineClipping, LinesBeyondThePlaneDrawOnlyTheirPartOnIt) {
    std::mt19937 random(3);
    auto coordinate = [&](s32 extent) -> u16 {
        switch (random() % 8) {
        case 0: return u16(random());  // anywhere in 16 bits
        case 1:
        case 2: return u16(s32(random() % u32(extent + 8)) - 4);  // near the edges
        default: return u16(s32(random() % u32(extent * 3)) - extent);
        }
    };
    for (int n = 0; n < 300; ++n) {
        LineJob j(true, 16, 60);  // 128 columns; 60 lines in 64 reserved ones
        for (s32 y = 0; y < j.Rows(); ++y)
            for (s32 x = 0; x < j.Width(); ++x) j.Put(0, x, y, Background(x, y));
        std::vector<u8> want = j.planes[0];
        const bool rop = n % 2;
        j.Rop(rop ? 0x5A : 0x88, 0x81800000, rop ? 2 : 0, u16(n));
        const u16 x1 = coordinate(128), y1 = coordinate(60), x2 = coordinate(128), y2 = coordinate(60);
        j.Draw(x1, y1, x2, y2, 0x81800000);

        LineRuns line = RunsOf(j, x1, y1, x2, y2);
        if (line.x2 < line.x1) {
            EXPECT_EQ(j.planes[0], want);
            continue;
        }
        if (!rop && (line.x1 == line.x2 || line.y1 == line.y2)) continue;  // rules: filled, not plotted
        const bool steep = LineIsSteep(line);
        const Shape shape = steep ? Shape::RIGHT : (rop || line.y2 >= line.y1) ? Shape::BELOW : Shape::ABOVE;
        Expected e{want, j.Width(), j.Rows(), 16};
        const RasterSettings settings = RasterSettingsOf(j.job->settings);
        e.Paint(line, shape, rop ? 2 : 0, u16(rop ? n % 16 : 0), [&](bool d0, bool d1, s32 x, s32 y, bool& a, bool& b) {
            if (rop) a = !d0, b = !d1;
            else a = b = HalftonePixel(settings, x, y, 127) != 0;
        });
        ASSERT_EQ(j.planes[0], want) << x1 << "," << y1 << " to " << x2 << "," << y2 << (rop ? " rop" : " plain");
    }
}

TEST(LineClipping, DotsStopAtTheLastColumnAndTheLastReservedLine) {
    LineJob j(true, 16, 64);
    j.Rop(0xFA, 0x81000000, 6);
    j.Draw(127, 0, 127, 20, 0x81000000);    // steep on the last column: nothing in the next row
    j.Draw(100, 63, 127, 63, 0x81000000);   // shallow on the last line: nothing below the plane
    j.Draw(500, 10, 700, 40, 0x81000000);   // wholly right of the page
    Pixels want;
    for (s32 y = 0; y <= 20; ++y) want.push_back({127, y});
    for (s32 x = 100; x <= 127; ++x) want.push_back({x, 63});
    EXPECT_EQ(j.Inked(0), want);
}

TEST(LineHalftone, LevelsZeroAndFullAndTheTransposedScreen) {
    RasterSettings s{};
    s.monochrome = 1;
    for (u16 select : {0, 1, 2}) {
        s.halftoneSelect = select;
        for (s32 x = 0; x < 48; ++x)
            for (s32 y = 0; y < 48; ++y) {
                EXPECT_EQ(HalftonePixel(s, x, y, 0), 0);
                EXPECT_EQ(HalftonePixel(s, x, y, 255), 1);
            }
    }
    s.halftoneSelect = 2;  // identity curve, 16 x 16 screen at row x, column y
    const u8* screen = MonoScreen16();
    EXPECT_EQ(HalftonePixel(s, 1, 0, screen[16]), 1);
    EXPECT_EQ(HalftonePixel(s, 1, 0, u8(screen[16] - 1)), 0);
    EXPECT_EQ(HalftonePixel(s, 17, 32, u8(screen[16] - 1)), 0);
    s.halftoneSelect = 1;
    const u8* twelve = MonoScreen12();
    const u8 t = ToneCurveFor(1)[100];
    EXPECT_EQ(HalftonePixel(s, 2, 13, 100), t >= twelve[2 * 12 + 1] ? 1 : 0);
    EXPECT_EQ(HalftonePixel(s, -1, 0, 100), t >= twelve[11 * 12] ? 1 : 0);
}

TEST(LineCommands, OpcodesDrawAndAdvanceThePhaseOncePerLine) {
    LineJob j(false);
    Bytes b;
    b.u8_(DRVFB_CMD_SET_PEN_STYLE).u8_(2);
    b.u8_(DRVFB_CMD_SET_ROP).u8_(0xFA);
    b.u8_(DRVFB_CMD_SET_COLOUR).u32_(0x87000000);
    b.u8_(DRVFB_CMD_SET_Y).u16_(5).u8_(DRVFB_CMD_SET_X).u16_(2);
    b.u8_(DRVFB_CMD_LINE_TO).u16_(5).u16_(31);         // 30 pixels
    b.u8_(DRVFB_CMD_LINE_BY).s8_(10).s8_(0);            // down 10: 11 pixels
    b.u8_(DRVFB_CMD_LINE_TO_KEEP).u16_(31).u16_(40);   // x 31, y 40: 26 pixels
    j.Run(b.v);
    EXPECT_EQ(j.job->drawing.dashPhase, (30 + 11 + 26) % 16);
    EXPECT_TRUE(j.Pixel(PLANE_C, 5, 2));
    EXPECT_FALSE(j.Pixel(PLANE_C, 5, 10));  // the first off dash
    EXPECT_TRUE(j.Pixel(PLANE_Y, 7, 31));    // the second line starts at phase 14
    EXPECT_FALSE(j.Pixel(PLANE_Y, 15, 31));
    EXPECT_TRUE(j.Pixel(PLANE_M, 22, 31));   // the third at phase 9
    EXPECT_TRUE(j.Pixel(PLANE_M, 40, 31));
}

}  // namespace
}  // namespace drvfb
