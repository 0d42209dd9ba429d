// Whole jobs through the library: what reaches the printer, read back with
// the inspector, is the page that went in, bit for bit; and a real PDF
// rendered by Ghostscript prints as Ghostscript's own raster of it (grey
// within the halftone).
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drvfb_host.h"
#include "inspect.h"
#include "raster_input.h"
#include "test_dir.h"

namespace drvfb::host {
namespace {

struct Pnm {
    char type = 0;
    uint32_t width = 0, height = 0;
    std::string data;
};

// Reads a binary PBM or PGM file (comments allowed in the header).
bool ReadPnm(const std::string& path, Pnm& out) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string d = s.str();
    size_t at = 2;
    std::vector<uint32_t> numbers;
    if (d.size() < 2 || d[0] != 'P') return false;
    out.type = d[1];
    const size_t needed = out.type == '4' ? 2 : 3;
    while (numbers.size() < needed && at < d.size()) {
        while (at < d.size() && isspace(static_cast<unsigned char>(d[at]))) ++at;
        if (at < d.size() && d[at] == '#') {
            while (at < d.size() && d[at] != '\n') ++at;
            continue;
        }
        uint32_t v = 0;
        while (at < d.size() && isdigit(static_cast<unsigned char>(d[at]))) v = v * 10 + uint32_t(d[at++] - '0');
        numbers.push_back(v);
    }
    if (numbers.size() != needed) return false;
    out.width = numbers[0];
    out.height = numbers[1];
    out.data = d.substr(at + 1);
    return true;
}

bool Ink(const Pnm& bits, uint32_t y, uint32_t x) {
    const size_t stride = (bits.width + 7) / 8;
    return (static_cast<unsigned char>(bits.data[y * stride + x / 8]) >> (7 - x % 8)) & 1;
}

TEST(HostJob, OneBitPagesReachThePrinterBitForBit) {
    const std::string dir = tool::TestDirectory();
    JobOptions options;  // A4, 600 dpi, monochrome
    const PageLayout layout = LayoutOf(options);
    ASSERT_EQ(layout.width, 4760u);
    ASSERT_EQ(layout.lines, 6814u);
    // Text-like marks: short dashes of varying length at pseudo-random
    // places, runs of blank lines both shorter and longer than a move step,
    // marks in the first and last columns and on the last line that can be
    // drawn.
    std::vector<std::vector<uint8_t>> page(layout.lines, std::vector<uint8_t>(layout.bytesPerLine));
    auto mark = [&](uint32_t y, uint32_t x) { page[y][x / 8] |= uint8_t(0x80 >> (x % 8)); };
    uint32_t seed = 7;
    for (uint32_t y = 40; y < layout.lines - 1; ++y) {
        if (y % 400 > 250) continue;  // a blank gap of 149 lines in every 400
        if (y % 400 > 100 && y % 400 < 110) continue;
        for (int i = 0; i < 12; ++i) {
            seed = seed * 1103515245 + 12345;
            const uint32_t x = (seed >> 8) % layout.width, n = (seed >> 3) % 40;
            for (uint32_t k = 0; k < n && x + k < layout.width; ++k) mark(y, x + k);
        }
    }
    for (uint32_t y = 0; y < 5; ++y) mark(y, 0), mark(y, layout.width - 1);
    for (uint32_t x = 0; x < layout.width; x += 3) mark(layout.lines - 2, x);

    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter((dir + "out.prn").c_str());
    ASSERT_NE(printer, nullptr);
    HostJob job;
    ASSERT_TRUE(StartHostJob(job, options, printer, "test")) << job.error;
    ASSERT_TRUE(StartHostPage(job)) << job.error;
    for (uint32_t y = 0; y < layout.lines; ++y) ASSERT_TRUE(PutOneBitRow(job.encoder, y, page[y].data()));
    ASSERT_TRUE(EndHostPage(job)) << job.error;
    ASSERT_TRUE(EndHostJob(job)) << job.error;
    DrvFBHostDestroyPrinter(printer);
    EXPECT_GT(job.sink.chunksSent, 1u);

    tool::InspectOptions inspect;
    inspect.pbmDirectory = dir;
    const tool::InspectReport report = tool::InspectFile(dir + "out.prn", inspect);
    ASSERT_TRUE(report.violations.empty()) << report.violations[0].message;
    ASSERT_EQ(report.jobs.size(), 1u);
    ASSERT_EQ(report.jobs[0].pages.size(), 1u);
    Pnm printed;
    ASSERT_TRUE(ReadPnm(dir + "out-page-1-K.pbm", printed));
    ASSERT_GE(printed.width, layout.width);
    ASSERT_EQ(printed.height, layout.lines);
    size_t differences = 0;
    for (uint32_t y = 0; y < layout.lines; ++y)
        for (uint32_t x = 0; x < printed.width; ++x) {
            const bool expected = x < layout.width && (page[y][x / 8] >> (7 - x % 8)) & 1;
            differences += expected != Ink(printed, y, x);
        }
    EXPECT_EQ(differences, 0u);
}

// Colour rows become scan lines whose bytes land on the planes they name:
// pure red is full magenta and yellow, pure cyan full cyan, and neither
// touches black.
TEST(HostJob, ColourRowsInkTheirPlanes) {
    const std::string dir = tool::TestDirectory();
    JobOptions options;
    options.monochrome = false;
    const PageLayout layout = LayoutOf(options);
    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter((dir + "out.prn").c_str());
    HostJob job;
    ASSERT_TRUE(StartHostJob(job, options, printer, "colour")) << job.error;
    ASSERT_TRUE(StartHostPage(job)) << job.error;
    std::vector<uint8_t> row(size_t(layout.width) * 3, 0xFF);
    for (uint32_t x = 100; x < 400; ++x) row[x * 3 + 1] = row[x * 3 + 2] = 0;  // red
    for (uint32_t x = 600; x < 900; ++x) row[x * 3] = 0;                        // cyan
    for (uint32_t y = 200; y < 400; ++y) ASSERT_TRUE(PutRgbRow(job.encoder, y, row.data()));
    ASSERT_TRUE(EndHostPage(job)) << job.error;
    ASSERT_TRUE(EndHostJob(job)) << job.error;
    DrvFBHostDestroyPrinter(printer);
    EXPECT_GT(job.encoder.stats.scanLines, 500u);
    tool::InspectOptions inspect;
    inspect.pbmDirectory = dir;
    ASSERT_TRUE(tool::InspectFile(dir + "out.prn", inspect).violations.empty());
    auto count = [&](const char* plane, uint32_t left, uint32_t right) {
        Pnm bits;
        EXPECT_TRUE(ReadPnm(dir + "out-page-1-" + plane + ".pbm", bits)) << plane;
        size_t n = 0;
        for (uint32_t y = 0; y < bits.height; ++y)
            for (uint32_t x = left; x < right && x < bits.width; ++x) n += Ink(bits, y, x);
        return n;
    };
    const size_t area = 200 * 300;
    EXPECT_EQ(count("M", 100, 400), area);
    EXPECT_EQ(count("Y", 100, 400), area);
    EXPECT_EQ(count("C", 100, 400), 0u);
    EXPECT_EQ(count("C", 600, 900), area);
    EXPECT_EQ(count("M", 600, 900), 0u);
    EXPECT_EQ(count("K", 0, layout.width), 0u);
}

// One-bit CUPS raster a few pixels wider and taller than the printable area
// (so its centre crop starts inside a byte), in both polarities: the printed
// page is the raster's centre, bit for bit.
class OneBitRaster : public ::testing::TestWithParam<cups_cspace_t> {};

TEST_P(OneBitRaster, PrintsItsCentreBitForBit) {
    const std::string dir = tool::TestDirectory();
    JobOptions options;  // A4, 600 dpi
    const PageLayout layout = LayoutOf(options);
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 600;
    h.cupsWidth = layout.width + 7;  // crop 3 pixels left, 4 right
    h.cupsHeight = layout.lines + 6;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 1;
    h.cupsBytesPerLine = (h.cupsWidth + 7) / 8;
    h.cupsColorSpace = GetParam();
    h.cupsNumColors = 1;
    const bool whiteIsOne = GetParam() == CUPS_CSPACE_W;
    std::vector<std::vector<uint8_t>> ink(h.cupsHeight, std::vector<uint8_t>(h.cupsBytesPerLine));
    uint32_t seed = 11;
    for (uint32_t y = 0; y < h.cupsHeight; ++y)
        for (uint32_t i = 0; i < h.cupsBytesPerLine && y % 97 < 60; ++i) {
            seed = seed * 1103515245 + 12345;
            ink[y][i] = (seed >> 16) % 5 == 0 ? uint8_t(seed >> 8) : 0;
        }
    {
        const int fd = open((dir + "page.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
        ASSERT_TRUE(cupsRasterWriteHeader2(r, &h));
        std::vector<uint8_t> row(h.cupsBytesPerLine);
        for (uint32_t y = 0; y < h.cupsHeight; ++y) {
            for (uint32_t i = 0; i < row.size(); ++i) row[i] = whiteIsOne ? uint8_t(~ink[y][i]) : ink[y][i];
            cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
        }
        cupsRasterClose(r);
        close(fd);
    }
    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter((dir + "out.prn").c_str());
    HostJob job;
    ASSERT_TRUE(StartHostJob(job, options, printer, "raster")) << job.error;
    RasterReader reader;
    ASSERT_TRUE(OpenRaster(reader, dir + "page.ras", RenderOptions{})) << reader.error;
    ASSERT_TRUE(NextRasterPage(reader)) << reader.error;
    ASSERT_TRUE(PrintRasterPage(job, reader, nullptr)) << job.error;
    EXPECT_FALSE(NextRasterPage(reader));
    EXPECT_TRUE(reader.error.empty()) << reader.error;
    CloseRaster(reader);
    ASSERT_TRUE(EndHostJob(job)) << job.error;
    DrvFBHostDestroyPrinter(printer);

    tool::InspectOptions inspect;
    inspect.pbmDirectory = dir;
    ASSERT_TRUE(tool::InspectFile(dir + "out.prn", inspect).violations.empty());
    Pnm printed;
    ASSERT_TRUE(ReadPnm(dir + "out-page-1-K.pbm", printed));
    size_t differences = 0, inked = 0;
    for (uint32_t y = 0; y + 1 < layout.lines; ++y)
        for (uint32_t x = 0; x < printed.width; ++x) {
            const uint32_t sx = x + 3, sy = y + 3;
            const bool expected = x < layout.width && (ink[sy][sx / 8] >> (7 - sx % 8)) & 1;
            inked += expected;
            differences += expected != Ink(printed, y, x);
        }
    EXPECT_GT(inked, 1000000u);
    EXPECT_EQ(differences, 0u);
}

INSTANTIATE_TEST_SUITE_P(Polarities, OneBitRaster, ::testing::Values(CUPS_CSPACE_K, CUPS_CSPACE_W),
                         [](const auto& info) { return info.param == CUPS_CSPACE_K ? "Black" : "White"; });

// The bzip2 manual of bzip2-doc: a real PDF that ships with Debian.
const char* const MANUAL = "/usr/share/doc/bzip2/manual.pdf.gz";

bool HaveGhostscriptAndManual() {
    return std::system("command -v gs > /dev/null 2>&1") == 0 && std::ifstream(MANUAL).good();
}

TEST(HostJob, PdfPagesPrintAsGhostscriptRastersThem) {
    if (!HaveGhostscriptAndManual()) GTEST_SKIP() << "needs gs and bzip2-doc (scripts/ensure-deps installs them)";
    const std::string dir = tool::TestDirectory();
    ASSERT_EQ(std::system(("gzip -dc " + std::string(MANUAL) + " > " + dir + "manual.pdf").c_str()), 0);
    JobOptions options;
    options.paperKind = 1;  // Letter, the manual's own size
    const PageLayout layout = LayoutOf(options);
    RenderOptions render;
    render.widthPoints = 612;
    render.heightPoints = 792;
    render.firstPage = 5;
    render.lastPage = 7;  // 5 and 6 are black and white, 7 has grey

    DrvFBPrinter* printer = DrvFBHostCreateFilePrinter((dir + "manual.prn").c_str());
    HostJob job;
    ASSERT_TRUE(StartHostJob(job, options, printer, "manual.pdf")) << job.error;
    RasterReader reader;
    ASSERT_TRUE(OpenRaster(reader, dir + "manual.pdf", render)) << reader.error;
    uint32_t pages = 0;
    while (NextRasterPage(reader)) {
        ASSERT_TRUE(PrintRasterPage(job, reader, nullptr)) << job.error;
        ++pages;
    }
    EXPECT_TRUE(reader.error.empty()) << reader.error;
    EXPECT_TRUE(CloseRaster(reader)) << reader.error;
    ASSERT_TRUE(EndHostJob(job)) << job.error;
    DrvFBHostDestroyPrinter(printer);
    ASSERT_EQ(pages, 3u);

    // Ghostscript's raster of the same pages, rendered again the same way.
    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r600 -dDEVICEWIDTHPOINTS=612 "
                           "-dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dFitPage -dFirstPage=5 -dLastPage=7 -sOutputFile=" +
                           dir + "gs-%d.pgm " + dir + "manual.pdf";
    ASSERT_EQ(std::system(gs.c_str()), 0);
    tool::InspectOptions inspect;
    inspect.pbmDirectory = dir;
    const tool::InspectReport report = tool::InspectFile(dir + "manual.prn", inspect);
    ASSERT_TRUE(report.violations.empty()) << report.violations[0].message;
    for (uint32_t p = 1; p <= pages; ++p) {
        Pnm grey, printed;
        ASSERT_TRUE(ReadPnm(dir + "gs-" + std::to_string(p) + ".pgm", grey));
        ASSERT_TRUE(ReadPnm(dir + "manual-page-" + std::to_string(p) + "-K.pbm", printed));
        const uint32_t cropX = (grey.width - layout.width) / 2, cropY = (grey.height - layout.lines) / 2;
        size_t inked = 0, differences = 0, greyPixels = 0, greyInked = 0;
        // The last line cannot be drawn by the library (shapes reaching it
        // are dropped).
        for (uint32_t y = 0; y + 1 < layout.lines; ++y)
            for (uint32_t x = 0; x < layout.width; ++x) {
                const unsigned char v = static_cast<unsigned char>(grey.data[size_t(y + cropY) * grey.width + x + cropX]);
                if (v != 0 && v != 255) {
                    ++greyPixels;
                    greyInked += Ink(printed, y, x);
                    continue;
                }
                inked += v == 0;
                differences += (v == 0) != Ink(printed, y, x);
            }
        // Black and white pixels bit for bit, on every page; grey ones
        // halftoned: some of them inked, not all.
        EXPECT_GT(inked, 100000u) << "page " << p;
        EXPECT_EQ(differences, 0u) << "page " << p;
        EXPECT_EQ(greyPixels != 0, p == 3) << "page " << p;
        if (greyPixels != 0) {
            EXPECT_GT(greyInked, greyPixels / 20) << "page " << p;
            EXPECT_LT(greyInked, greyPixels - greyPixels / 20) << "page " << p;
        }
    }
}

}  // namespace
}  // namespace drvfb::host
