// The bounds on what one job may hold: the glyph store's bytes and the
// plane bytes of one sheet.
#include <gtest/gtest.h>

#include <vector>

#include "raster/blit.h"
#include "raster/frame_buffer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

// Glyphs of 510 rows of 65535 pixels: about 4 MiB each, so the store takes
// 16 of them and consumes the rest without storing them.
TEST(GlyphStore, DefinitionsBeyondTheByteCapAreNotStored) {
    test::JobPtr job = test::NewJob();
    Caches& caches = job->caches;
    const u16 rows = 510, width = 65535;
    const std::vector<u8> bitmap(size_t(rows) * 8192, 0x5A);
    u32 stored = 0;
    for (u16 slot = 0; slot < 24; ++slot)
        if (DefineGlyph(caches, slot, rows, width, bitmap.data())) ++stored;
    EXPECT_EQ(stored, GLYPH_STORE_MAX_BYTES / (8192u * rows + 12));
    EXPECT_LE(caches.glyphBytes, GLYPH_STORE_MAX_BYTES);
    EXPECT_NE(LookUpGlyph(caches, 0), nullptr);
    EXPECT_EQ(LookUpGlyph(caches, 23), nullptr);

    // Small glyphs still fit beside them; redefining a slot gives its bytes back.
    const u8 small[8] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    EXPECT_EQ(DefineGlyph(caches, 100, 2, 8, small), 1u);
    const u32 held = caches.glyphBytes;
    EXPECT_EQ(DefineGlyph(caches, 0, 2, 8, small), 1u);
    EXPECT_LT(caches.glyphBytes, held);
    EXPECT_EQ(DefineGlyph(caches, 23, rows, width, bitmap.data()), 1u) << "room again for one";
    ReleaseGlyphs(caches);
    EXPECT_EQ(caches.glyphBytes, 0u);
}

struct BoundCase {
    const char* name;
    u16 resolution;
    u32 paperKind;
    u16 customWidth, customHeight, tiles;
    bool usable;
};
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class PlaneBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PlaneBound, RefusesSheetsBeyondIt) {
    const BoundCase& c = GetParam();
    const PageGeometry g = ComputePageGeometry(c.resolution, c.paperKind, c.customWidth, c.customHeight, c.tiles);
    EXPECT_EQ(g.usable, c.usable);
    EXPECT_LE(g.reserveBytes, FB_MAX_PLANE_BYTES);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, PlaneBound,
    ::testing::Values(BoundCase{"Legal1200", 1200, 2, 0, 0, 0, true},
                      BoundCase{"LegalPoster6At600", 600, 2, 0, 0, 6, true},
                      BoundCase{"LegalPoster3At1200", 1200, 2, 0, 0, 3, true},
                      BoundCase{"HugeCustomAt1200", 1200, 15, 65535, 32767, 0, false},
                      BoundCase{"Poster4OfHugeCustom", 600, 15, 16000, 16383, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvfb
