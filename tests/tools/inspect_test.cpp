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

#include "inspect.h"
#include "page_image.h"
#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

using Bytes = std::vector<uint8_t>;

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
        Text("\x1b%-12345X");
        Line("@PJL SET PAPERTYPE = OFF").Line("@PJL DEFAULT TIMEOUT = 0").Line("@PJL SET DENSITY = 3");
        Line("@PJL SET ECONOMODE = OFF").Line("@PJL DEFAULT POWERSAVE = OFF ").Line("@PJL SET RET = OFF");
        Line("@PJL SET JAMRECOVERY = OFF").Line("@PJL SET REPRINT = OFF").Line("@PJL SET ALTITUDE = LOW");
        return Line("@PJL ENTER LANGUAGE = SMART").Line("$PJL JOB START");
    }
    Stream& ColourJobHeader() {
        Text("\x1b%-12345X");
        Line("@PJL SET PAPERTYPE = NORMAL ON").Line("@PJL SET DENSITY = 1").Line("@PJL SET TONERSAVE = OFF");
        return Line("@PJL ENTER LANGUAGE = SMART").Line("$PJL JOB START");
    }
    Stream& PageHeader(const std::string& paper) {
        return Line("$PJL RESOLUTION = 600").Line("$PJL COPIES = 1").Line("$PJL PAGE " + paper).Line(
            "$PJL BITMAP START");
    }
    Stream& Band(uint32_t lengthField, uint16_t index, uint8_t method, uint16_t lines, uint16_t width,
                 const Bytes& payload) {
        const uint8_t h[12] = {uint8_t(lengthField >> 24), uint8_t(lengthField >> 16), uint8_t(lengthField >> 8),
                               uint8_t(lengthField), uint8_t(index >> 8), uint8_t(index), method, 0,
                               uint8_t(lines >> 8), uint8_t(lines), uint8_t(width >> 8), uint8_t(width)};
        bytes.insert(bytes.end(), h, h + 12);
        return Raw(payload);
    }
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
    const uint16_t code = uint16_t(0xC000 + (0x3FFF - (runLength - 2)));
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
    EXPECT_EQ(page.planes[3].bands.size(), 0u);
    EXPECT_EQ(page.images.size(), 5u) << "a PNG and four PBMs";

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

TEST(Inspector, InksMultiplyOnWhitePaper) {
    const InkColour white = ComposeInks(0), black = ComposeInks(1), cyan = ComposeInks(2);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    EXPECT_EQ(black.r + black.g + black.b, 0);
    EXPECT_EQ(cyan.g, 174);
    const InkColour green = ComposeInks(2 | 8);  // cyan and yellow
    EXPECT_EQ(green.r, 0);
    EXPECT_EQ(green.g, 174 * 241 / 255);
    EXPECT_EQ(green.b, 0);
}

// Faults, each found at its byte offset; the inspector neither crashes nor
// reads outside the stream (the suite also runs under the sanitizers).
TEST(InspectorFaults, TruncatedRecord) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    s.Band(0, 6, 128, 4960, LongRunLines(128, 1));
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
    s.Band(5, 0, 6, 128, 4960, {});
    const InspectReport r = Inspect(s);
    EXPECT_TRUE(HasViolationAt(r, bandAt, "record length 5 is below 8")) << Describe(r);
}

TEST(InspectorFaults, PayloadLengthNotAMultipleOf4) {
    Stream s;
    s.MonoJobHeader().PageHeader(WIDE_PAPER);
    const size_t bandAt = s.Mark();
    Bytes payload = LongRunLines(128, 0x55);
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
    s.Band(8, 6, 128, 4960, LongRunLines(128, 1));  // line 1024 of a 1000-line page
    s.PageEnd().Trailer();
    const InspectReport r = Inspect(s);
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
        s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
        const size_t second = s.Mark();
        s.Band(0, 4, 4, 64, {0x0A, 0x00, 0x00, 0x00});
        s.PageEnd().Trailer();
        const InspectReport r = Inspect(s);
        const PageInfo& page = r.jobs.at(0).pages.at(0);
        if (colour) {
            EXPECT_TRUE(r.violations.empty()) << Describe(r);
            ASSERT_EQ(page.planes.size(), 2u);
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
    EXPECT_TRUE(HasViolationAt(r, pageAt + 17, "LF without CR")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 6, "unknown method 5")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 20, "plane header after bands without one")) << Describe(r);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 20, "out of order")) << Describe(r);
}

TEST(InspectorFaults, JobsWithoutTrailerAndGarbage) {
    Stream s;
    s.MonoJobHeader().PageHeader("A4 AUTO").PageEnd();
    const size_t secondJob = s.Mark();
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
    s.Band(0, 16, 65532, 65528, {0xFF, 0, 0, 0});
    s.PageEnd().PageHeader("CUSTOM 65535 65535 AUTO").PageEnd().Trailer();
    InspectOptions options;
    options.pngDirectory = TestDirectory();
    const InspectReport r = Inspect(s, options);
    EXPECT_TRUE(HasViolationAt(r, bandAt + 8, "larger than any page plane")) << Describe(r);
    ASSERT_EQ(r.jobs.size(), 1u);
    ASSERT_EQ(r.jobs[0].pages.size(), 2u);
    EXPECT_TRUE(r.jobs[0].pages[1].images.empty());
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
    const std::string fifo = JoinPath(TestDirectory(), "inspect-fifo-" + std::to_string(getpid()));
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that closes early must not end the test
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
    ASSERT_EQ(dir.violations.size(), 1u);
    EXPECT_NE(dir.violations[0].message.find("directory"), std::string::npos) << dir.violations[0].message;
}

TEST(InspectorFaults, SurvivesEveryCutOfAGoodStream) {
    Stream s;
    s.ColourJobHeader().PageHeader("CUSTOM 64 8 FIRST");
    s.Line("$PJL COLOR MONO K").Line("$PJL BITMAP START");
    s.Band(0, 6, 4, 64, {0x00, 0xFF, 0x7A, 0x00, 0x79, 0x00, 0x79, 0x00, 0x79, 0x00, 0x00, 0x00});
    s.Band(1, 4, 4, 64, {0x80, 0x00, 0xA0, 0x0A, 0x00, 0x00, 0x00, 0x00});
    s.PageEnd().Trailer();
    ASSERT_TRUE(Inspect(s).violations.empty()) << Describe(Inspect(s));
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
        const Bytes part(s.bytes.begin(), s.bytes.begin() + cut);
        const InspectReport r = InspectStream(part.data(), part.size(), "cut.prn", {});
        EXPECT_EQ(r.violations.empty(), cut == 0) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace drvfb::tool
