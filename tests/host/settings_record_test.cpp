// The settings record and the page frame a job's options give.
#include <gtest/gtest.h>

#include "drvfb/commands.h"
#include "drvfb_host.h"

namespace drvfb::host {
namespace {

uint32_t Le32(const std::array<uint8_t, DRVFB_PINFO_SIZE>& r, size_t at) {
    return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

TEST(SettingsRecord, EveryOptionLandsInItsField) {
    JobOptions o;
    o.resolution = 300;
    o.paperKind = DRVFB_PAPER_CUSTOM;
    o.customWidth = 2000;
    o.customHeight = 3000;
    o.monochrome = false;
    o.copies = 3;
    o.paperSource = 4;
    o.mediaType = 2;
    o.density = 1;
    o.economode = 1;
    o.pagesPerSheet = 4;
    o.pageBorders = true;
    o.pageOrder = 2;
    o.manualDuplex = true;
    const auto r = SettingsRecord(o);
    const std::pair<size_t, uint32_t> fields[] = {
        {DRVFB_PINFO_RESOLUTION, 300}, {DRVFB_PINFO_PAPER_KIND, 15},   {DRVFB_PINFO_CUSTOM_WIDTH, 2000},
        {DRVFB_PINFO_CUSTOM_HEIGHT, 3000}, {DRVFB_PINFO_MONOCHROME, 0}, {DRVFB_PINFO_COPIES, 3},
        {DRVFB_PINFO_PAPER_SOURCE, 4}, {DRVFB_PINFO_MEDIA_TYPE, 2},   {DRVFB_PINFO_DENSITY, 1},
        {DRVFB_PINFO_ECONOMODE, 1},    {DRVFB_PINFO_PAGES_PER_SHEET, 4}, {DRVFB_PINFO_PAGE_BORDERS, 1},
        {DRVFB_PINFO_PAGE_ORDER, 2},   {DRVFB_PINFO_MANUAL_DUPLEX, 1}, {DRVFB_PINFO_BOOKLET, 0},
        {DRVFB_PINFO_OVERLAY_MODE, 0}, {DRVFB_PINFO_WATERMARK_MODE, 0}, {DRVFB_PINFO_TILES_PER_SIDE, 0},
    };
    for (const auto& [offset, value] : fields) EXPECT_EQ(Le32(r, offset), value) << "offset " << offset;
}

TEST(TwoUp, FitsAndBookletScalesAreTheLibrarys) {
    const TwoUpFit letter = FitTwoUp(6400, 4900), letter300 = FitTwoUp(2450, 3200);
    EXPECT_EQ(letter.scalePercent, 60u);
    EXPECT_EQ(letter.offsetLong, 128u);
    EXPECT_EQ(letter.offsetShort, 530u);
    EXPECT_EQ(letter300.scalePercent, 54u);
    EXPECT_EQ(letter300.offsetShort, 361u);
    EXPECT_EQ(FitTwoUp(300, 6400).scalePercent, 0u);  // too narrow for its margins
    EXPECT_EQ(BookletScale(4928, 6400), 62u);
    EXPECT_EQ(BookletScale(6814, 4768), 67u);
    JobOptions o;
    o.booklet = true;
    const auto r = SettingsRecord(o);
    EXPECT_EQ(Le32(r, DRVFB_PINFO_BOOKLET), 1u);
    EXPECT_EQ(Le32(r, DRVFB_PINFO_PAGES_PER_SHEET), 2u);
}

struct LayoutCase {
    const char* name;
    JobOptions options;
    PageLayout expected;  // width, bytesPerLine, lines, monochrome, areaWidth, areaLines
};

JobOptions With(void (*change)(JobOptions&)) {
    JobOptions o;
    change(o);
    return o;
}

const LayoutCase LAYOUT_CASES[] = {
    {"A4", JobOptions{}, {4760, 596, 6814, true, 4760, 6814}},
    // At 300 dpi: half the lines, half the bytes rounded up to whole words.
    {"Monarch300", With([](JobOptions& o) { o.paperKind = 10, o.resolution = 300; }), {1062, 136, 2150, true, 1062, 2150}},
    {"Custom", With([](JobOptions& o) { o.paperKind = 15, o.customWidth = 1000, o.customHeight = 2000; }),
     {1000, 128, 2000, true, 1000, 2000}},
    {"Poster3", With([](JobOptions& o) { o.tilesPerSide = 3; }), {14280, 1788, 20442, true, 14280, 20442}},
    // 5 and 6 tiles per side above 300 dpi enlarge the frame's quarter.
    {"Poster6", With([](JobOptions& o) { o.tilesPerSide = 6; }), {28560, 3576, 40884, true, 14280, 20442}},
    // 4-up A4: cells of 4768 / 2 by 6814 / 2 less margins of 54 and 74.
    {"FourUp", With([](JobOptions& o) { o.pagesPerSheet = 4; }), {4760, 596, 6814, true, 2276, 3259}},
    // Two per sheet: the turned page at the library's fit, 60 percent of
    // Letter (6400 x 4900) at 600 dpi, 54 percent of 3200 x 2450 at 300.
    {"TwoUpLetter", With([](JobOptions& o) { o.paperKind = 1, o.pagesPerSheet = 2; }),
     {4900, 616, 6400, true, 3840, 2940}},
    {"TwoUpLetter300", With([](JobOptions& o) { o.paperKind = 1, o.pagesPerSheet = 2, o.resolution = 300; }),
     {2450, 308, 3200, true, 1728, 1323}},
    // A booklet's A4 page: 67 percent would run 112 lines off the front
    // sides, whose pages the replay moves down by 197 lines; 64 percent fits.
    {"BookletA4", With([](JobOptions& o) { o.booklet = true; }), {4760, 596, 6814, true, 4360, 3051}},
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsTheFrameTheLibraryDrawsInto) {
    const PageLayout l = LayoutOf(GetParam().options);
    const PageLayout& e = GetParam().expected;
    EXPECT_EQ(l.width, e.width);
    EXPECT_EQ(l.bytesPerLine, e.bytesPerLine);
    EXPECT_EQ(l.lines, e.lines);
    EXPECT_EQ(l.areaWidth, e.areaWidth);
    EXPECT_EQ(l.areaLines, e.areaLines);
}

INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(LAYOUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Paper, NamesAndSizesFindTheirRows) {
    ASSERT_NE(FindPaper("A4"), nullptr);
    EXPECT_EQ(FindPaper("a4")->paperKind, 5);
    EXPECT_EQ(FindPaper("b5")->paperKind, 14);      // ISO
    EXPECT_EQ(FindPaper("B5JIS")->paperKind, 6);    // the PPD's JIS B5 by its alias
    EXPECT_EQ(FindPaper("Env10")->paperKind, 9);
    EXPECT_EQ(FindPaper("tabloid"), nullptr);
    EXPECT_EQ(PaperOfSize(595, 842)->paperKind, 5);
    EXPECT_EQ(PaperOfSize(612, 792)->paperKind, 1);
    EXPECT_EQ(PaperOfSize(700, 700), nullptr);
    for (const PaperChoice& p : PAPER_CHOICES) {
        // The printable area of the paper table fits its sheet.
        const DrvFBPaperRow* row = DrvFBPaperRowFor(p.paperKind);
        EXPECT_LT(row->widthPixels, p.widthPoints * 600 / 72) << p.name;
        EXPECT_LT(row->lines, p.heightPoints * 600 / 72) << p.name;
    }
}

}  // namespace
}  // namespace drvfb::host
