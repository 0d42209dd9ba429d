// Raster headers and readers, and the CUPS filter on good and malformed
// CUPS raster.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster_input.h"
#include "test_dir.h"

namespace drvfb::host {
namespace {

// Checks raster input at three levels: header values alone, PNM files through RasterReader, and
// whole CUPS raster files through the built filter and tool. Header cases start from one good
// header and change a few fields; file cases have libcups write a good page, which is then patched
// or cut short. RunFilter starts the filter through the shell and collects its output and log. The
// last test forks the filter itself, because its signal has to arrive in the middle of a page.
RasterFields GoodGrey() {
    RasterFields f;
    f.width = 4961;
    f.height = 7016;
    f.bitsPerColor = 8;
    f.bitsPerPixel = 8;
    f.bytesPerLine = 4961;
    f.colorSpace = CUPS_CSPACE_SW;
    f.numColors = 1;
    f.resolutionX = f.resolutionY = 600;
    return f;
}

struct HeaderCase {
    const char* name;
    // The table's lambdas capture nothing, so they convert to plain function pointers.
    void (*change)(RasterFields&);
    const char* why;  // part of the message; null: accepted
};

// Fields that depend on a changed one are changed with it where the case is about something else.
// SixteenBits doubles the line to 9922 bytes, so that only the depth is wrong, and OneBitBlack
// uses (4961 + 7) / 8 = 621.
const HeaderCase HEADER_CASES[] = {
    {"Good", [](RasterFields&) {}, nullptr},
    {"OneBitBlack", [](RasterFields& f) { f.colorSpace = CUPS_CSPACE_K, f.bitsPerColor = f.bitsPerPixel = 1, f.bytesPerLine = 621; }, nullptr},
    {"Rgb", [](RasterFields& f) { f.colorSpace = CUPS_CSPACE_SRGB, f.numColors = 3, f.bitsPerPixel = 24, f.bytesPerLine = 4961 * 3; }, nullptr},
    {"ZeroWidth", [](RasterFields& f) { f.width = 0; }, "no pixels"},
    {"ZeroHeight", [](RasterFields& f) { f.height = 0; }, "no pixels"},
    {"HugeWidth", [](RasterFields& f) { f.width = 0xFFFFFFFF, f.bytesPerLine = 0xFFFFFFFF; }, "larger than"},
    {"HugeHeight", [](RasterFields& f) { f.height = 3000000; }, "larger than"},
    // 0x20000000 x 8 bits wraps to 0 in 32-bit arithmetic.
    {"BytesPerLineWrapping", [](RasterFields& f) { f.width = 0x20000000, f.bytesPerLine = 0; }, "larger than"},
    {"BytesPerLineShort", [](RasterFields& f) { f.bytesPerLine = 4960; }, "bytes per line"},
    {"BytesPerLineLong", [](RasterFields& f) { f.bytesPerLine = 4964; }, "bytes per line"},
    {"BitsPerPixelMismatch", [](RasterFields& f) { f.bitsPerPixel = 16; }, "bits per pixel"},
    {"SixteenBits", [](RasterFields& f) { f.bitsPerColor = 16, f.bitsPerPixel = 16, f.bytesPerLine = 9922; }, "bits per colour"},
    {"Cmyk", [](RasterFields& f) { f.colorSpace = CUPS_CSPACE_CMYK; }, "colour space"},
    {"Lab", [](RasterFields& f) { f.colorSpace = CUPS_CSPACE_CIELab; }, "colour space"},
    {"BandedRgb", [](RasterFields& f) { f.colorSpace = CUPS_CSPACE_RGB, f.numColors = 3, f.bitsPerPixel = 24, f.bytesPerLine = 4961 * 3, f.colorOrder = CUPS_ORDER_BANDED; }, "chunked"},
    {"ColoursMismatch", [](RasterFields& f) { f.numColors = 3; }, "number of colours"},
    {"NoResolution", [](RasterFields& f) { f.resolutionX = f.resolutionY = 0; }, "resolution"},
    {"OblongPixels", [](RasterFields& f) { f.resolutionY = 300; }, "resolution"},
};

// Adds nothing to the base class; it names the suite and fixes the parameter type.
class RasterHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RasterHeader, EveryFieldIsCheckedBeforeUse) {
    RasterFields f = GoodGrey();
    GetParam().change(f);
    RasterPage page;
    std::string why;
    const bool ok = CheckRasterFields(f, page, why);
    if (!GetParam().why) {
        EXPECT_TRUE(ok) << why;
        // Worked out in 64 bits so that the check itself cannot wrap, and rounded up to whole
        // bytes.
        EXPECT_EQ(uint64_t(page.rowBytes), (uint64_t(f.width) * f.bitsPerPixel + 7) / 8);
    } else {
        EXPECT_FALSE(ok);
        // The message must give the expected reason, so a header refused by some other check fails
        // the case.
        EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    }
}

// GoogleTest needs these names to be unique and made of letters and digits, so new table entries
// must follow that too.
INSTANTIATE_TEST_SUITE_P(Cases, RasterHeader, ::testing::ValuesIn(HEADER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary stream closes at the end of the statement, so the file is complete on return.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PnmReader, ReadsConsecutiveImagesWithCommentsAndRefusesTruncatedRows) {
    const std::string dir = tool::TestDirectory();
    std::string bytes = "P4\n# made by hand\n10 2\n";
    // Two rows of 10 one-bit pixels, each padded to 2 bytes.
    bytes += std::string("\xFF\xC0\x00\x40", 4);
    bytes += "P5 3 1 255\n";
    bytes += std::string("\x00\x80\xFF", 3);
    bytes += "P6\n2 2\n255\n";
    bytes += std::string(12, '\x10').substr(0, 9);  // a row and a half
    WriteFile(dir + "pages.pnm", bytes);
    RasterReader r;
    ASSERT_TRUE(OpenRaster(r, dir + "pages.pnm", RenderOptions{})) << r.error;
    // No row of this first page is read before the next page is asked for, so the reader has to
    // skip its 4 bytes by itself.
    ASSERT_TRUE(NextRasterPage(r)) << r.error;
    EXPECT_EQ(r.page.format, PixelFormat::OneBitInk);
    EXPECT_EQ(r.page.width, 10u);
    EXPECT_EQ(r.page.rowBytes, 2u);
    // The second page's header follows the first page's rows, read or not.
    ASSERT_TRUE(NextRasterPage(r)) << r.error;
    EXPECT_EQ(r.page.format, PixelFormat::Grey);
    std::vector<uint8_t> row(3);
    ASSERT_TRUE(ReadRasterRow(r, row.data()));
    EXPECT_EQ(row, (std::vector<uint8_t>{0x00, 0x80, 0xFF}));
    ASSERT_TRUE(NextRasterPage(r)) << r.error;
    EXPECT_EQ(r.page.format, PixelFormat::Rgb);
    row.resize(6);
    // The page opens although its data is short; the loss is found at the row that lacks bytes.
    // The first row has its 6 bytes, the second only 3.
    EXPECT_TRUE(ReadRasterRow(r, row.data()));
    EXPECT_FALSE(ReadRasterRow(r, row.data()));
    EXPECT_NE(r.error.find("truncated"), std::string::npos) << r.error;
    CloseRaster(r);
}

TEST(PnmReader, RefusesSizesOutOfRangeAndOtherDepths) {
    const std::string dir = tool::TestDirectory();
    // In order: no width, a width far too large, samples of two bytes, and the plain text form of
    // PNM.
    for (const char* header : {"P5 0 10 255\n", "P5 999999999 1 255\n", "P5 10 10 65535\n", "P3 1 1 255\n"}) {
        WriteFile(dir + "bad.pnm", std::string(header) + std::string(32, '\0'));
        RasterReader r;
        const bool opened = OpenRaster(r, dir + "bad.pnm", RenderOptions{});
        // Either call may be the one that refuses, and the second is made only if the file was
        // opened.
        EXPECT_FALSE(opened && NextRasterPage(r)) << header;
        EXPECT_FALSE(r.error.empty()) << header;
        CloseRaster(r);
    }
}

// ---- The filter ------------------------------------------------------------

struct FilterRun {
    int status = -1;
    std::string output, log;
};

// The arguments follow the CUPS filter order: job, user, title, copies, options, file. The options
// are empty here.
FilterRun RunFilter(const std::string& dir, const std::string& input, const std::string& copies = "1") {
    FilterRun run;
    const std::string command = std::string(DRV_FILTER_PATH) + " 7 user title " + copies + " '' " + input + " > " +
                                dir + "out.prn 2> " + dir + "log.txt";
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(dir + "out.prn", std::ios::binary), log(dir + "log.txt");
    std::stringstream o, l;
    o << out.rdbuf();
    l << log.rdbuf();
    run.output = o.str();
    run.log = l.str();
    return run;
}

// A grey A4 page at 600 dpi with a black bar across row 200, written by
// libcups. `rows` of the page's rows are written.
cups_page_header2_t A4Grey() {
    cups_page_header2_t h;
    // Fields not set below must be 0, not whatever was on the stack.
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 600;
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    h.cupsWidth = 4961;
    h.cupsHeight = 7016;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 4961;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.cupsNumColors = 1;
    h.NumCopies = 1;
    return h;
}

// With rows less than the header's height the file ends inside a page, which is how truncated
// input is made. The black bar appears only if more than 200 rows are written.
void WriteRaster(const std::string& path, const cups_page_header2_t& h, uint32_t rows, uint32_t pages = 1) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> row(h.cupsBytesPerLine, 0xFF), bar(h.cupsBytesPerLine, 0x00);
    for (uint32_t p = 0; p < pages; ++p) {
        // libcups takes a pointer to a header it may change, so each page gets its own copy.
        cups_page_header2_t copy = h;
        ASSERT_TRUE(cupsRasterWriteHeader2(r, &copy));
        for (uint32_t y = 0; y < rows; ++y)
            cupsRasterWritePixels(r, y == 200 ? bar.data() : row.data(), h.cupsBytesPerLine);
    }
    // cupsRasterClose does not close the descriptor, so that is done separately and after it.
    cupsRasterClose(r);
    close(fd);
}

// Overwrites a 32-bit header field of the first page of an uncompressed
// raster file (the header follows the 4-byte sync word in native order).
void PatchField(const std::string& path, size_t offset, uint32_t value) {
    // Opening for reading as well as writing keeps the contents; writing alone would empty the
    // file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(4 + offset));
    f.write(reinterpret_cast<const char*>(&value), 4);
}

TEST(RasterFilter, PrintsEveryPageWithPageLinesAndTheCopiesOfTheJob) {
    const std::string dir = tool::TestDirectory();
    WriteRaster(dir + "good.ras", A4Grey(), 7016, 2);
    const FilterRun run = RunFilter(dir, dir + "good.ras", "3");
    ASSERT_EQ(run.status, 0) << run.log;
    // compare returns 0 on a match: the output's first nine bytes must be this escape sequence.
    EXPECT_EQ(run.output.compare(0, 9, "\x1b%-12345X"), 0);
    EXPECT_NE(run.output.find("$PJL COPIES = 3"), std::string::npos) << run.output.substr(0, 400);
    // Each page line carries the page number and then the copies, the 3 passed on the command line
    // and not the 1 in the raster header.
    EXPECT_NE(run.log.find("PAGE: 1 3"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("PAGE: 2 3"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("ERROR:"), std::string::npos) << run.log;
}

// drvfb print reads CUPS raster from a pipe as from a file, and a page cut
// short in the pipe is an error.
TEST(RasterPipe, DrvfbPrintReadsCupsRasterFromStandardInput) {
    const std::string dir = tool::TestDirectory();
    WriteRaster(dir + "good.ras", A4Grey(), 7016, 2);
    WriteRaster(dir + "short.ras", A4Grey(), 3000);
    const std::string tool = DRV_TOOL_PATH;
    const auto run = [&](const std::string& input) {
        // The status of a shell pipeline is that of its last command, so the tool is judged here
        // and not cat. Both of its output streams go to one file.
        const int raw = std::system(("cat " + dir + input + " | " + tool + " print - -q -o " + dir + "pipe.prn > " + dir +
                                     "print.txt 2>&1")
                                        .c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    ASSERT_EQ(run("good.ras"), 0);
    std::stringstream said;
    said << std::ifstream(dir + "print.txt").rdbuf();
    EXPECT_NE(said.str().find("(2 pages)"), std::string::npos) << said.str();
    EXPECT_EQ(run("short.ras"), 1);
    // Empties the text so that the second search cannot match what the first run printed.
    said.str("");
    said << std::ifstream(dir + "print.txt").rdbuf();
    EXPECT_NE(said.str().find("truncated"), std::string::npos) << said.str();
}

struct MalformedCase {
    const char* name;
    // 0 stands for no patch, so the field at offset 0 cannot be the subject of a case.
    size_t field;  // offsetof(cups_page_header2_t, ...)
    uint32_t value;
    // The full 7016 except where the missing rows are the point; a patched header then disagrees
    // with data that is complete.
    uint32_t rowsWritten;
};

const MalformedCase MALFORMED_CASES[] = {
    {"ZeroWidth", offsetof(cups_page_header2_t, cupsWidth), 0, 7016},
    {"ZeroHeight", offsetof(cups_page_header2_t, cupsHeight), 0, 7016},
    {"HugeWidth", offsetof(cups_page_header2_t, cupsWidth), 0x7FFFFFFF, 7016},
    {"HugeHeight", offsetof(cups_page_header2_t, cupsHeight), 0x7FFFFFFF, 7016},
    {"BytesPerLineAgainstWidth", offsetof(cups_page_header2_t, cupsBytesPerLine), 2 * 4961, 7016},
    {"UnknownColourSpace", offsetof(cups_page_header2_t, cupsColorSpace), 62, 7016},
    {"TruncatedPage", 0, 0, 3000},
    {"EmptyInput", 0, 0, 0},
};

class MalformedRaster : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRaster, GivesAnErrorLineAndExitStatusOne) {
    const std::string dir = tool::TestDirectory();
    const MalformedCase& c = GetParam();
    const std::string path = dir + "bad.ras";
    // Picked out by its name; the other values of this entry are not used.
    if (std::string(c.name) == "EmptyInput") {
        WriteFile(path, "");
    } else {
        WriteRaster(path, A4Grey(), c.rowsWritten);
        // Patched after writing, so libcups builds the file from consistent values and only the
        // reader meets the bad one.
        if (c.field != 0) PatchField(path, c.field, c.value);
    }
    const FilterRun run = RunFilter(dir, path);
    // Exactly 1, so a filter that crashed would not pass as one that refused its input.
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_NE(run.log.find("ERROR: "), std::string::npos) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedRaster, ::testing::ValuesIn(MALFORMED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvfb::host

namespace drvfb::host {
namespace {

// SIGTERM in the middle of a page: the filter ends that page and the job
// cleanly once its input goes away, as CUPS closes the pipe of a cancelled
// job.
TEST(RasterFilter, TerminationEndsTheCurrentPageAndTheJob) {
    const std::string dir = tool::TestDirectory();
    // The test writes raster into input, which becomes the filter's standard input, and reads the
    // filter's messages from log.
    int input[2], log[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(log), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(log[1], STDERR_FILENO);
        const int out = open((dir + "out.prn").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        // The child must drop its copy of the write end, or the filter would hold its own input
        // open and never see it end.
        close(input[1]);
        close(log[0]);
        // Unlike RunFilter this passes no file name, so the filter reads standard input.
        execl(DRV_FILTER_PATH, "rastertodrvfb", "7", "user", "title", "1", "", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the test program's own cleanup
        // in the child, and 127 fails the status check below.
        _exit(127);
    }
    close(input[0]);
    // Once the parent's copy is closed, reading the log ends when the filter does.
    close(log[1]);
    cups_raster_t* r = cupsRasterOpen(input[1], CUPS_RASTER_WRITE);
    ASSERT_NE(r, nullptr);
    cups_page_header2_t h = A4Grey();
    ASSERT_TRUE(cupsRasterWriteHeader2(r, &h));
    std::vector<uint8_t> row(h.cupsBytesPerLine, 0x00);  // black rows
    // 300 rows of 4961 bytes are about 1.5 MB, far more than a Linux pipe holds by default, so the
    // loop finishes only because the filter is reading.
    for (int y = 0; y < 300; ++y) cupsRasterWritePixels(r, row.data(), h.cupsBytesPerLine);
    // Wait until the filter has begun the page, then cancel.
    std::string text;
    char buffer[256];
    while (text.find("INFO: page 1") == std::string::npos) {
        const ssize_t n = read(log[0], buffer, sizeof buffer);
        // A result of 0 means that the filter ended before it began the page; stopping here keeps
        // the loop from spinning.
        ASSERT_GT(n, 0) << text;
        text.append(buffer, size_t(n));
    }
    // The signal goes out before the input is closed. Without it the 6716 missing rows would be a
    // truncated page, which ends with status 1.
    kill(child, SIGTERM);
    cupsRasterClose(r);
    close(input[1]);
    // Reads the log to its end before waiting, so the filter cannot block on a full pipe while the
    // test waits for it.
    for (ssize_t n; (n = read(log[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(log[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The filter has to handle the signal and exit by itself; being killed by SIGTERM fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("canceled"), std::string::npos) << text;
    std::stringstream out;
    out << std::ifstream(dir + "out.prn", std::ios::binary).rdbuf();
    const std::string stream = out.str();
    EXPECT_NE(stream.find("$PJL PRINT"), std::string::npos);  // the page ended
    EXPECT_NE(stream.find("$PJL EOJ"), std::string::npos);    // the job ended
    EXPECT_NE(stream.find("$PJL BITMAP START"), std::string::npos);
}

}  // namespace
}  // namespace drvfb::host
