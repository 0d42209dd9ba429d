/*
 * Checks the exact bytes that the page, plane, band and page-end writers put into a job's spool
 * channel. The fixture joins a zero-filled job to a recording printer. Its Sent helper runs one
 * writer, cuts the new bytes out of spoolBuffer by the change in spoolCount and then resets the
 * count, so one test can run writers repeatedly. Tests change job->settings between calls and
 * expect the next header to follow. Only the band record test flushes and looks at what reached
 * the printer.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/job_state.h"
#include "platform/platform.h"
#include "stream/printer_stream.h"
#include "support/recording_printer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

class PageHeader : public ::testing::Test {
protected:
    void SetUp() override {
        // NewJob can return null, and a fatal assertion in SetUp makes gtest skip the test body,
        // so the tests can use job unchecked.
        ASSERT_NE(job, nullptr);
        job->channel.printerHandle = printer.handle;
        job->channel.spoolOpen = 1;
        job->settings.resolution = 600;
        job->settings.copies = 1;
        job->settings.paperKind = 5;
    }
    // Bytes that the writer puts into the channel, held as one write.
    template <typename F>
    std::string Sent(F writer) {
        // The writer must not leave spoolCount below this mark, as a flush might: the unsigned
        // difference would wrap to a huge length.
        u32 before = job->channel.spoolCount;
        writer();
        std::string bytes(reinterpret_cast<const char*>(job->channel.spoolBuffer) + before, job->channel.spoolCount - before);
        // Dropping the bytes here instead of flushing them keeps them from the printer and gives
        // the next writer an empty buffer.
        job->channel.spoolCount = 0;
        return bytes;
    }
    std::string Page() { return Sent([&] { WritePageHeader(*job); }); }
    std::string Line(int n) {
        std::string page = Page();
        size_t at = 0;
        // Each step moves past one CR LF, so Line(2) is the PAGE line. n must name an existing
        // line: with no CR LF left, npos + 2 wraps to 1.
        for (int i = 0; i < n; ++i) at = page.find("\r\n", at) + 2;
        return page.substr(at, page.find("\r\n", at) - at);
    }
    // Declared before job, so it is destroyed after it and the handle stored in the job's channel
    // stays valid for the job's whole life.
    test::RecordingPrinter printer;
    test::JobPtr job = test::NewJob();
};

TEST_F(PageHeader, WholeHeader) {
    job->settings.paperSource = 1;
    EXPECT_EQ(Page(),
              "$PJL RESOLUTION = 600\r\n"
              "$PJL COPIES = 1\r\n"
              "$PJL PAGE A4 FIRST\r\n"
              "$PJL BITMAP START\r\n");
    EXPECT_TRUE(printer.calls.empty());
}

TEST_F(PageHeader, ResolutionWord) {
    // Just three exact values get through. 301 is not rounded to 300, and 0 and 2400 also become
    // 600.
    const std::pair<u16, const char*> cases[] = {
        {300, "300"}, {600, "600"}, {1200, "1200"}, {0, "600"}, {2400, "600"}, {301, "600"}};
    for (auto [resolution, word] : cases) {
        job->settings.resolution = resolution;
        EXPECT_EQ(Line(0), std::string("$PJL RESOLUTION = ") + word) << resolution;
    }
}

TEST_F(PageHeader, CopiesAreSigned16Bit) {
    // The setting is unsigned but printed as signed: 0xFFFF is 65535 - 65536 = -1, and 0x8000 is
    // -32768.
    const std::pair<u16, const char*> cases[] = {
        {0, "0"}, {1, "1"}, {99, "99"}, {32767, "32767"}, {0xFFFF, "-1"}, {0x8000, "-32768"}};
    for (auto [copies, text] : cases) {
        job->settings.copies = copies;
        EXPECT_EQ(Line(1), std::string("$PJL COPIES = ") + text) << copies;
    }
}

TEST_F(PageHeader, PaperWord) {
    // The index is paperKind. The loop stops before 15, which selects the custom form with its two
    // sizes, and the kinds tried beyond that fall back to LETTER.
    const char* words[] = {"LETTER", "LETTER", "LEGAL", "EXECUTIVE", "FOLIO", "A4", "JISB5", "A5",
                           "LETTER", "COM10", "MONARCH", "DL", "C5", "LETTER", "B5"};
    for (u8 kind = 0; kind < 15; ++kind) {
        job->settings.paperKind = kind;
        EXPECT_EQ(Line(2), std::string("$PJL PAGE ") + words[kind] + " AUTO") << int(kind);
    }
    for (u8 kind : {u8(16), u8(17), u8(255)}) {
        job->settings.paperKind = kind;
        EXPECT_EQ(Line(2), "$PJL PAGE LETTER AUTO") << int(kind);
    }
}

TEST_F(PageHeader, TrayWord) {
    const std::pair<u16, const char*> cases[] = {{0, "AUTO"}, {1, "FIRST"},  {2, "SECOND"}, {3, "AUTO"},
                                                 {4, "MANUAL"}, {5, "AUTO"}, {6, "MANUAL"}, {7, "AUTO"},
                                                 {0xFFFF, "AUTO"}};
    for (auto [source, word] : cases) {
        job->settings.paperSource = source;
        EXPECT_EQ(Line(2), std::string("$PJL PAGE A4 ") + word) << source;
    }
}

TEST_F(PageHeader, CustomSize) {
    job->settings.paperKind = 15;
    job->settings.customWidth = 4000;
    job->settings.customHeight = 6000;
    job->settings.paperSource = 4;
    EXPECT_EQ(Line(2), "$PJL PAGE CUSTOM 4000 6000 MANUAL");
    job->settings.customWidth = 0;
    job->settings.customHeight = 65535;
    job->settings.paperSource = 0;
    EXPECT_EQ(Line(2), "$PJL PAGE CUSTOM 0 65535 AUTO");
}

TEST_F(PageHeader, LongestHeaderFitsOneWrite) {
    job->settings.resolution = 1200;
    // The lowest signed value gives the longest text, six characters with its sign.
    job->settings.copies = 0x8000;
    job->settings.paperKind = 15;
    job->settings.customWidth = 65535;
    job->settings.customHeight = 65535;
    job->settings.paperSource = 2;
    std::string page = Page();
    EXPECT_EQ(page,
              "$PJL RESOLUTION = 1200\r\n$PJL COPIES = -32768\r\n"
              "$PJL PAGE CUSTOM 65535 65535 SECOND\r\n$PJL BITMAP START\r\n");
    // The four lines take 24 + 22 + 37 + 19 = 102 bytes with their line ends, so this header meets
    // the bound exactly.
    EXPECT_LE(page.size(), 102u);
}

TEST_F(PageHeader, PlaneHeader) {
    struct Case {
        u8 colour, plane;
        const char* line;
    };
    // Any nonzero colour value selects CMYK, a plane above 3 falls back to K, and a mono header
    // ignores the plane.
    const Case cases[] = {{0, 0, "MONO K"}, {0, 2, "MONO K"}, {1, 0, "CMYK K"}, {1, 1, "CMYK C"},
                          {1, 2, "CMYK M"}, {1, 3, "CMYK Y"}, {1, 4, "CMYK K"}, {7, 255, "CMYK K"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Sent([&] { WritePlaneHeader(*job, c.colour, c.plane); }),
                  std::string("$PJL COLOR ") + c.line + "\r\n$PJL BITMAP START\r\n")
            << int(c.colour) << "/" << int(c.plane);
    }
}

TEST_F(PageHeader, BandHeaderBytes) {
    // The length field counts the payload and the 8 header bytes after the field: 100 + 8 = 0x6C.
    // 128 lines are 0x0080 and 4960 pixels 0x1360, high byte first. The explicit 12 keeps the zero
    // bytes in the string.
    EXPECT_EQ(Sent([&] { WriteBandHeader(*job, 3, 6, 620 * 8, 128, 100); }),
              std::string("\x00\x00\x00\x6C\x00\x03\x06\x00\x00\x80\x13\x60", 12));
    // Different bytes within each field would show a swapped order; the length is 0x01020300 + 8.
    EXPECT_EQ(Sent([&] { WriteBandHeader(*job, 0xABCD, 16, 0xFFFF, 0x0102, 0x01020300); }),
              std::string("\x01\x02\x03\x08\xAB\xCD\x10\x00\x01\x02\xFF\xFF", 12));
}

TEST_F(PageHeader, PageEnd) { EXPECT_EQ(Sent([&] { WritePageEnd(*job); }), "$PJL PRINT 4\r\n"); }

TEST_F(PageHeader, BandRecordIsHeaderThenPayload) {
    std::string payload(100, '\x5A');
    WriteBandHeader(*job, 3, 6, 4960, 128, 100);
    SpoolWrite(*job, reinterpret_cast<const u8*>(payload.data()), 100);
    // AllBytes sees only what the write callback received, so bytes still held in the channel must
    // be flushed first.
    SpoolFlush(*job);
    EXPECT_EQ(printer.AllBytes(), std::string("\x00\x00\x00\x6C\x00\x03\x06\x00\x00\x80\x13\x60", 12) + payload);
}

TEST_F(PageHeader, NothingWithoutWorkArea) {
    PlatformTestFailAlloc(1);
    WritePageHeader(*job);
    // Armed again so that the second writer meets a failed allocation of its own.
    PlatformTestFailAlloc(1);
    WritePlaneHeader(*job, 1, 1);
    EXPECT_EQ(job->channel.spoolCount, 0u);
}

}  // namespace
}  // namespace drvfb
