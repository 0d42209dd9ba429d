// Images: the direct blit of black-and-white one-bit images, the tone path
// (palettes, scaling, screening, brush), mirroring, rotation, clipping and
// what the stream does after each kind of image.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "raster/halftone.h"
#include "raster_fixture.h"

namespace drvfb {
namespace {

using test::Bytes;
using test::RasterJob;

// The code reads the same in ink terms, since complementing both S and the result gives S again.
constexpr u8 SRCCOPY = 0xCC;

// Describes one image and builds its command. The defaults make a single eight-bit pixel, so a
// test sets just the fields it is about.
struct Image {
    u8 bitOffset = 0, depth = 8, hasPalette = 0, flags = 0;
    u16 rows = 1, width = 1, destRows = 0, destWidth = 0;  // 0: the source size
    std::vector<u8> palette, pixels;

    // The header is 13 bytes: five single bytes, then four 16-bit sizes. Palette and pixels follow
    // without any check against the sizes, which lets a test send a command that ends after the
    // header.
    std::vector<u8> Command() const {
        Bytes b;
        b.u8_(3).u8_(bitOffset).u8_(depth).u8_(hasPalette).u8_(flags).u16_(rows).u16_(width);
        b.u16_(destRows ? destRows : rows).u16_(destWidth ? destWidth : width);
        return b.raw(palette).raw(pixels).v;
    }
};

// Palette entries take four bytes, the last of them 0. With white first and black second a set bit
// is black, which is already ink.
const std::vector<u8> WHITE_BLACK = {255, 255, 255, 0, 0, 0, 0, 0};
const std::vector<u8> BLACK_WHITE = {0, 0, 0, 0, 255, 255, 255, 0};
const std::vector<u8> BLACK_BLACK = {0, 0, 0, 0, 0, 0, 0, 0};

// Draws the image at (y, x) under SRCCOPY in a fresh pass, then the extra commands.
void RunImage(RasterJob& job, const Image& image, u16 y, u16 x, const std::vector<u8>& after = {}) {
    job.Run(Bytes().u8_(115).u8_(SRCCOPY).u8_(96).u16_(y).u8_(98).u16_(x).raw(image.Command()).raw(after).v);
}

// Every pixel of plane 0 against want(y, x) relative to the image's corner.
void ExpectPlane(const RasterJob& job, u16 y0, u16 x0, const std::function<bool(int, int)>& want,
                 const char* what) {
    // The whole page is compared, so ink outside the image fails too. Above and to the left of the
    // corner, want receives negative coordinates and has to reject them.
    const PageGeometry& g = job.job->frame.geometry;
    for (u32 y = 0; y < g.pageLines; ++y)
        for (u32 x = 0; x < u32(g.bytesPerLine) * 8; ++x)
            ASSERT_EQ(job.Pixel(0, y, x), want(int(y) - y0, int(x) - x0)) << what << " at " << y << "," << x;
}

// 2 x 8 one-bit pixels: rows 0xA5 and 0x3C.
bool Bit2x8(int r, int c) { return r >= 0 && r < 2 && c >= 0 && c < 8 && ((r ? 0x3C : 0xA5) >> (7 - c)) & 1; }
// Each row is padded to four bytes.
const std::vector<u8> PIXELS_2X8 = {0xA5, 0, 0, 0, 0x3C, 0, 0, 0};

// An unscaled black-and-white image takes the direct blit, which ignores the target size when
// there is no palette; scaling, or a palette of two equal colours, sends it down the tone path.
// Each case must give the same black plane in both kinds of job.
TEST(ImageOneBit, PalettesChooseBlitOrTonePath) {
    struct Case {
        const char* what;
        u8 hasPalette;
        std::vector<u8> palette;
        u16 destRows, destWidth;
        std::function<bool(int, int)> want;
    };
    // The scaled case tests r and c for being negative as well, because -1 / 2 is 0 in C++ and the
    // row above the image would otherwise count as its first row.
    const Case cases[] = {
        {"no palette, scaled size ignored", 0, {}, 5, 20, Bit2x8},
        {"white, black", 1, WHITE_BLACK, 2, 8, Bit2x8},
        {"black, white: complemented", 1, BLACK_WHITE, 2, 8,
         [](int r, int c) { return r >= 0 && r < 2 && c >= 0 && c < 8 && !Bit2x8(r, c); }},
        {"white, black scaled: tone path", 1, WHITE_BLACK, 4, 16, [](int r, int c) { return Bit2x8(r / 2, c / 2) && r >= 0 && c >= 0; }},
        {"black, black: tone path", 1, BLACK_BLACK, 2, 8,
         [](int r, int c) { return r >= 0 && r < 2 && c >= 0 && c < 8; }},
    };
    for (bool monochrome : {true, false})
        for (const Case& c : cases) {
            RasterJob job(monochrome, 16, 64, 16);
            Image image;
            image.depth = 1;
            image.hasPalette = c.hasPalette;
            image.rows = 2;
            image.width = 8;
            image.destRows = c.destRows;
            image.destWidth = c.destWidth;
            image.palette = c.palette;
            image.pixels = PIXELS_2X8;
            RunImage(job, image, 10, 4);
            ExpectPlane(job, 10, 4, c.want, c.what);
            // The word "tone" in the label selects the cases for which the other planes must stay
            // empty.
            if (std::string(c.what).find("tone") != std::string::npos) {  // black only
                for (u32 p = 1; p < job->frame.planeCount; ++p) EXPECT_EQ(job.InkCount(p), 0u) << c.what;
            }
        }
}

// A quarter turn to the left: column 2 of the source, read downwards as 1 1, becomes the top row,
// and column 0 becomes the bottom one.
TEST(ImageOneBit, RotationPutsTheLastColumnOnTop) {
    // 2 rows of 3: 1 0 1 / 0 1 1 becomes 3 rows of 2: 1 1 / 0 1 / 1 0.
    const u8 source[8] = {0xA0, 0, 0, 0, 0x60, 0, 0, 0};
    // Three rotated rows of four bytes, which is why the results are read at 0, 4 and 8.
    u8 out[12] = {};
    RotateBitmap(source, 4, 0, out, 2, 3);
    EXPECT_EQ(out[0], 0xC0);
    EXPECT_EQ(out[4], 0x40);
    EXPECT_EQ(out[8], 0x80);

    auto want = [](int r, int c) {
        static const bool rotated[3][2] = {{1, 1}, {0, 1}, {1, 0}};
        // The range tests come first, as they also keep the table from being indexed out of
        // bounds.
        return r >= 0 && r < 3 && c >= 0 && c < 2 && rotated[r][c];
    };
    RasterJob job(true, 16, 64, 16);
    Image image;
    image.depth = 1;
    image.flags = IMAGE_ROTATE;
    image.rows = 2;
    image.width = 3;
    // Two pointers in braces cannot become bytes, so this takes the range constructor and copies
    // the eight bytes.
    image.pixels = {source, source + 8};
    RunImage(job, image, 20, 30);
    ExpectPlane(job, 20, 30, want, "rotated blit");

    // The tone path reads the same rotation: ink where the grey is 0.
    RasterJob toned(true, 16, 64, 16);
    image.depth = 8;
    // The same picture in greys, 0 where the bitmap has a 1. The last byte of each row is padding.
    image.pixels = {0, 255, 0, 0, 255, 0, 0, 0};
    RunImage(toned, image, 20, 30);
    ExpectPlane(toned, 20, 30, want, "rotated tones");
}

// Source column i ends at (i + 1) x 7 / 3 rounded down: 2, 4 and 7. Rows end at 2 and 5 in the
// same way. Pure black and white must come out the same under each selector tried.
TEST(ImageEightBit, ReplicatesColumnsAndRowsByTheIntegerRule) {
    // 3 columns to 7 repeat 2, 2, 3; 2 rows to 5 repeat 2, 3. Grey 0 is ink, 255 never.
    for (u16 select : {0, 1, 2}) {
        RasterJob job(true, 16, 64, 16);
        job->settings.halftoneSelect = select;
        Image image;
        image.rows = 2;
        image.width = 3;
        image.destRows = 5;
        image.destWidth = 7;
        image.pixels = {0, 255, 0, 0, 255, 0, 255, 0};
        RunImage(job, image, 7, 50);
        ExpectPlane(job, 7, 50, [](int r, int c) {
            if (r < 0 || r >= 5 || c < 0 || c >= 7) return false;
            const int column = c < 2 ? 0 : c < 4 ? 1 : 2;
            // The second source row is the inverse of the first, so the upper two lines have ink
            // outside the middle column and the lower three inside it.
            return (r < 2) == (column != 1);
        }, "3 x 2 to 7 x 5");
    }
}

// One grey pixel is stretched over a large area so that the screen itself becomes visible.
TEST(ImageEightBit, MidGreysFollowTheScreen) {
    RasterJob job(true, 16, 64, 16);
    job->settings.halftoneSelect = 0;
    Image image;
    image.rows = 1;
    image.width = 1;
    image.destRows = 40;
    image.destWidth = 100;
    image.pixels = {100, 0, 0, 0};
    RunImage(job, image, 3, 9);
    const ThresholdScreen s = SelectScreen(*job, PLANE_K);
    const u8 ink = u8(255 - ToneCurve(*job)[100]);
    ExpectPlane(job, 3, 9, [&](int r, int c) {
        if (r < 0 || r >= 40 || c < 0 || c >= 100 || c + 9 >= 128) return false;
        // The screen is anchored to the page, not the image: the corner at (3, 9) uses cell row 3,
        // column 9. As ink is 255 minus the corrected grey, the comparison marks a pixel when its
        // threshold is above that grey.
        return ink > 255 - s.cells[((r + 3) % s.width) * s.width + (c + 9) % s.width];
    }, "screened grey");
}

TEST(ImageEightBit, CombinesWithTheKBrushAtItsPhase) {
    // MERGECOPY in ink terms is P or S: white pixels show the brush.
    RasterJob job(true, 16, 128, 32);
    Image image;
    image.width = 40;
    image.destRows = 20;
    image.pixels.assign(40, 255);
    job.Run(Bytes().u8_(117).u8_(0xC0).u32_(DRVFB_COLOUR_GREY(0x80)).u8_(96).u16_(90).u8_(98).u16_(3)
                .raw(image.Command()).v);
    ExpectPlane(job, 90, 3, [](int r, int c) {
        return r >= 0 && r < 20 && c >= 0 && c < 40 && test::FixtureGreyPixel(127, (r + 90) % 96, (c + 3) % 96);
    }, "brush");
}

// If mirroring allowed for a palette that drawing does not expect, it would reverse bytes beyond
// the command and leave the pixels as they were.
TEST(ImageEightBit, MirrorsWithThePaletteSizeOfItsDepth) {
    // hasPalette set on an eight-bit image of a monochrome job: there is no
    // palette, for mirroring as for drawing; the intake holds exactly the command.
    RasterJob job(true, 16, 64, 16);
    Image image;
    image.hasPalette = 1;
    image.flags = IMAGE_MIRROR;
    image.rows = 2;
    image.width = 3;
    // The 9s are padding. Reversing four bytes in place of three would bring them into column 0 as
    // a dark pixel.
    image.pixels = {0, 255, 255, 9, 255, 0, 255, 9};
    RunImage(job, image, 0, 0);
    ExpectPlane(job, 0, 0, [](int r, int c) { return (r == 0 && c == 2) || (r == 1 && c == 1); }, "mirrored");
}

// Only the pixels of the image change places; padding and the bits before bitOffset stay. With
// offset 3 and width 6, bits 3 to 8 read 100000 and become 000001, so 0xF0 0x00 turns into 0xE0
// 0x80.
TEST(ImageMirror, RowsReverseWholePixels) {
    struct Case {
        u8 depth, bitOffset;
        u16 width;
        std::vector<u8> row, mirrored;
    };
    const Case cases[] = {
        {8, 0, 5, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 4, 3, 2, 1, 6, 7, 8}},
        {4, 0, 3, {0x12, 0x34, 0x56, 0x78}, {0x32, 0x14, 0x56, 0x78}},
        {1, 0, 10, {0xC0, 0x40, 0xFF, 0xFF}, {0x80, 0xC0, 0xFF, 0xFF}},
        {1, 3, 6, {0xF0, 0x00, 0x00, 0x00}, {0xE0, 0x80, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<u8> rows = c.row;
        // A second copy of the row checks that the step from row to row is right.
        rows.insert(rows.end(), c.row.begin(), c.row.end());
        MirrorImageRows(rows.data(), c.depth, 2, c.width, u32(c.row.size()), c.bitOffset);
        std::vector<u8> want = c.mirrored;
        want.insert(want.end(), c.mirrored.begin(), c.mirrored.end());
        EXPECT_EQ(rows, want) << int(c.depth) << "/" << int(c.bitOffset);
    }
}

TEST(ImageStream, WhatFollowsEachKindOfImage) {
    // A box after the image shows whether the pass went on, and ink
    // elsewhere whether the image drew.
    struct Case {
        const char* what;
        bool monochrome;
        Image image;
        bool boxDrawn;
    };
    Image fourBit;
    fourBit.depth = 4;
    fourBit.rows = 2;
    fourBit.width = 9;
    // Sixteen entries of four bytes, sent although hasPalette is 0. In a colour job the palette
    // has to be skipped all the same, or the box after it would be read from the wrong place.
    fourBit.palette.assign(64, 0);
    fourBit.pixels.assign(16, 0);
    Image eightBit;
    eightBit.rows = 2;
    // Five pixels are padded to eight bytes, so two rows take 16, after a palette of 256 x 4 =
    // 1024.
    eightBit.width = 5;
    eightBit.palette.assign(1024, 0);
    eightBit.pixels.assign(16, 0);
    // For 24 bits the command is the bare header. The next command is read straight after it,
    // while depth 2 ends the pass before the box.
    Image deep = eightBit;
    deep.depth = 24;
    deep.palette.clear();
    deep.pixels.clear();
    Image bad = deep;
    bad.depth = 2;
    const Case cases[] = {
        {"4-bit in a colour job", false, fourBit, true},
        {"8-bit in a colour job", false, eightBit, true},
        {"24-bit", true, deep, true},
        {"24-bit, colour", false, deep, true},
        {"depth 2", true, bad, false},
    };
    const std::vector<u8> box = Bytes().u8_(115).u8_(0xF0).u8_(96).u16_(40).u8_(84).u16_(2).u16_(8).v;
    for (const Case& c : cases) {
        RasterJob job(c.monochrome, 16, 64, 16);
        // Picks the 24-bit cases by the first character of their label.
        if (c.what[0] == '2') {
            EXPECT_EQ(c.image.Command().size(), 13u);
        }
        RunImage(job, c.image, 4, 0, box);
        // Exactly 16 pixels, the box of 2 rows by 8, also means that the image itself left no ink
        // on the black plane.
        EXPECT_EQ(job.InkCount(PLANE_K), c.boxDrawn ? 16u : 0u) << c.what;
        if (c.boxDrawn) {
            EXPECT_TRUE(job.Pixel(0, 41, 7)) << c.what;
        }
    }
}

TEST(ImageClipping, StaysWithinThePage) {
    struct Case {
        const char* what;
        Image image;
        u16 y, x;
        u32 ink;
    };
    Image wide;
    wide.width = 16;
    wide.pixels.assign(16, 0);
    Image wideBits;
    wideBits.depth = 1;
    wideBits.width = 16;
    wideBits.pixels = {0xFF, 0xFF, 0, 0};
    Image tall;
    tall.destRows = 100;
    tall.destWidth = 3;
    tall.pixels = {0, 0, 0, 0};
    Image huge = tall;
    huge.destRows = 65535;
    huge.destWidth = 65535;
    Image farRight = huge;
    // bitOffset moves the image to the right, and 200 already lies past the last column.
    farRight.bitOffset = 200;
    const Case cases[] = {
        {"8-bit at the right edge", wide, 5, 120, 8},
        {"1-bit at the right edge", wideBits, 5, 120, 8},
        {"below the bottom", tall, 62, 0, 6},
        {"largest scale", huge, 60, 0, 4 * 128},
        {"beyond the right edge", farRight, 3, 0, 0},
        {"below the page", tall, 65, 0, 0},
    };
    for (const Case& c : cases) {
        RasterJob job(true, 16, 64, 16);
        RunImage(job, c.image, c.y, c.x);
        EXPECT_EQ(job.InkCount(0), c.ink) << c.what;
        // Ink running past the right edge would land in column 0 of the next line. Images drawn
        // from column 0 are left out, since they may have ink there rightly.
        if (c.x > 0) {
            EXPECT_FALSE(job.Pixel(0, u32(c.y) + 1, 0)) << c.what;  // nothing ran into the next line
        }
    }
}

// 300 x 1000 is 300000, too much for 16 bits. The repeats of the 300 columns must still total
// 1000, ending at column 1009 of a page 1024 pixels wide.
TEST(ImageScaling, SizesBeyondSixteenBitProducts) {
    // 300 columns to 1000: the products pass 65535 and the counts still add up.
    RasterJob job(true, 128, 16, 16);
    Image image;
    image.width = 300;
    image.destWidth = 1000;
    image.pixels.assign(300, 0);
    RunImage(job, image, 2, 10);
    EXPECT_EQ(job.InkCount(0), 1000u);
    EXPECT_TRUE(job.Pixel(0, 2, 10) && job.Pixel(0, 2, 1009) && !job.Pixel(0, 2, 1010));
}

TEST(ImageColour, TonedOneBitImagesDrawOnBlackOnly) {
    RasterJob job(false, 16, 64, 16);
    // The brush gives the other planes something to draw with, so their staying empty is down to
    // the image path.
    SetBrush(*job, DRVFB_COLOUR_RGB(10, 200, 30));
    Image image;
    image.depth = 1;
    image.hasPalette = 1;
    image.rows = 2;
    image.width = 8;
    image.destRows = 4;
    image.palette = BLACK_BLACK;
    image.pixels = PIXELS_2X8;
    RunImage(job, image, 1, 1);
    // Two rows of eight stretched to four rows, each pixel black through the palette whatever its
    // bit: 4 x 8 = 32.
    EXPECT_EQ(job.InkCount(PLANE_K), 32u);
    for (u32 p = 1; p < 4; ++p) EXPECT_EQ(job.InkCount(p), 0u);
}

}  // namespace
}  // namespace drvfb
