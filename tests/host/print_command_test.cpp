// drvfb print as a user runs it: images and rasters in, a checked printer
// stream and page images out; options the library does not build refused.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_dir.h"

namespace {

// Runs the built tool through the shell and judges it from outside, by exit status, messages and
// the files it leaves. Each test writes its inputs into a test directory and calls Drvfb, which
// returns both output streams as text. Sheets are counted by a second run with inspect, and
// placement on the sheet is measured by ReadGreyPng and InkOf on the preview images. A status of
// -1 means that the shell did not exit normally.
struct CommandRun {
    int status = -1;
    std::string out, err;
};

// The shell splits arguments at spaces, and dir is joined to file names without a separator, so it
// must end in a slash. Each run overwrites the two text files, but earlier results keep their own
// copies.
CommandRun Drvfb(const std::string& dir, const std::string& arguments) {
    const std::string command =
        std::string(DRV_TOOL_PATH) + " " + arguments + " > " + dir + "stdout.txt 2> " + dir + "stderr.txt";
    const int raw = std::system(command.c_str());
    CommandRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::stringstream o, e;
    // Inserting an empty file adds no characters and sets the stream's fail bit; str() still
    // returns the empty text.
    o << std::ifstream(dir + "stdout.txt").rdbuf();
    e << std::ifstream(dir + "stderr.txt").rdbuf();
    run.out = o.str();
    run.err = e.str();
    return run;
}

// An RGB PNG with an alpha channel: a black square on transparent ground.
void WritePng(const std::string& path, uint32_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // libpng wants the header fields before png_write_info, then the rows from top to bottom, then
    // png_write_end.
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size * 4);
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            // The square is the middle half in both directions: for size 600, columns and rows 150
            // to 449.
            const bool square = x >= size / 4 && x < 3 * size / 4 && y >= size / 4 && y < 3 * size / 4;
            uint8_t* p = &row[x * 4];
            // The ground has a visible grey under its zero alpha, so a reader that dropped the
            // alpha channel would print it as ink.
            p[0] = p[1] = p[2] = square ? 0 : 200;
            p[3] = square ? 255 : 0;  // the grey ground is transparent: white paper
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(PrintCommand, PrintsImagesIntoOneJobWithAProgressLinePerPageAndAPreview) {
    const std::string dir = drvfb::tool::TestDirectory();
    WritePng(dir + "square.png", 600);
    {
        // The stream lives in its own block so that the file is flushed and closed before the tool
        // opens it.
        std::ofstream pbm(dir + "bars.pbm", std::ios::binary);
        pbm << "P4\n16 4\n";
        // 16 columns make 2 bytes per row, 8 for the 4 rows. The length is given because the data
        // holds zero bytes, at which a plain string literal would end.
        pbm << std::string("\xFF\x00\x00\xFF\xFF\x00\x00\xFF", 8);
    }
    const CommandRun run = Drvfb(dir, "print " + dir + "square.png " + dir + "bars.pbm --media letter --copies 2 -o " + dir +
                                   "out.prn --preview " + dir + "pages");
    ASSERT_EQ(run.status, 0) << run.err;
    // The first number counts pages through the whole job, the one in brackets within its file;
    // bars.pbm is page 2 of the job but page 1 of itself.
    EXPECT_NE(run.err.find("page 1 (square.png page 1, 600 x 600)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("page 2 (bars.pbm page 1, 16 x 4)"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("wrote " + dir + "out.prn (2 pages)"), std::string::npos) << run.out;
    // Preview names are built from the output file's name and the page number, not from the
    // inputs.
    EXPECT_TRUE(std::filesystem::exists(dir + "pages/out-page-1.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "pages/out-page-2.png"));
    const CommandRun inspect = Drvfb(dir, "inspect " + dir + "out.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    EXPECT_NE(inspect.out.find("2 copies, LETTER"), std::string::npos) << inspect.out;
}

TEST(PrintCommand, RefusesWhatTheLibraryDoesNotBuildYetAndBadValues) {
    const std::string dir = drvfb::tool::TestDirectory();
    for (const char* options : {"--number-up 3", "--borders", "--booklet --number-up 4", "--page-order backwards",
                                "--poster 7", "--overlap 5", "--media tabloid", "--resolution 1200", "--media custom:10x10mm",
                                "--copies 0", "--density extreme"}) {
        // The test creates no x.pdf. Status 2, where a missing input gives 1, shows that the
        // options are judged before the input is opened.
        const CommandRun run = Drvfb(dir, std::string("print x.pdf -o ") + dir + "out.prn " + options);
        EXPECT_EQ(run.status, 2) << options;
        EXPECT_NE(run.err.find("drvfb print: "), std::string::npos) << options;
        // A refused command must leave no output file behind.
        EXPECT_FALSE(std::filesystem::exists(dir + "out.prn")) << options;
    }
    const CommandRun refused = Drvfb(dir, "print x.pdf -o " + dir + "out.prn --booklet --manual-duplex");
    EXPECT_NE(refused.err.find("--booklet goes alone"), std::string::npos) << refused.err;
}

// A page image as grey values, 0 black.
struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Returns a Grey of size 0 when the file cannot be read, so callers check the height before
// measuring.
Grey ReadGreyPng(const std::string& path) {
    Grey g;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return g;
    // The format is set between the two read calls: libpng then converts to one grey byte per
    // pixel, and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_GRAY;
    g.pixels.resize(PNG_IMAGE_SIZE(image));
    // Returns a fresh Grey on failure, since g already holds a buffer of the full size.
    if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) return Grey{};
    g.width = image.width;
    g.height = image.height;
    return g;
}

// Where a half of a sheet has ink: its inked lines and whether all of it lies
// in the right half of the width.
struct HalfInk {
    uint32_t lines = 0;
    bool rightSide = true;
};

// Looks at lines top up to but not including bottom. A region without ink gives 0 lines and leaves
// rightSide true, so rightSide says something only together with lines.
HalfInk InkOf(const Grey& g, uint32_t top, uint32_t bottom) {
    HalfInk ink;
    for (uint32_t y = top; y < bottom; ++y) {
        bool any = false;
        for (uint32_t x = 0; x < g.width; ++x)
            if (g.pixels[size_t(y) * g.width + x] < 128) {
                any = true;
                if (x < g.width / 2) ink.rightSide = false;
            }
        // A line counts once however many dark pixels it has.
        ink.lines += any;
    }
    return ink;
}

// Page n of the document has one bar along its top edge from the left,
// n x 100 points long. Turned a quarter clockwise onto a half of the sheet,
// the bar runs down the half's right side for a length that tells the page.
TEST(PrintCommand, TwoUpAndBookletsTurnEveryPageOntoItsHalfInReadingOrder) {
    const std::string dir = drvfb::tool::TestDirectory();
    // The roll brings the width to its place behind x and y, so page 2 runs "0 742 200 100
    // rectfill", a bar 200 points long whose top edge is the page's, 742 + 100 = 842. The
    // temporary stream closes at the end of the statement, before gs reads the file.
    std::ofstream(dir + "bars.ps") << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                                      "1 1 4 { 100 mul 0 742 3 -1 roll 100 rectfill showpage } for\n";
    ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + dir + "bars.pdf " +
                           dir + "bars.ps")
                              .c_str()),
              0);
    struct Case {
        const char* options;
        std::vector<const char*> images;
        std::vector<uint32_t> pages;  // top half, bottom half of each image
    };
    const Case cases[] = {
        {"--number-up 2", {"out-page-1.png", "out-page-2.png"}, {1, 2, 3, 4}},
        // Folded, the front reads 4 | 1 and the back 2 | 3.
        {"--booklet", {"out-page-1.png", "out.2-page-1.png"}, {4, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Clears the previews of the case before, so an old out-page-1.png cannot stand in for one
        // that was not written.
        std::filesystem::remove_all(dir + "pages");
        const CommandRun run = Drvfb(dir, "print " + dir + "bars.pdf -q --resolution 300 " + c.options + " -o " + dir +
                                              "out.prn --preview " + dir + "pages");
        ASSERT_EQ(run.status, 0) << c.options << run.err;
        std::vector<HalfInk> halves;
        for (const char* name : c.images) {
            const Grey g = ReadGreyPng(dir + "pages/" + name);
            ASSERT_GT(g.height, 0u) << c.options << " " << name;
            // The top half goes in before the bottom half, in the order in which pages lists them.
            halves.push_back(InkOf(g, 0, g.height / 2));
            halves.push_back(InkOf(g, g.height / 2, g.height));
        }
        // The length of one 100-point step, taken from the first half. In the booklet that half
        // shows page 4, so its lines are divided by 4.
        const uint32_t unit = halves[0].lines / c.pages[0];
        for (size_t h = 0; h < halves.size(); ++h) {
            EXPECT_TRUE(halves[h].rightSide) << c.options << " half " << h;
            // Dividing by the unit gives the page number. Numbers lie 1 apart, so 0.1 allows for
            // rounding at the bar's ends without mixing up two pages.
            EXPECT_NEAR(double(halves[h].lines) / unit, c.pages[h], 0.1) << c.options << " half " << h;
        }
        // Only the booklet writes this second file; remove just returns false when there is none.
        std::filesystem::remove(dir + "out.2.prn");
    }
}

// A raster's pixels are printer pixels: two per sheet reduces them.
TEST(PrintCommand, TwoUpReducesARasterPage) {
    const std::string dir = drvfb::tool::TestDirectory();
    {
        // 300 dpi, 2320 x 3200: an inked band of 1000 columns along the top.
        std::ofstream pbm(dir + "top.pbm", std::ios::binary);
        pbm << "P4\n2320 3200\n";
        // 125 bytes are the 1000 inked columns and 165 more the 1320 blank ones, together 290
        // bytes or 2320 columns.
        const std::string inked = std::string(125, '\xFF') + std::string(165, '\0'), blank(290, '\0');
        for (int y = 0; y < 3200; ++y) pbm << (y < 100 ? inked : blank);
    }
    const CommandRun run =
        Drvfb(dir, "print " + dir + "top.pbm --resolution 300 --number-up 2 -q -o " + dir + "out.prn --preview " + dir + "pages");
    ASSERT_EQ(run.status, 0) << run.err;
    const Grey g = ReadGreyPng(dir + "pages/out-page-1.png");
    ASSERT_GT(g.height, 0u);
    const HalfInk top = InkOf(g, 0, g.height / 2);
    EXPECT_TRUE(top.rightSide);
    // A4 at 300 dpi (2380 x 3407) is reduced to 60 percent.
    EXPECT_NEAR(top.lines, 600, 1);
    // The input has one page, so the second place on the sheet stays white.
    EXPECT_EQ(InkOf(g, g.height / 2, g.height).lines, 0u);
}

TEST(PrintCommand, PostersPrintOneSheetPerTile) {
    const std::string dir = drvfb::tool::TestDirectory();
    {
        // Ink in every corner of a Letter sheet at 600 dpi: every tile gets some.
        std::ofstream pbm(dir + "corners.pbm", std::ios::binary);
        pbm << "P4\n5100 6600\n";
        // 5100 / 8 is cut to 637, and the added byte holds the last 4 pixels of the row.
        std::string row(5100 / 8 + 1, '\0');
        for (uint32_t y = 0; y < 6600; ++y) {
            // Two bands run across the full width, one near the top and one near the bottom, so
            // each quarter of the sheet has ink.
            const bool edge = y > 200 && y < 300;
            std::string line = row;
            if (edge || (y > 6300 && y < 6400)) line.assign(line.size(), '\xFF');
            pbm << line;
        }
    }
    const CommandRun run = Drvfb(dir, "print " + dir + "corners.pbm --media letter --poster 2 --overlap 3 -o " + dir +
                                          "poster.prn");
    ASSERT_EQ(run.status, 0) << run.err;
    const CommandRun inspect = Drvfb(dir, "inspect " + dir + "poster.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    size_t pages = 0;
    // Counts the lines inspect indents for a page. Stepping one character past each match keeps
    // find from returning the same one again.
    for (size_t at = 0; (at = inspect.out.find("    page ", at)) != std::string::npos; ++at) ++pages;
    // A poster of 2 is two tiles across and two down.
    EXPECT_EQ(pages, 4u) << inspect.out;
}

TEST(PrintCommand, NUpPutsFourPagesOnASheetWithBorders) {
    const std::string dir = drvfb::tool::TestDirectory();
    std::string files;
    for (int i = 1; i <= 5; ++i) {
        std::ofstream pbm(dir + "p" + std::to_string(i) + ".pbm", std::ios::binary);
        // 64 columns are 8 bytes, so 16 bytes fill both rows.
        pbm << "P4\n64 2\n" << std::string(16, '\xFF');
        files += dir + "p" + std::to_string(i) + ".pbm ";
    }
    const CommandRun run = Drvfb(dir, "print " + files + "--number-up 4 --borders -o " + dir + "nup.prn");
    ASSERT_EQ(run.status, 0) << run.err;
    // The tool reports the pages it read, not the sheets: 5 pages here, but 2 sheets below, since
    // the fifth page needs a second one.
    EXPECT_NE(run.out.find("(5 pages)"), std::string::npos) << run.out;
    const CommandRun inspect = Drvfb(dir, "inspect " + dir + "nup.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    size_t sheets = 0;
    for (size_t at = 0; (at = inspect.out.find("    page ", at)) != std::string::npos; ++at) ++sheets;
    EXPECT_EQ(sheets, 2u) << inspect.out;
}

TEST(PrintCommand, PageOrderAndManualDuplexGoThroughTheRecordedModes) {
    const std::string dir = drvfb::tool::TestDirectory();
    std::string files;
    for (int i = 1; i <= 3; ++i) {
        // Page i has i inked rows, so the sheets can be told apart.
        std::ofstream pbm(dir + "p" + std::to_string(i) + ".pbm", std::ios::binary);
        pbm << "P4\n64 " << i << "\n" << std::string(8 * i, '\xFF');
        files += dir + "p" + std::to_string(i) + ".pbm ";
    }
    CommandRun run = Drvfb(dir, "print " + files + "--page-order even -o " + dir + "even.prn");
    ASSERT_EQ(run.status, 0) << run.err;
    CommandRun inspect = Drvfb(dir, "inspect " + dir + "even.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    size_t sheets = 0;
    for (size_t at = 0; (at = inspect.out.find("    page ", at)) != std::string::npos; ++at) ++sheets;
    EXPECT_EQ(sheets, 1u) << inspect.out;  // only the second sheet

    run = Drvfb(dir, "print " + files + "--manual-duplex -o " + dir + "duplex.prn");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "duplex.2.prn")) << run.err;  // the backs
    // The fronts and the backs are separate files, and inspect takes both in one call so that
    // their pages are counted together.
    inspect = Drvfb(dir, "inspect " + dir + "duplex.prn " + dir + "duplex.2.prn");
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    sheets = 0;
    for (size_t at = 0; (at = inspect.out.find("    page ", at)) != std::string::npos; ++at) ++sheets;
    // A lower bound: the three inked sides must be there, while an extra blank back for page 3
    // would also pass.
    EXPECT_GE(sheets, 3u) << inspect.out;
}

TEST(PrintCommand, FailsClearlyOnFilesItCannotPrint) {
    const std::string dir = drvfb::tool::TestDirectory();
    std::ofstream(dir + "notes.txt") << "just text\n";
    CommandRun run = Drvfb(dir, "print " + dir + "notes.txt -o " + dir + "out.prn");
    // Status 1 is for input that cannot be printed; bad options give 2.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not a PDF, PostScript, PNG, PNM or CUPS raster file"), std::string::npos) << run.err;
    run = Drvfb(dir, "print " + dir + "missing.pdf -o " + dir + "out.prn");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

}  // namespace
