// The inspector against hand-built printer streams: a good one, and ones
// with deliberate faults, each reported at its byte offset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include <algorithm>
#include <sstream>

#include "inspect.h"
#include "job_run.h"
#include "page_image.h"
#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a printer stream piece by piece. The appending methods return the stream, so calls chain
// in stream order. Tests take Mark() just before adding a piece to learn the byte offset at which
// the inspector should report it.
struct Stream {
    Bytes bytes;
    size_t Mark() const { return bytes.size(); }
    Stream& Text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Stream& Line(const std::string& s) { return Text(s + "\r\n"); }
    Stream& Raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Stream& MonoJobHeader() {
        // The escape sequence has no line end here, so the first @PJL line follows it directly;
        // the one in Trailer does end with CR LF. The nine lines before ENTER LANGUAGE are the
        // nine settings that the minimal stream test counts.
        Text("\x1b%-12345X");
        Line("@PJL SET PAPERTYPE = OFF").Line("@PJL DEFAULT TIMEOUT = 0").Line("@PJL SET DENSITY = 3");
        Line("@PJL SET ECONOMODE = OFF").Line("@PJL DEFAULT POWERSAVE = OFF ").Line("@PJL SET RET = OFF");
        Line("@PJL SET JAMRECOVERY = OFF").Line("@PJL SET REPRINT = OFF").Line("@PJL SET ALTITUDE = LOW");
        return Line("@PJL ENTER LANGUAGE = SMART").Line("$PJL JOB START");
    }
    // The kind of job header matters beyond its text: it decides how bands without plane headers
    // are read, as PlanesOfATileWithoutPlaneHeaders shows.
    Stream& ColourJobHeader() {
        Text("\x1b%-12345X");
        Line("@PJL SET PAPERTYPE = NORMAL ON").Line("@PJL SET DENSITY = 1").Line("@PJL SET TONERSAVE = OFF");
        return Line("@PJL ENTER LANGUAGE = SMART").Line("$PJL JOB START");
    }
    // `paper` is everything after PAGE, tray word included. BITMAP START comes last, so a
    // monochrome page can go straight on with bands, while a colour page adds a plane header that
    // has a BITMAP START of its own.
    Stream& PageHeader(const std::string& paper) {
        return Line("$PJL RESOLUTION = 600").Line("$PJL COPIES = 1").Line("$PJL PAGE " + paper).Line(
            "$PJL BITMAP START");
    }
    // The length field is written as given, even if it disagrees with the payload, so that tests
    // can build broken records. Fields wider than a byte go high byte first, and the byte after
    // the method is zero.
    Stream& Band(uint32_t lengthField, uint16_t index, uint8_t method, uint16_t lines, uint16_t width,
                 const Bytes& payload) {
        const uint8_t h[12] = {uint8_t(lengthField >> 24), uint8_t(lengthField >> 16), uint8_t(lengthField >> 8),
                               uint8_t(lengthField), uint8_t(index >> 8), uint8_t(index), method, 0,
                               uint8_t(lines >> 8), uint8_t(lines), uint8_t(width >> 8), uint8_t(width)};
        bytes.insert(bytes.end(), h, h + 12);
        return Raw(payload);
    }
    // The correct length: the payload plus the 8 header bytes that follow the length field, so 384
    // payload bytes give 392.
    Stream& Band(uint16_t index, uint8_t method, uint16_t lines, uint16_t width, const Bytes& payload) {
        return Band(uint32_t(payload.size() + 8), index, method, lines, width, payload);
    }
    Stream& PageEnd() { return Line("$PJL PRINT 4"); }
    Stream& Trailer() {
        Line("$PJL EOJ").Line("$PJL SYNC").Line("$PJL RELEASE 0 2047").Line("$PJL GARBAGE");
        return Line("\x1b%-12345X");
    }
};

// Method 6: every one of `lines` lines of 620 bytes is one long run of `value`.
Bytes LongRunLines(int lines, uint8_t value, uint16_t runLength = 620) {
    Bytes p;
    // The length is stored counting down, so a longer run has a smaller code. For 620 bytes, 620 -
    // 2 = 0x26A, 0x3FFF - 0x26A = 0x3D95, and the code is 0xFD95. runLength must be from 2 to
    // 16385 to stay within the 14 bits.
    const uint16_t code = uint16_t(0xC000 + (0x3FFF - (runLength - 2)));
    // Three bytes per line, then zeros up to a multiple of 4: 128 lines give 384 bytes and need no
    // padding, 33 lines give 99 and get one zero.
    for (int i = 0; i < lines; ++i) {
        p.push_back(uint8_t(code >> 8));
        p.push_back(uint8_t(code));
        p.push_back(value);
    }
    while (p.size() % 4) p.push_back(0);
    return p;
}

InspectReport Inspect(const Stream& s, const InspectOptions& options = {}) {
    return InspectStream(s.bytes.data(), s.bytes.size(), "test.prn", options);
}

std::string Describe(const InspectReport& r) {
    std::string out;
    for (const Violation& v : r.violations) out += std::to_string(v.offset) + ": " + v.message + "\n";
    return out;
}

// Needs the offset and the text in the same violation, so a right message at a wrong place does
// not pass. The text may be any part of the message.
bool HasViolationAt(const InspectReport& r, uint64_t offset, const char* text) {
    for (const Violation& v : r.violations)
        if (v.offset == offset && v.message.find(text) != std::string::npos) return true;
    return false;
}

// A custom page of 4960 x 1000 pixels: 620 bytes per line, as in the band
// header 00 00 00 6C 00 03 06 00 00 80 13 60 (index 3, method 6, 128 lines).
constexpr const char* WIDE_PAPER = "CUSTOM 4960 1000 AUTO";

TEST(Inspector, AcceptsAGoodMinimalStream) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    s.Band(3, 6, 128, 4960, LongRunLines(128, 0x0F));
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    ASSERT_EQ(r.jobs.size(), 1u);
    const JobInfo& job = r.jobs[0];
    EXPECT_TRUE(job.trailer);
    EXPECT_EQ(job.language, "SMART");
    EXPECT_EQ(job.settings.size(), 9u);
    ASSERT_EQ(job.pages.size(), 1u);
    const PageInfo& page = job.pages[0];
    EXPECT_EQ(page.resolution, 600);
    EXPECT_EQ(page.paper, "CUSTOM");
    EXPECT_EQ(page.customWidth, 4960);
    EXPECT_EQ(page.customHeight, 1000);
    EXPECT_EQ(page.tray, "AUTO");
    ASSERT_EQ(page.planes.size(), 1u);
    EXPECT_EQ(page.planes[0].header, "") << "a monochrome job has no plane header";
    ASSERT_EQ(page.planes[0].bands.size(), 1u);
    const BandInfo& b = page.planes[0].bands[0];
    EXPECT_EQ(b.offset, bandAt);
    EXPECT_EQ(b.index, 3);
    EXPECT_EQ(b.method, 6);
    EXPECT_EQ(b.lines, 128);
    EXPECT_EQ(b.width, 4960);
    EXPECT_EQ(b.payload, 384u);
    EXPECT_TRUE(b.decoded);
    // The raw size counts the whole plane at the page's height, 620000 bytes, though a single band
    // of 128 lines was sent. The stream size counts that band's header and payload.
    EXPECT_EQ(page.rawBytes, 1000u * 620u);
    EXPECT_EQ(page.streamBytes, 12u + 384u);
}

TEST(Inspector, ReadsTheBandHeaderExampleAndFindsWhereItsPayloadEnds) {
    // 00 00 00 6C 00 03 06 00 00 80 13 60 announces 100 payload bytes; 33
    // whole lines of long runs take 99 of them, the last byte starts a code
    // that the payload cannot finish.
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    s.Raw({0x00, 0x00, 0x00, 0x6C, 0x00, 0x03, 0x06, 0x00, 0x00, 0x80, 0x13, 0x60});
    Bytes payload = LongRunLines(33, 0xFF);
    // Cuts off the zero that LongRunLines added as padding, so that the unfinished code takes its
    // place and the payload is still 100 bytes, a multiple of 4.
    payload.resize(99);
    payload.push_back(0xC0);
    s.Raw(payload).PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    ASSERT_EQ(r.jobs.size(), 1u);
    ASSERT_EQ(r.jobs[0].pages.size(), 1u);
    const BandInfo& b = r.jobs[0].pages[0].planes.at(0).bands.at(0);
    EXPECT_EQ(b.index, 3);
    EXPECT_EQ(b.method, 6);
    EXPECT_EQ(b.lines, 128);
    EXPECT_EQ(b.width, 4960);
    EXPECT_EQ(b.payload, 100u);
    EXPECT_FALSE(b.decoded);
    // The fault is placed where the code that cannot be finished starts: after the 12 header bytes
    // and the 99 bytes of the 33 good lines.
    EXPECT_TRUE(HasViolationAt(r, bandAt + 12 + 99, "method 6 payload")) << Describe(r);
    EXPECT_TRUE(r.jobs[0].trailer) << "framing goes on after a bad payload";
}

TEST(Inspector, ComposesPlanesOfAColourPageWithEveryMethod) {
    // A 64 x 8 page of two 4-line bands: K by byte runs, C by run vectors,
    // M by the block dictionary, Y empty.
    Stream s;
    s.ColourJobHeader().PageHeader("CUSTOM 64 8 FIRST");
    s.Line("$PJL COLOR CMYK K").Line("$PJL BITMAP START");
    // Line 0: 0xFF then 7 zero bytes; lines 1-3: zeros.
    s.Band(0, 6, 4, 64, {0x00, 0xFF, 0x7A, 0x00, 0x79, 0x00, 0x79, 0x00, 0x79, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK C").Line("$PJL BITMAP START");
    // Band 1, line 2 (page line 6): a run of 10 pixels from pixel 0... as a
    // medium word since it is 2 lines below the reference.
    s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK M").Line("$PJL BITMAP START");
    // Column 0 of all four lines 0xFF, the other columns zero.
    s.Band(0, 16, 4, 64,
           {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK Y").Line("$PJL BITMAP START");
    s.PageEnd().Trailer();

    InspectOptions options;
    options.pbmDirectory = TestDirectory();
    options.pngDirectory = TestDirectory();
    const InspectReport r = Inspect(s, options);
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(r.jobs.size(), 1u);
    const PageInfo& page = r.jobs[0].pages.at(0);
    ASSERT_EQ(page.planes.size(), 4u);
    // The Y plane has a header but no band. It still counts as a plane and gets a blank PBM, so
    // the images number five.
    EXPECT_EQ(page.planes[3].bands.size(), 0u);
    EXPECT_EQ(page.images.size(), 5u) << "a PNG and four PBMs";

    // Returns the pixel rows after the PBM header: 8 lines of 8 bytes, one bit per pixel with the
    // leftmost in the high bit. A file that is too short gives an empty string, which the size
    // assertions below then catch.
    const auto pbm = [&](char plane) {
        std::string content, why;
        EXPECT_TRUE(ReadWholeFile(JoinPath(options.pbmDirectory, std::string("test-page-1-") + plane + ".pbm"),
                                  content, why))
            << why;
        const std::string header = "P4\n64 8\n";
        EXPECT_EQ(content.substr(0, header.size()), header);
        return content.size() > header.size() ? content.substr(header.size()) : std::string();
    };
    const std::string k = pbm('K'), c = pbm('C'), m = pbm('M');
    ASSERT_EQ(k.size(), 64u);
    ASSERT_EQ(c.size(), 64u);
    ASSERT_EQ(m.size(), 64u);
    EXPECT_EQ(uint8_t(k[0]), 0xFF);
    EXPECT_EQ(std::count(k.begin(), k.end(), '\0'), 63);
    EXPECT_EQ(uint8_t(c[6 * 8]), 0xFF);
    EXPECT_EQ(uint8_t(c[6 * 8 + 1]), 0xC0);
    EXPECT_EQ(std::count(c.begin(), c.end(), '\0'), 62);
    for (int line = 0; line < 8; ++line) EXPECT_EQ(uint8_t(m[line * 8]), line < 4 ? 0xFF : 0x00) << line;
}

TEST(Inspector, DecodesTheThreeRunVectorForms) {
    struct Case {
        const char* what;
        Bytes payload;
        int line, firstByte, bytes;  // the run: its line, first byte index and whole bytes of 0xFF
    };
    // A 128 x 8-line band of 16 bytes per line.
    const Case cases[] = {
        {"short: 8 pixels at line 1, pixel 8", {0x48, 0x08, 0x00, 0x00}, 1, 1, 1},
        {"medium: 64 pixels from pixel 0", {0x80, 0x00, 0x80, 0x40, 0x00, 0x00, 0x00, 0x00}, 0, 0, 8},
        {"long: 16 pixels 4 lines down, pixel 16",
         // D = 16 + 4 * 128 = 528 = 0x210
         {0xC0, 0x00, 0x02, 0x10, 0xC0, 0x10, 0x00, 0x00}, 4, 2, 2},
    };
    for (const Case& c : cases) {
        Stream s;
        s.MonoJobHeader().PageHeader("CUSTOM 128 8 AUTO");
        s.Band(0, 4, 8, 128, c.payload).PageEnd().Trailer();
        InspectOptions options;
        options.pbmDirectory = TestDirectory();
        const InspectReport r = Inspect(s, options);
        EXPECT_TRUE(r.violations.empty()) << c.what << "\n" << Describe(r);
        std::string content, why;
        ASSERT_TRUE(ReadWholeFile(JoinPath(options.pbmDirectory, "test-page-1-K.pbm"), content, why)) << why;
        const std::string bits = content.substr(std::string("P4\n128 8\n").size());
        ASSERT_EQ(bits.size(), 128u);
        for (int i = 0; i < 128; ++i) {
            const bool inRun = i / 16 == c.line && i % 16 >= c.firstByte && i % 16 < c.firstByte + c.bytes;
            EXPECT_EQ(uint8_t(bits[i]), inRun ? 0xFF : 0x00) << c.what << " byte " << i;
        }
    }
}

// Inks as toner looks on paper: overprints of two colour toners are the
// red, green and blue they make, not the products of the ink values (cyan
// times magenta would be navy, 0 0 131).
TEST(Inspector, InksShowAsTonerOnPaper) {
    struct Case {
        // A mask with one bit per plane: 1 for K, 2 for C, 4 for M and 8 for Y. In the cases
        // below, a mask with the K bit gives the black toner colour whatever else is set.
        unsigned inks;
        InkColour colour;
    };
    const Case cases[] = {
        {0, {255, 255, 255}},      {1, TONER_K},          {2, {0, 174, 239}},   {4, {236, 0, 140}},
        {8, {255, 241, 0}},        {2 | 4, {46, 49, 146}}, {2 | 8, {0, 166, 81}}, {4 | 8, {237, 28, 36}},
        {2 | 4 | 8, TONER_CMY},    {1 | 2 | 4 | 8, TONER_K}, {1 | 4, TONER_K},
    };
    for (const Case& c : cases) {
        const InkColour got = ComposeInks(c.inks);
        EXPECT_EQ(got.r, c.colour.r) << c.inks;
        EXPECT_EQ(got.g, c.colour.g) << c.inks;
        EXPECT_EQ(got.b, c.colour.b) << c.inks;
    }
    const InkColour blue = ComposeInks(2 | 4);
    EXPECT_GT(blue.b, 2 * blue.r);
    // The expected blue has 46 + 49 = 95 here. The navy of multiplied inks, 0 0 131, would pass
    // the check above but fail this one.
    EXPECT_GT(blue.r + blue.g, 60) << "a blue, not navy";
}

// A PNG file read back as RGB pixels.
struct PngPixels {
    // Stays false until the pixels have been read in full. Tests assert it before using At, which
    // does no range check of its own.
    bool ok = false;
    uint32_t width = 0, height = 0;
    int colourType = -1, bitDepth = 0;
    std::vector<uint8_t> rgb;
    InkColour At(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

PngPixels ReadPng(const std::string& path) {
    PngPixels out;
    std::string bytes, why;
    // Bit depth and colour type are taken from the file's bytes, since the conversion to RGB below
    // would hide a palette. They sit at offsets 24 and 25, after the 8-byte signature, the 8 bytes
    // of chunk length and type, and the 4-byte width and height; hence the minimum of 26 bytes.
    if (!ReadWholeFile(path, bytes, why) || bytes.size() < 26) return out;
    out.bitDepth = uint8_t(bytes[24]);
    out.colourType = uint8_t(bytes[25]);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    // Set after the header has been read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return out;
}

bool Same(InkColour a, InkColour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(Inspector, WritesPalettedPngsOfTheInks) {
    // The 64 x 8 colour page of the test above, and a black-only page.
    Stream s;
    s.ColourJobHeader().PageHeader("CUSTOM 64 8 FIRST");
    s.Line("$PJL COLOR CMYK K").Line("$PJL BITMAP START");
    s.Band(0, 6, 4, 64, {0x00, 0xFF, 0x7A, 0x00, 0x79, 0x00, 0x79, 0x00, 0x79, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK C").Line("$PJL BITMAP START");
    s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK M").Line("$PJL BITMAP START");
    s.Band(0, 16, 4, 64,
           {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00});
    s.Line("$PJL COLOR CMYK Y").Line("$PJL BITMAP START");
    s.PageEnd();
    // A black-only page.
    s.PageHeader("CUSTOM 64 8 FIRST").Line("$PJL COLOR MONO K").Line("$PJL BITMAP START");
    s.Band(0, 6, 4, 64, {0x00, 0xFF, 0x7A, 0x00, 0x79, 0x00, 0x79, 0x00, 0x79, 0x00, 0x00, 0x00});
    s.PageEnd().Trailer();
    InspectOptions options;
    options.pngDirectory = TestDirectory();
    options.pbmDirectory = TestDirectory();
    const InspectReport r = Inspect(s, options);
    ASSERT_TRUE(r.violations.empty()) << Describe(r);

    const PngPixels colour = ReadPng(JoinPath(options.pngDirectory, "test-page-1.png"));
    ASSERT_TRUE(colour.ok);
    EXPECT_EQ(colour.colourType, PNG_COLOR_TYPE_PALETTE);
    // Four inks make 16 combinations, which is what a 4-bit palette can hold. The black-only page
    // needs just ink and paper, hence one bit.
    EXPECT_EQ(colour.bitDepth, 4);
    EXPECT_EQ(colour.width, 64u);
    EXPECT_EQ(colour.height, 8u);
    // Every pixel shows the inks its planes carry (read from the PBMs).
    std::string planes[4];
    for (int p = 0; p < 4; ++p) {
        std::string why;
        // The order of the letters sets the mask: plane p becomes bit p, the order in which
        // ComposeInks takes its inks.
        ASSERT_TRUE(ReadWholeFile(JoinPath(options.pbmDirectory, std::string("test-page-1-") + "KCMY"[p] + ".pbm"),
                                  planes[p], why));
        planes[p] = planes[p].substr(std::string("P4\n64 8\n").size());
    }
    int inked = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Rebuilds the ink mask of this pixel from the four PBMs. The leftmost pixel of a byte
            // is its high bit, so x = 9 tests bit 0x40 of byte 1.
            unsigned mask = 0;
            for (int p = 0; p < 4; ++p)
                if (uint8_t(planes[p][y * 8 + x / 8]) & (0x80 >> (x % 8))) mask |= 1u << p;
            inked += mask != 0;
            EXPECT_TRUE(Same(colour.At(x, y), ComposeInks(mask))) << x << "," << y << " inks " << mask;
        }
    // Guards against blank planes, for which the comparison above would pass without showing
    // anything. The planes ink 42 pixels: 32 in magenta, with the 8 black ones among them, and 10
    // in cyan.
    EXPECT_GT(inked, 20);

    const PngPixels mono = ReadPng(JoinPath(options.pngDirectory, "test-page-2.png"));
    ASSERT_TRUE(mono.ok);
    EXPECT_EQ(mono.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(mono.bitDepth, 1);
    EXPECT_TRUE(Same(mono.At(0, 0), TONER_K));
    EXPECT_TRUE(Same(mono.At(8, 0), PAPER));
}

// The image of a page is as large as its own header and bands say: the
// paper kinds that share a word are told apart by the bands' width and how
// far down they reach, and 1200 dpi pages have their full size.
TEST(Inspector, SizesPageImagesFromThePage) {
    struct Case {
        const char* what;
        const char* resolution;
        const char* paper;
        uint16_t bandIndex, bandLines, bandWidth;  // one band; width 0: none
        int rows, bytesPerLine;
    };
    const Case cases[] = {
        {"Letter: 6400 lines, not Legal's 8200", "600", "LETTER AUTO", 0, 128, 616 * 8, 6400, 616},
        {"Letter-named kind of 8200 lines when bands reach there", "600", "LETTER AUTO", 60, 128, 616 * 8, 8200, 616},
        {"Letter-named kind of 288-byte lines", "600", "LETTER AUTO", 0, 128, 288 * 8, 3296, 288},
        {"blank Letter page: the widest, shortest size", "600", "LETTER AUTO", 0, 0, 0, 6400, 616},
        {"A4 at 1200 dpi", "1200", "A4 AUTO", 0, 128, 1192 * 8, 13628, 1192},
        {"A4 at 300 dpi", "300", "A4 AUTO", 0, 256, 300 * 8, 3407, 300},
        {"custom at 1200 dpi: doubled", "1200", "CUSTOM 1000 300 AUTO", 0, 128, 256 * 8, 600, 256},
        {"Legal", "600", "LEGAL AUTO", 0, 128, 616 * 8, 8200, 616},
    };
    for (const Case& c : cases) {
        Stream s;
        s.MonoJobHeader();
        s.Line(std::string("$PJL RESOLUTION = ") + c.resolution).Line("$PJL COPIES = 1");
        s.Line(std::string("$PJL PAGE ") + c.paper).Line("$PJL BITMAP START");
        // Without a band the page still gets an image of its full size, but its raw size must be
        // 0.
        if (c.bandWidth) {
            // Method 6: every line one run of its whole width.
            s.Band(c.bandIndex, 6, c.bandLines, c.bandWidth, LongRunLines(c.bandLines, 0x01, c.bandWidth / 8));
        }
        s.PageEnd().Trailer();
        InspectOptions options;
        options.pngDirectory = TestDirectory();
        const InspectReport r = Inspect(s, options);
        EXPECT_TRUE(r.violations.empty()) << c.what << "\n" << Describe(r);
        ASSERT_EQ(r.jobs.size(), 1u);
        ASSERT_EQ(r.jobs[0].pages.size(), 1u);
        // The compression ratio's raster: the sent plane at the page's size.
        EXPECT_EQ(r.jobs[0].pages[0].rawBytes, c.bandWidth ? uint64_t(c.rows) * c.bytesPerLine : 0) << c.what;
        std::string png, why;
        ASSERT_TRUE(ReadWholeFile(JoinPath(options.pngDirectory, "test-page-1.png"), png, why)) << c.what;
        ASSERT_GE(png.size(), 24u);
        // Reads a PNG header field, high byte first: the width is at offset 16 and the height at
        // 20. The casts to uint8_t keep bytes of 0x80 and above from being sign-extended.
        const auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        };
        // Images are as wide as the raster line, padding included: 616 bytes make 4928 pixels.
        EXPECT_EQ(be32(16), uint32_t(c.bytesPerLine * 8)) << c.what;
        EXPECT_EQ(be32(20), uint32_t(c.rows)) << c.what;
    }
}

// After an incompatible settings change the library sends a new job header
// with no trailer before it; the stream is sound. A stream that ends
// without any trailer is not.
TEST(Inspector, AcceptsANewJobHeaderAfterASettingsChange) {
    Stream s;
    s.MonoJobHeader().PageHeader("A4 AUTO").PageEnd();
    const size_t second = s.Mark();
    s.ColourJobHeader().PageHeader("A4 AUTO").Line("$PJL COLOR MONO K").Line("$PJL BITMAP START").PageEnd();
    // The trailer goes onto a copy, so s itself still ends without one for the second inspection
    // below.
    Stream whole = s;
    whole.Trailer();
    const InspectReport r = Inspect(whole);
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_TRUE(r.jobs[0].endsAtNewHeader);
    EXPECT_FALSE(r.jobs[0].trailer);
    EXPECT_TRUE(r.jobs[1].afterNewSettings);
    EXPECT_EQ(r.jobs[1].offset, second);
    EXPECT_TRUE(r.jobs[1].trailer);
    std::ostringstream out, err;
    PrintReportText(r, out, err);
    EXPECT_NE(out.str().find("new header after a settings change"), std::string::npos) << out.str();

    // A missing trailer is reported at the end of the stream, the first offset past its last byte.
    const InspectReport cut = Inspect(s);
    EXPECT_TRUE(HasViolationAt(cut, s.bytes.size(), "without the job trailer")) << Describe(cut);
}

TEST(Inspector, WarnsOfPagesOfNoCopies) {
    Stream s;
    s.MonoJobHeader();
    // The warning should point at the COPIES line, which starts after the 24 bytes of the
    // resolution line.
    const size_t copiesAt = s.Mark() + std::string("$PJL RESOLUTION = 600\r\n").size();
    s.Line("$PJL RESOLUTION = 600").Line("$PJL COPIES = 0").Line("$PJL PAGE A4 AUTO").Line("$PJL BITMAP START");
    s.PageEnd().PageHeader("A4 AUTO").PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    // One warning for two pages: the second has COPIES = 1. Zero copies is a warning and not a
    // violation, so the stream still counts as sound.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].offset, copiesAt);
    EXPECT_NE(r.warnings[0].message.find("0 copies"), std::string::npos) << r.warnings[0].message;
}

TEST(Inspector, ReportsProgressWhileWritingImages) {
    Stream s;
    s.MonoJobHeader();
    for (int page = 0; page < 5; ++page) s.PageHeader("CUSTOM 64 8 AUTO").PageEnd();
    s.Trailer();
    std::ostringstream progress;
    InspectOptions options;
    options.pngDirectory = TestDirectory();
    options.progress = &progress;
    // With five pages, progress is due after pages 2 and 4; the fifth adds no line, so the text
    // holds two line ends.
    options.progressEvery = 2;
    const InspectReport r = Inspect(s, options);
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    const std::string lines = progress.str();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the first progress line.
    EXPECT_EQ(lines.rfind("test.prn: 2 pages, ", 0), 0u) << lines;
    EXPECT_NE(lines.find("\ntest.prn: 4 pages, "), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

TEST(Inspector, AFileThatCannotBeReadIsAReadError) {
    const std::string missing = JoinPath(TestDirectory(), "missing.prn");
    const InspectReport r = InspectFile(missing, {});
    EXPECT_TRUE(r.violations.empty());
    // The system's own text for the failure. It goes into readError and not among the violations,
    // and the report prints it to the error stream and nothing to the normal output.
    EXPECT_EQ(r.readError, "No such file or directory");
    std::ostringstream out, err;
    PrintReportText(r, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(missing + ": cannot read: No such file or directory"), std::string::npos) << err.str();
}

// The run's tally of what the library wrote, fed in pieces of every size.
TEST(StreamTallyTest, CountsSheetsAndCopiesAcrossPieces) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    // A payload that holds a page end's text must not count as one.
    const std::string pageEnd = "$PJL PRINT 4\r\n";
    Bytes payload(pageEnd.begin(), pageEnd.end());
    // The 14 bytes of text are padded to 16, a multiple of 4. The payload need not decode: the
    // expected counts hold only if the tally steps over payloads by their length fields.
    payload.resize(16, 0);
    s.Band(0, 6, 128, 4960, payload).PageEnd();
    s.Line("$PJL RESOLUTION = 600").Line("$PJL COPIES = 0").Line("$PJL PAGE A4 AUTO").Line("$PJL BITMAP START");
    s.PageEnd();
    s.ColourJobHeader().PageHeader("A4 AUTO").Line("$PJL COLOR MONO K").Line("$PJL BITMAP START");
    s.Band(0, 6, 128, 4768, payload).PageEnd().Trailer();
    // Pieces of 1 and 5 bytes split text lines and band headers in many places, 12 is the size of
    // a band header, and the last size feeds the stream in one go. The counts must not depend on
    // where the cuts fall.
    for (size_t piece : {size_t(1), size_t(5), size_t(12), s.bytes.size()}) {
        StreamTally t;
        for (size_t at = 0; at < s.bytes.size(); at += piece)
            FeedTally(t, s.bytes.data() + at, std::min(piece, s.bytes.size() - at));
        EXPECT_EQ(t.counts.bytes, s.bytes.size()) << piece;
        EXPECT_EQ(t.counts.jobHeaders, 2) << piece;
        // Three page ends: two in the first job and one in the second. The page of zero copies
        // counts as a sheet and is also counted apart below.
        EXPECT_EQ(t.counts.sheets, 3) << piece;
        EXPECT_EQ(t.counts.sheetsWithoutCopies, 1) << piece;
    }
}

// Faults, each found at its byte offset; the inspector neither crashes nor
// reads outside the stream (the suite also runs under the sanitizers).
TEST(InspectorFaults, TruncatedRecord) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    s.Band(0, 6, 128, 4960, LongRunLines(128, 1));
    // The header still promises 384 payload bytes but only 100 are left. The violation points at
    // the start of the record, not at the cut.
    s.bytes.resize(bandAt + 12 + 100);  // the stream stops inside the payload
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, bandAt, "truncated band record")) << Describe(r);

    Stream t;
    t.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t headerAt = t.Mark();
    t.Raw({0x00, 0x00, 0x01});  // not even a whole band header
    const InspectReport r2 = Inspect(t);
    EXPECT_TRUE(HasViolationAt(r2, headerAt, "truncated band record")) << Describe(r2);
}

TEST(InspectorFaults, WrongLengthField) {
    // The true length is 392, so the field says 396 or 388. Both remain multiples of 4, which
    // leaves the length itself as the fault: the longer one takes in the first bytes of the page
    // end, the shorter one leaves four payload bytes over.
    for (int delta : {+4, -4}) {
        Stream s;
        s.MonoJobHeader().PageHeader(WIDE_PAPER);
        const size_t bandAt = s.Mark();
        const Bytes payload = LongRunLines(128, 0x55);
        s.Band(uint32_t(payload.size() + 8 + delta), 0, 6, 128, 4960, payload);
        s.PageEnd().Trailer();
        const InspectReport r = Inspect(s);
        EXPECT_TRUE(HasViolationAt(r, bandAt, "record length")) << delta << "\n" << Describe(r);
    }
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    // The length includes the 8 header bytes after the field, so even an empty band has 8, and 5
    // is impossible.
    s.Band(5, 0, 6, 128, 4960, {});
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, bandAt, "record length 5 is below 8")) << Describe(r);
}

TEST(InspectorFaults, PayloadLengthNotAMultipleOf4) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    Bytes payload = LongRunLines(128, 0x55);
    // The length field agrees with these 386 bytes, so the inspector knows where the record ends
    // and must still find the trailer.
    payload.resize(payload.size() + 2, 0);
    s.Band(0, 6, 128, 4960, payload);
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, bandAt, "payload length 386 is not a multiple of 4")) << Describe(r);
    EXPECT_TRUE(r.jobs.at(0).trailer);
}

TEST(InspectorFaults, Method6CodeCrossingALineEnd) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    // The first line is a run of 621 bytes: one more than the line holds.
    Bytes payload = LongRunLines(128, 0x33);
    const Bytes crossing = LongRunLines(1, 0x33, 621);
    // Copies the code and its value but not the padding byte. Both runs take three bytes, so the
    // other lines and the payload's length stay as they were, and the fault lies at the payload's
    // first byte.
    std::copy(crossing.begin(), crossing.begin() + 3, payload.begin());
    s.Band(0, 6, 128, 4960, payload);
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 12, "crosses the end of its line")) << Describe(r);
}

TEST(InspectorFaults, RunVectorWordOfTheWrongForm) {
    // 8 pixels on line 0 fit the short form; the medium form is a violation.
    Stream t;
    t.MonoJobHeader().PageHeader("CUSTOM 128 8 AUTO");
    const size_t at = t.Mark();
    t.Band(0, 4, 8, 128, {0x80, 0x08, 0x80, 0x08, 0x00, 0x00, 0x00, 0x00});
    t.PageEnd().Trailer();
    const InspectReport r2 = Inspect(t);
    EXPECT_TRUE(HasViolationAt(r2, at + 12, "form")) << Describe(r2);
}

TEST(InspectorFaults, BandIndexOutOfOrderAndOutOfRange) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    s.Band(3, 6, 128, 4960, LongRunLines(128, 1));
    const size_t second = s.Mark();
    s.Band(2, 6, 128, 4960, LongRunLines(128, 1));
    const size_t third = s.Mark();
    // Band 8 starts at 8 * 128 = 1024, below the last line of the page. Its index is higher than
    // both before it, so it adds no fault of order and two violations are expected in all.
    s.Band(8, 6, 128, 4960, LongRunLines(128, 1));  // line 1024 of a 1000-line page
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    // The index field is at byte 4 of the band header, after the length, so faults of the index
    // are reported there.
    EXPECT_TRUE(HasViolationAt(r, second + 4, "band index 2 after band 3")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, third + 4, "beyond the page's 1000 lines")) << Describe(r);
    EXPECT_EQ(r.violations.size(), 2u) << Describe(r);
}

TEST(Inspector, PlanesOfATileWithoutPlaneHeaders) {
    // Tiles carry no plane headers: in a colour job a band index that goes
    // back starts the next plane; in a monochrome job it is out of order.
    for (bool colour : {true, false}) {
        Stream s;
        if (colour) s.ColourJobHeader();
        else s.MonoJobHeader();
        s.PageHeader("CUSTOM 64 8 AUTO");
        // Both kinds of job get the same two bands, indexes 1 and then 0, so any difference in the
        // result comes from the job header.
        s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
        const size_t second = s.Mark();
        s.Band(0, 4, 4, 64, {0x0A, 0x00, 0x00, 0x00});
        s.PageEnd().Trailer();
        const InspectReport r = Inspect(s);
        const PageInfo& page = r.jobs.at(0).pages.at(0);
        if (colour) {
            EXPECT_TRUE(r.violations.empty()) << Describe(r);
            ASSERT_EQ(page.planes.size(), 2u);
            // Without a header a plane is numbered by its place in the page, and its offset is
            // that of its first band.
            EXPECT_EQ(page.planes[1].plane, 1);
            EXPECT_EQ(page.planes[1].offset, second);
        } else {
            EXPECT_TRUE(HasViolationAt(r, second + 4, "not in increasing order")) << Describe(r);
            EXPECT_EQ(page.planes.size(), 1u);
        }
    }
}

TEST(InspectorFaults, HeaderFieldsAndTextLines) {
    Stream s;
    s.MonoJobHeader();
    const size_t resolutionAt = s.Mark();
    s.Line("$PJL RESOLUTION = 700").Line("$PJL COPIES = 1");
    const size_t pageAt = s.Mark();
    s.Text("$PJL PAGE A4 AUTO\n");  // LF without CR
    s.Line("$PJL BITMAP START");
    const size_t bandAt = s.Mark();
    s.Band(0, 5, 128, 4768, Bytes(8, 0));
    s.Line("$PJL COLOR CMYK C");  // out of order and after plane-less bands
    s.Line("$PJL BITMAP START").PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, resolutionAt, "resolution '700'")) << Describe(r);
    // The 17 characters of "$PJL PAGE A4 AUTO" put the lone LF at offset 17 of the line.
    EXPECT_TRUE(HasViolationAt(r, pageAt + 17, "LF without CR")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 6, "unknown method 5")) << Describe(r);
    // The band takes 12 header bytes and 8 payload bytes, so the plane header starts 20 bytes
    // after it. Its two faults are separate violations at that one offset, and the unknown method
    // before it must not upset the framing.
    EXPECT_TRUE(HasViolationAt(r, bandAt + 20, "plane header after bands without one")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 20, "out of order")) << Describe(r);
}

TEST(InspectorFaults, JobsWithoutTrailerAndGarbage) {
    // A job header followed by another with no page between them: no
    // settings change makes the library send that.
    Stream s;
    s.MonoJobHeader();
    const size_t secondJob = s.Mark();
    // Unlike the settings change that AcceptsANewJobHeaderAfterASettingsChange allows, the first
    // job here has no page, so the second header is a fault at its own offset. Both still count as
    // jobs.
    s.MonoJobHeader().Trailer();
    const size_t garbage = s.Mark();
    s.Text("junk");
    const InspectReport r = Inspect(s);
    EXPECT_EQ(r.jobs.size(), 2u);
    EXPECT_TRUE(HasViolationAt(r, secondJob, "job ends without its trailer")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, garbage, "expected a job header")) << Describe(r);
}

TEST(InspectorFaults, MalformedResolutionLineOpensOnePage) {
    Stream s;
    s.MonoJobHeader();
    const size_t pageAt = s.Mark();
    // The equals sign is missing. The line must still open the page, so that the lines after it
    // are read as part of that page and the one slip gives one violation, not a chain of them.
    s.Line("$PJL RESOLUTION 600").Line("$PJL COPIES = 1").Line("$PJL PAGE A4 AUTO").Line("$PJL BITMAP START");
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
    ASSERT_EQ(r.jobs.size(), 1u);
    EXPECT_EQ(r.jobs[0].pages.size(), 1u) << Describe(r);
    EXPECT_TRUE(r.jobs[0].trailer) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, pageAt, "expected '$PJL RESOLUTION = '")) << Describe(r);
    EXPECT_EQ(r.violations.size(), 1u) << Describe(r);
}

// Sizes named by a header alone must not make the inspector allocate
// gigabytes: a huge band is a violation, a huge page gets no image.
TEST(InspectorFaults, HugeSizesInHeadersAllocateNothing) {
    Stream s;
    s.MonoJobHeader().PageHeader("A4 AUTO");
    const size_t bandAt = s.Mark();
    // The 4-byte payload claims 65532 lines of 65528 / 8 = 8191 bytes, about 537 million bytes
    // once unpacked. The violation points at the line count, byte 8 of the band header.
    s.Band(0, 16, 65532, 65528, {0xFF, 0, 0, 0});
    s.PageEnd().PageHeader("CUSTOM 65535 65535 AUTO").PageEnd().Trailer();
    InspectOptions options;
    options.pngDirectory = TestDirectory();
    const InspectReport r = Inspect(s, options);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 8, "larger than any page plane")) << Describe(r);
    ASSERT_EQ(r.jobs.size(), 1u);
    ASSERT_EQ(r.jobs[0].pages.size(), 2u);
    EXPECT_TRUE(r.jobs[0].pages[1].images.empty());
    // A page too large for an image is an error of the image writing, not a fault of the stream.
    // The A4 page before it must not add an error.
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("too large for an image"), std::string::npos) << r.errors[0];
}

// A pipe has no size to map: its bytes are read, not taken for an empty
// stream; a directory is a violation.
TEST(Inspector, ReadsStreamsFromPipes) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    s.Band(3, 6, 128, 4960, LongRunLines(128, 0x0F));
    s.PageEnd().Trailer();
    // The process id keeps test runs that share the directory apart. A leftover of the same name
    // is removed first, because mkfifo fails on an existing path.
    const std::string fifo = JoinPath(TestDirectory(), "inspect-fifo-" + std::to_string(getpid()));
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that closes early must not end the test
    // Opening a pipe for writing waits until someone opens it for reading, so the writer needs a
    // thread of its own while InspectFile reads in this one. It uses s by reference and is joined
    // before the test goes on.
    std::thread writer([&] {
        if (FILE* f = std::fopen(fifo.c_str(), "wb")) {
            std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
            std::fclose(f);
        }
    });
    const InspectReport r = InspectFile(fifo, {});
    writer.join();
    std::remove(fifo.c_str());
    EXPECT_TRUE(r.violations.empty()) << Describe(r);
    EXPECT_EQ(r.size, s.bytes.size());
    ASSERT_EQ(r.jobs.size(), 1u);
    EXPECT_EQ(r.jobs[0].pages.size(), 1u);

    const InspectReport dir = InspectFile(TestDirectory(), {});
    // A directory fills readError and leaves the violations empty, just as a missing file does.
    EXPECT_TRUE(dir.violations.empty());
    EXPECT_NE(dir.readError.find("directory"), std::string::npos) << dir.readError;
}

TEST(InspectorFaults, SurvivesEveryCutOfAGoodStream) {
    Stream s;
    s.ColourJobHeader().PageHeader("CUSTOM 64 8 FIRST");
    s.Line("$PJL COLOR MONO K").Line("$PJL BITMAP START");
    s.Band(0, 6, 4, 64, {0x00, 0xFF, 0x7A, 0x00, 0x79, 0x00, 0x79, 0x00, 0x79, 0x00, 0x00, 0x00});
    s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
    s.PageEnd().Trailer();
    // The whole stream must be sound first, or the loop below could not blame its violations on
    // the cut.
    ASSERT_TRUE(Inspect(s).violations.empty()) << Describe(Inspect(s));
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
        // An exact-size copy, so that a read past the cut leaves the vector and shows up under a
        // sanitizer instead of finding the rest of the good stream.
        const Bytes part(s.bytes.begin(), s.bytes.begin() + cut);
        const InspectReport r = InspectStream(part.data(), part.size(), "cut.prn", {});
        // An empty stream has no violations. Any other cut must give at least one, even the last,
        // which drops just the final LF of the trailer.
        EXPECT_EQ(r.violations.empty(), cut == 0) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace drvfb::tool
