// The seven entry points driven as a host would: job handles, the job modes'
// dispatch, sheet completion by the callers and the end of a job.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/intake.h"
#include "driver/job.h"
#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "support/pinfo_builder.h"
#include "platform/platform.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

using test::PInfoBuilder;
using test::RecordingPrinter;

// The search moves on by one character after a hit, so overlapping matches would count separately.
size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// Only a part of the job header, enough to count headers and find their place in the output.
const std::string JOB_HEADER = "@PJL ENTER LANGUAGE = SMART";
const std::string PAGE_END = "$PJL PRINT 4\r\n";
const std::string TRAILER = "$PJL EOJ\r\n";

// Recording files of the test go to the temporary directory.
// A directory of its own per test: ctest runs tests side by side.
struct TempSystemDirectory {
    std::string dir;
    TempSystemDirectory() {
        // Test information exists only while a test runs, so this object has to be created inside
        // a test body.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = ::testing::TempDir() + "drvfb_" + info->test_suite_name() + "_" + info->name() + "/";
        std::filesystem::create_directories(dir);
        DrvFBHostSetSystemDirectory(dir.c_str());
    }
    ~TempSystemDirectory() {
        // The driver is taken off the directory before the directory is deleted.
        DrvFBHostSetSystemDirectory(nullptr);
        std::filesystem::remove_all(dir);
    }
};

// A host driving one job through the exported functions.
struct Host {
    RecordingPrinter printer;
    PInfoBuilder settings;
    uintptr_t job = 0;

    // Returns 0 when the job is refused, and the other helpers then pass that 0 on as the handle.
    // A null docName is allowed.
    uintptr_t Start(const char16_t* docName = nullptr) {
        job = DrvFBStartDoc(printer.address(), 0, 0, 0, reinterpret_cast<uintptr_t>(docName),
                            settings.address());
        return job;
    }
    // The handle is the address of the job's state, so this needs a successful Start and must not
    // be used after End.
    JobState& State() const { return *reinterpret_cast<JobState*>(job); }
    // Drives one whole page: start, one chunk if there are commands, end. Only the result of
    // EndPage comes back; a test that cares about the other two calls makes them itself.
    uintptr_t Page(u32 number, const std::vector<u8>& commands = {}) {
        DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
        if (!commands.empty())
            DrvFBWritePrinter(job, commands.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(commands.data()));
        return DrvFBEndPage(job, number, 0, 0, 0, 0);
    }
    uintptr_t End() { return DrvFBEndDoc(job, 0, 0, 0, 0, 0); }
    // The printer belongs to this struct and not to the job, so the output can still be read after
    // End.
    std::string Bytes() const { return printer.AllBytes(); }
    size_t Writes() const { return printer.WriteSizes().size(); }
};

TEST(EntryPoints, NullHandleReturnsZeroEverywhere) {
    PInfoBuilder settings;
    const u8 chunk[4] = {};
    const uintptr_t chunkAddress = reinterpret_cast<uintptr_t>(chunk);
    // The job handle comes first in each of these calls and is tested before the arguments, which
    // are valid here.
    EXPECT_EQ(DrvFBStartPage(0, 0, 0, 0, 0, settings.address()), 0u);
    EXPECT_EQ(DrvFBWritePrinter(0, 4, 0, 0, 0, chunkAddress), 0u);
    EXPECT_EQ(DrvFBEndPage(0, 1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(DrvFBUpdatePInfo(0, 0, 0, 0, 0, settings.address()), 0u);
    EXPECT_EQ(DrvFBAbort(0, 2, 0, 0, 0, 0), 0u);
    EXPECT_EQ(DrvFBEndDoc(0, 0, 0, 0, 0, 0), 0u);
}

TEST(EntryPoints, NullPrinterInAPrintingModeGivesNoJob) {
    PInfoBuilder settings;
    EXPECT_EQ(DrvFBStartDoc(0, 0, 0, 0, 0, settings.address()), 0u);
    // Watermark mode 2 still prints and so needs a printer too; mode 1, in the next test, does
    // not.
    settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    EXPECT_EQ(DrvFBStartDoc(0, 0, 0, 0, 0, settings.address()), 0u);
    EXPECT_EQ(DrvFBStartDoc(0, 0, 0, 0, 0, 0), 0u) << "no settings record";
}

TEST(EntryPoints, RecordingJobNeedsNoPrinterAndSendsNothing) {
    TempSystemDirectory systemDirectory;
    PInfoBuilder settings;
    settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 1);
    const uintptr_t job = DrvFBStartDoc(0, 0, 0, 0, 0, settings.address());
    ASSERT_NE(job, 0u);
    const JobState& state = *reinterpret_cast<JobState*>(job);
    EXPECT_EQ(state.channel.printerHandle, nullptr);
    // The channel counts as open although there is no printer behind it, so the page calls below
    // run as in a printing job.
    EXPECT_EQ(state.channel.spoolOpen, 1);
    EXPECT_EQ(state.channel.docName[0], 0) << "the name is not stored";
    DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
    EXPECT_EQ(DrvFBEndPage(job, 1, 0, 0, 0, 0), 1u);
    EXPECT_EQ(DrvFBEndDoc(job, 0, 0, 0, 0, 0), 1u);
}

TEST(EntryPoints, SpoolDocumentIdentity) {
    Host host;
    host.settings.SetText(DRVFB_PINFO_OUTPUT_FILE, DRVFB_PINFO_OUTPUT_FILE_UNITS, u"C:\\out\\job.prn");
    ASSERT_NE(host.Start(), 0u);
    // The name given to a job that was started without one.
    EXPECT_EQ(std::u16string(host.State().channel.docName), u"UnKnown");
    EXPECT_EQ(std::u16string(host.State().channel.outputFile), u"C:\\out\\job.prn");
    EXPECT_EQ(std::u16string(host.State().channel.dataType), u"RAW");
    EXPECT_EQ(host.State().channel.printerHandle, host.printer.handle);
    host.End();

    Host named;
    // 300 units are more than the channel stores, and the name is cut without refusing the job.
    named.settings.SetText(DRVFB_PINFO_OUTPUT_FILE, DRVFB_PINFO_OUTPUT_FILE_UNITS, std::u16string(300, u'x'));
    ASSERT_NE(named.Start(u"Quarterly report"), 0u);
    EXPECT_EQ(std::u16string(named.State().channel.docName), u"Quarterly report");
    EXPECT_EQ(std::u16string(named.State().channel.outputFile), std::u16string(259, u'x'))
        << "at most 259 units and the terminator";
    named.End();
}

std::u16string ToUtf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(EntryPoints, OverlayModeIsDecidedAndWrittenBack) {
    const std::string existing = ::testing::TempDir() + "drvfb_overlay_present.ovl";
    const std::string missing = ::testing::TempDir() + "drvfb_overlay_absent.ovl";
    std::remove(missing.c_str());
    if (FILE* f = std::fopen(existing.c_str(), "wb")) {
        std::fputs("overlay", f);
        std::fclose(f);
    }
    struct Case {
        std::string path;
        u32 asked;
        u32 want;
        const char* why;
    };
    // An empty path always gives 0 and an existing file always gives 2. Only for a missing file
    // does the request count: any value but 0, such as 5, becomes 1, and 0 stays 0.
    const Case cases[] = {
        {"", 1, 0, "empty path, whatever the caller held"},
        {"", 2, 0, "empty path"},
        {existing, 1, 2, "an existing file is loaded even when creation was asked"},
        {existing, 0, 2, "an existing file"},
        {missing, 5, 1, "a missing file is created when asked"},
        {missing, 0, 0, "a missing file, not asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::remove(missing.c_str());  // a create job before made it
        Host host;
        host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, ToUtf16(c.path));
        host.settings.Set32(DRVFB_PINFO_OVERLAY_MODE, c.asked);
        ASSERT_NE(host.Start(), 0u);
        // The decision goes into the caller's own record as well as into the job, so the caller's
        // value is overwritten.
        EXPECT_EQ(ReadLe32(host.settings.data() + DRVFB_PINFO_OVERLAY_MODE), c.want);
        EXPECT_EQ(host.State().settings.overlayMode, c.want);
        EXPECT_EQ(host.End(), 1u);
        // No page was printed, so even the job header has not gone out.
        EXPECT_EQ(host.Writes(), 0u);
    }

    // A file another opener holds exclusively cannot be loaded.
    const std::u16string path = ToUtf16(existing);
    // Held open until the job has ended, so the driver's own attempt to open the file fails.
    PlatformFile* held = PlatformOpenFile(path.c_str(), FileOpen::OPEN_EXISTING, true);
    ASSERT_NE(held, nullptr);
    Host host;
    host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, path);
    host.settings.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
    ASSERT_NE(host.Start(), 0u);
    // The file exists, but since it cannot be opened the mode stays at the 1 that was asked
    // instead of becoming 2.
    EXPECT_EQ(ReadLe32(host.settings.data() + DRVFB_PINFO_OVERLAY_MODE), 1u);
    host.End();
    PlatformCloseFile(held);
    std::remove(existing.c_str());
}

TEST(EntryPoints, BlankJobPrintsHeaderSheetsAndTrailerInOrder) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    EXPECT_EQ(host.Page(1), 1u);
    EXPECT_EQ(host.Page(2), 1u);
    EXPECT_EQ(host.End(), 1u);
    const std::string bytes = host.Bytes();
    EXPECT_EQ(Count(bytes, JOB_HEADER), 1u);
    EXPECT_EQ(Count(bytes, "$PJL RESOLUTION = 600\r\n"), 2u);
    EXPECT_EQ(Count(bytes, "$PJL COPIES = 1\r\n"), 2u);
    EXPECT_EQ(Count(bytes, "$PJL PAGE A4 AUTO\r\n"), 2u);
    // One per sheet, from the page header alone. A plane header would add another, so this also
    // shows that a monochrome sheet is sent without plane headers.
    EXPECT_EQ(Count(bytes, "$PJL BITMAP START\r\n"), 2u);
    EXPECT_EQ(Count(bytes, PAGE_END), 2u);
    EXPECT_EQ(Count(bytes, TRAILER), 1u);
    EXPECT_LT(bytes.find(JOB_HEADER), bytes.find("$PJL RESOLUTION"));
    // Searching from the back finds the last sheet's end, which must still come before the
    // trailer.
    EXPECT_LT(bytes.rfind(PAGE_END), bytes.find(TRAILER));
}

TEST(EntryPoints, EverySheetIsFlushedWhenItCompletes) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    host.Page(1);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u) << "sent at its EndPage";
    // Nothing is left waiting in the spool buffer once the sheet is complete.
    EXPECT_EQ(host.State().channel.spoolCount, 0u);
    host.End();
}

TEST(EntryPoints, JobWithoutACompletedSheetSendsNothing) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    EXPECT_EQ(host.End(), 1u);
    // The job header waits for the first finished sheet, and without a header there is no trailer
    // either.
    EXPECT_EQ(host.Writes(), 0u);

    Host fourUp;
    fourUp.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    ASSERT_NE(fourUp.Start(), 0u);
    DrvFBStartPage(fourUp.job, 0, 0, 0, 0, fourUp.settings.address());
    // The page was started but never ended, so the sheet is dropped and nothing has to be closed
    // at the printer.
    EXPECT_EQ(DrvFBAbort(fourUp.job, 1, 0, 0, 0, 0), 1u);
    EXPECT_EQ(fourUp.Writes(), 0u);
}

TEST(EntryPoints, FourPagesPerSheetAndSixPagesGiveTwoSheets) {
    Host host;
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    ASSERT_NE(host.Start(), 0u);
    for (u32 page = 1; page <= 3; ++page) host.Page(page);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 0u);
    // Counts the pages already placed on the open sheet; it goes back to 0 when the fourth
    // completes it.
    EXPECT_EQ(host.State().sheet.sheetPageIndex, 3);
    host.Page(4);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u) << "sheet 1 at the 4th EndPage";
    EXPECT_EQ(host.State().sheet.sheetPageIndex, 0);
    host.Page(5);
    host.Page(6);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u);
    // Pages 5 and 6 fill only two of the four places, so it is the end of the job that completes
    // this sheet.
    EXPECT_EQ(host.End(), 1u);
    const std::string bytes = host.Bytes();
    EXPECT_EQ(Count(bytes, PAGE_END), 2u) << "sheet 2 at EndDoc";
    EXPECT_EQ(Count(bytes, JOB_HEADER), 1u);
    EXPECT_EQ(Count(bytes, TRAILER), 1u);
}

TEST(EntryPoints, LaterPagesOfASheetKeepItsFrameAndOrientation) {
    Host host;
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
    ASSERT_NE(host.Start(), 0u);
    DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
    const u8 blank[2] = {0x07, 0x07};
    EXPECT_EQ(DrvFBWritePrinter(host.job, 2, 0, 0, 0, reinterpret_cast<uintptr_t>(blank)), 1u);
    // The chunk is only stored at this point; the commands run when the page ends.
    EXPECT_EQ(host.State().intake.intakeUsed, 2u);
    DrvFBEndPage(host.job, 1, 0, 0, 0, 0);
    EXPECT_EQ(host.State().intake.intakeUsed, 0u) << "page 1 interpreted";

    // Page 2 differs from page 1 in orientation and copies while the sheet is half full, which
    // separates what belongs to the page from what belongs to the sheet.
    PInfoBuilder second = host.settings;
    second.Set16(DRVFB_PINFO_ORIENTATION, 1);
    second.Set16(DRVFB_PINFO_COPIES, 3);
    EXPECT_EQ(DrvFBStartPage(host.job, 0, 0, 0, 0, second.address()), 1u);
    EXPECT_EQ(host.State().sheet.orientation, 1);
    EXPECT_EQ(host.State().settings.copies, 3);
    EXPECT_EQ(host.State().sheet.sheetOrientation, 0) << "still the sheet's first page";
    EXPECT_NE(ReadLe16(host.State().settingsCopy + DRVFB_PINFO_COPIES), 3) << "copy kept for the open sheet";
    DrvFBEndPage(host.job, 2, 0, 0, 0, 0);
    // The page header is written when the sheet completes, so it states the settings of the last
    // page and not those the sheet began with.
    EXPECT_EQ(Count(host.Bytes(), "$PJL COPIES = 3\r\n"), 1u);
    host.End();
}

TEST(EntryPoints, ChunkArguments) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
    const std::vector<u8> chunk(8, 0x07);
    const uintptr_t data = reinterpret_cast<uintptr_t>(chunk.data());
    // 0x10003 has 3 in its low 16 bits, so three of the eight bytes are taken.
    EXPECT_EQ(DrvFBWritePrinter(host.job, 0x10003, 0, 0, 0, data), 1u);
    EXPECT_EQ(host.State().intake.intakeUsed, 3u) << "only the low 16 bits of the length";
    EXPECT_EQ(DrvFBWritePrinter(host.job, 5, 0, 0, 0, 0), 0u) << "bytes missing";
    EXPECT_EQ(host.State().intake.intakeUsed, 3u);
    // The third argument tells how much is pending. At the threshold the 3 stored bytes are
    // interpreted first and the new byte is stored after that, which leaves 1 and not 4.
    EXPECT_EQ(DrvFBWritePrinter(host.job, 1, AUTO_FLUSH_THRESHOLD, 0, 0, data), 1u);
    EXPECT_EQ(host.State().intake.intakeUsed, 1u) << "pendingBytes reached the threshold";
    // The page is not over, so the next pass must go on with the drawing state this one left.
    EXPECT_EQ(host.State().intake.interpreterResume, 1);
    host.End();
}

// Record-mode pages keep their origins and orientations by the block their
// records went to, past a thousand pages and whatever page numbers the host
// passes.
TEST(EntryPoints, EveryRecordedPageKeepsItsOwnEntry) {
    TempSystemDirectory systemDirectory;
    Host host;
    // This page order makes the job record its pages instead of printing them as they end.
    host.settings.Set16(DRVFB_PINFO_PAGE_ORDER, 1);
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    ASSERT_NE(host.Start(), 0u);
    constexpr u32 PAGES = 2345;
    for (u32 page = 0; page < PAGES; ++page) {
        host.settings.Set16(DRVFB_PINFO_ORIENTATION, page % 7 == 3 ? 1 : 0);
        // Every fifth page is passed as number 1, so the numbers repeat and cannot serve as a key
        // to the entries.
        ASSERT_EQ(host.Page(page % 5 == 0 ? 1 : page + 1), 1u);
    }
    const RecordedPageTable& table = host.State().recordedPages;
    ASSERT_EQ(table.count, PAGES);
    // Page 3 is the sample with orientation 1, as 3 % 7 is 3. Pages 0, 1000 and 2344 check the
    // origin of slot 0, and page 999 that of slot 3.
    for (u32 page : {0u, 1u, 3u, 999u, 1000u, 1001u, 2002u, PAGES - 1}) {
        SCOPED_TRACE(page);
        const RecordedPage entry = RecordedPageAt(table, page);
        EXPECT_EQ(entry.orientation, page % 7 == 3 ? 1 : 0);
        if (entry.orientation == 0 && page % 4 == 0) {
            EXPECT_EQ(entry.originY, 74);  // slot 0 of 4-up A4
            EXPECT_EQ(entry.originX, 54);
        }
        if (entry.orientation == 0 && page % 4 == 3) {
            EXPECT_EQ(entry.originY, 3481);  // slot 3
            EXPECT_EQ(entry.originX, 2438);
        }
    }
    // Index PAGES is one past the last entry; the lookup must answer with a default instead of
    // reading beyond the table.
    EXPECT_EQ(RecordedPageAt(table, PAGES).orientation, 0) << "beyond the table: the sheet's origin";
    host.End();
}

TEST(EntryPoints, RecordModesNeverCompleteASheetDuringTheJob) {
    TempSystemDirectory systemDirectory;
    struct Mode {
        u32 offset;
        const char* name;
    };
    // Each of the three settings alone is enough to make the job record its pages.
    for (const Mode& mode : {Mode{DRVFB_PINFO_MANUAL_DUPLEX, "manual duplex"}, Mode{DRVFB_PINFO_PAGE_ORDER, "page order"},
                             Mode{DRVFB_PINFO_BOOKLET, "booklet"}}) {
        SCOPED_TRACE(mode.name);
        Host host;
        host.settings.Set16(mode.offset, 1);
        ASSERT_NE(host.Start(), 0u);
        for (u32 page = 1; page <= 3; ++page) {
            // The third page differs from the first two, so an entry stored in the wrong place
            // shows up in the checks below.
            host.settings.Set16(DRVFB_PINFO_ORIENTATION, page == 3 ? 0 : 1);
            EXPECT_EQ(host.Page(page == 3 ? 1001 : page), 1u);
        }
        EXPECT_EQ(host.Writes(), 0u);
        EXPECT_EQ(RecordedPageAt(host.State().recordedPages, 0).orientation, 1);
        EXPECT_EQ(RecordedPageAt(host.State().recordedPages, 2).orientation, 0) << "page number 1001, third page";
        // The index goes on counting pages here, because no sheet is completed that would set it
        // back to 0.
        EXPECT_EQ(host.State().sheet.sheetPageIndex, 3);
        EXPECT_EQ(Count(host.Bytes(), PAGE_END), 0u) << "the sheets are the replay's";
        host.End();
    }
}

TEST(EntryPoints, AbortSendsTheTrailerOnlyFromStageTwo) {
    // Values on both sides of the limit: 0 and 1 send nothing, 2 and 7 send the trailer. No sheet
    // has been printed, so from stage 2 on the trailer goes out even without a job header.
    for (u32 stage : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(stage);
        Host host;
        ASSERT_NE(host.Start(), 0u);
        DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
        EXPECT_EQ(DrvFBAbort(host.job, stage, 0, 0, 0, 0), 1u);
        EXPECT_EQ(host.Bytes(), stage > 1 ? "$PJL EOJ\r\n$PJL SYNC\r\n$PJL RELEASE 0 2047\r\n"
                                            "$PJL GARBAGE\r\n\x1b%-12345X\r\n"
                                          : "");
    }
    // After a sheet went out, stage 1 adds nothing to it.
    Host host;
    ASSERT_NE(host.Start(), 0u);
    // A complete sheet, so the job header is already at the printer when the job is aborted.
    host.Page(1);
    const std::string sent = host.Bytes();
    DrvFBAbort(host.job, 1, 0, 0, 0, 0);
    EXPECT_EQ(host.Bytes(), sent);
}

TEST(EntryPoints, CompatibleSettingsChangeKeepsTheSheetOpen) {
    Host host;
    // With two pages to a sheet, page 1 leaves the sheet open for the settings change to meet.
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
    ASSERT_NE(host.Start(), 0u);
    host.Page(1);
    PInfoBuilder changed = host.settings;
    changed.Set16(DRVFB_PINFO_ORIENTATION, 1);
    changed.Set16(DRVFB_PINFO_COPIES, 2);
    changed.Set16(DRVFB_PINFO_DENSITY, 4);  // not compared
    EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, changed.address()), 1u);
    // An incompatible change of the page count would have sent the half-filled sheet at this
    // point.
    EXPECT_EQ(host.Writes(), 0u);
    EXPECT_EQ(host.State().sheet.sheetPageIndex, 1);
    EXPECT_EQ(host.State().sheet.orientation, 1);
    // The first page on the sheet decided this, and a change in the middle of the sheet must not
    // turn it.
    EXPECT_EQ(host.State().sheet.sheetOrientation, 0);
    EXPECT_EQ(host.State().settings.copies, 2);
    // Here the kept copy of the record is refreshed although a sheet is open, unlike at the
    // StartPage of a later page.
    EXPECT_EQ(ReadLe16(host.State().settingsCopy + DRVFB_PINFO_DENSITY), 4);
    // Still pending because no sheet has gone out, not because of the change.
    EXPECT_EQ(host.State().progress.jobHeaderPending, 1);

    // At a sheet boundary the new orientation becomes the sheet's.
    DrvFBStartPage(host.job, 0, 0, 0, 0, changed.address());
    DrvFBEndPage(host.job, 2, 0, 0, 0, 0);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u);
    EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, changed.address()), 1u);
    EXPECT_EQ(host.State().sheet.sheetOrientation, 1);
    host.End();
    // Neither change asked for a further header; the one counted here went out with the first
    // sheet.
    EXPECT_EQ(Count(host.Bytes(), JOB_HEADER), 1u);
}

TEST(EntryPoints, IncompatibleSettingsChangeSendsANewJobHeader) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    host.Page(1);
    // The first sheet is already complete, so this change finds no open sheet.
    host.settings.Set16(DRVFB_PINFO_RESOLUTION, 300);
    EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address()), 1u);
    EXPECT_EQ(host.State().progress.jobHeaderPending, 1);
    EXPECT_EQ(Count(host.Bytes(), JOB_HEADER), 1u) << "not before the next sheet";
    host.Page(2);
    EXPECT_EQ(Count(host.Bytes(), JOB_HEADER), 2u);
    EXPECT_EQ(Count(host.Bytes(), "$PJL RESOLUTION = 300\r\n"), 1u);
    host.End();
    // Two job headers, but the trailer is sent once, at the end of the job.
    EXPECT_EQ(Count(host.Bytes(), TRAILER), 1u);
}

// Builds a command of byte 113 and the colour in little-endian order: 0x81800000 becomes 113, 0,
// 0, 0x80, 0x81.
std::vector<u8> SetColour(u32 colour) {
    return {113, u8(colour), u8(colour >> 8), u8(colour >> 16), u8(colour >> 24)};
}

// Gives the bare address, so the vector must live until the call that uses it returns.
uintptr_t Chunk(const std::vector<u8>& bytes) { return reinterpret_cast<uintptr_t>(bytes.data()); }

// A settings change in the middle of a page rebuilds the grey patterns the
// saved drawing state points at: the next pass must start afresh instead of
// drawing with freed brushes.
TEST(EntryPoints, IncompatibleChangeInTheMiddleOfAPageEndsTheSavedState) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
    std::vector<u8> grey = SetColour(0x81800000);
    const std::vector<u8> rop = {115, 0xF0};  // the brush alone
    grey.insert(grey.end(), rop.begin(), rop.end());
    DrvFBWritePrinter(host.job, grey.size(), 0, 0, 0, Chunk(grey));
    // The threshold makes the driver interpret the first chunk before it stores this one. That
    // pass leaves a brush in the drawing state, which the two assertions below make sure of.
    DrvFBWritePrinter(host.job, rop.size(), AUTO_FLUSH_THRESHOLD, 0, 0, Chunk(rop));
    ASSERT_EQ(host.State().intake.interpreterResume, 1);
    ASSERT_NE(host.State().drawing.planeBrush[PLANE_K], nullptr);

    host.settings.Set16(DRVFB_PINFO_RESOLUTION, 300);
    DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address());
    // With the flag cleared the next pass sets up its drawing state anew, and the brush pointer
    // into the freed patterns is gone as well.
    EXPECT_EQ(host.State().intake.interpreterResume, 0);
    EXPECT_EQ(host.State().drawing.planeBrush[PLANE_K], nullptr);

    const std::vector<u8> box = {84, 16, 0, 64, 0};
    // Drawing after the change is the real trial: this box would be filled through the old brush
    // if the state had survived.
    DrvFBWritePrinter(host.job, box.size(), 0, 0, 0, Chunk(box));
    EXPECT_EQ(DrvFBEndPage(host.job, 1, 0, 0, 0, 0), 1u);
    EXPECT_EQ(host.End(), 1u);
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u);
}

// The combined brush of a sheet that an incompatible change discards goes
// with the sheet; nothing else would free it before the job ends.
TEST(EntryPoints, IncompatibleChangeReleasesTheDiscardedSheetsBrush) {
    Host host;
    // The sheet must stay open after page 1, or its brush would not still be held when the change
    // comes.
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
    ASSERT_NE(host.Start(), 0u);
    host.Page(1, SetColour(0x85000001));  // a hatch: a combined brush in a monochrome job
    ASSERT_NE(host.State().drawing.combinedBrush, nullptr);
    host.settings.Set16(DRVFB_PINFO_RESOLUTION, 300);
    DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address());
    // Back at 0, so page 1 no longer counts and the next page starts a new sheet.
    EXPECT_EQ(host.State().sheet.sheetPageIndex, 0);
    EXPECT_EQ(host.State().drawing.combinedBrush, nullptr);
    EXPECT_EQ(host.End(), 1u);
}

// Every recording handle the job still holds is closed when it ends, so the
// file is free for the next opener.
TEST(EntryPoints, EndDocClosesEveryRecordingHandle) {
    const std::string name = ::testing::TempDir() + "drvfb_end_doc_overlay.ovl";
    const std::u16string path = ToUtf16(name);
    struct Case {
        const char* why;
        bool watermarkToo;
        bool leaveCreateMode;
    };
    // Declared outside the loop, so both cases share one directory, and the watermark recording of
    // the first case goes there.
    TempSystemDirectory systemDirectory;
    for (const Case& c : {Case{"overlay created while a watermark is recorded", true, false},
                          Case{"settings change left overlay create mode", false, true}}) {
        SCOPED_TRACE(c.why);
        std::remove(name.c_str());
        Host host;
        host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, path);
        host.settings.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
        if (c.watermarkToo) host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 1);
        ASSERT_NE(host.Start(), 0u);
        ASSERT_EQ(host.State().settings.overlayMode, 1u);
        // If the job has not opened the overlay file itself by now, the test hands it a handle, so
        // that both cases have one to close at the end.
        if (!host.State().recordings.overlayFile)
            host.State().recordings.overlayFile = PlatformOpenFile(path.c_str(), FileOpen::CREATE_ALWAYS, true);
        ASSERT_NE(host.State().recordings.overlayFile, nullptr);
        if (c.leaveCreateMode) {
            // A fresh record without an overlay path, which turns the overlay mode to 0, and with
            // another resolution, which makes the change incompatible.
            PInfoBuilder plain;
            plain.Set16(DRVFB_PINFO_RESOLUTION, 300);
            DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, plain.address());
            ASSERT_EQ(host.State().settings.overlayMode, 0u);
        }
        EXPECT_EQ(host.End(), 1u);
        // An exclusive open succeeds only when no other handle to the file is left, so it shows
        // whether the job closed its own.
        PlatformFile* again = PlatformOpenFile(path.c_str(), FileOpen::OPEN_EXISTING, true);
        EXPECT_NE(again, nullptr) << "the job's handle was left open";
        PlatformCloseFile(again);
    }
    std::remove(name.c_str());
}

TEST(EntryPoints, ChangedPageCountCompletesThePartlyFilledSheet) {
    Host host;
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    ASSERT_NE(host.Start(), 0u);
    // One page of four: the sheet is open and nothing has been printed yet.
    host.Page(1);
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 1);
    DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address());
    // The update itself prints the sheet with its single page, before the new page count takes
    // effect. Left until later, page 1 would be counted against the wrong number of places.
    EXPECT_EQ(Count(host.Bytes(), PAGE_END), 1u);
    EXPECT_EQ(host.State().sheet.sheetPageIndex, 0);
    EXPECT_EQ(host.State().settings.pagesPerSheet, 1);
    host.Page(2);
    host.End();
    const std::string bytes = host.Bytes();
    EXPECT_EQ(Count(bytes, PAGE_END), 2u);
    // The page count is one of the settings whose change calls for a new job header before the
    // next sheet.
    EXPECT_EQ(Count(bytes, JOB_HEADER), 2u);
}

TEST(EntryPoints, SheetWhoseGeometryIsRefusedIsNotPrinted) {
    Host host;
    host.settings.Set16(DRVFB_PINFO_TILES_PER_SIDE, 7);
    ASSERT_NE(host.Start(), 0u);
    // StartDoc accepts the 7 tiles per side; only here, where the sheet needs its frame, is the
    // geometry refused.
    EXPECT_EQ(DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address()), 0u);
    const u8 box[5] = {84, 10, 0, 10, 0};
    // The host goes on as if the page had started. Chunks and the page end must get by without a
    // frame to draw in.
    DrvFBWritePrinter(host.job, 5, 0, 0, 0, reinterpret_cast<uintptr_t>(box));
    DrvFBEndPage(host.job, 1, 0, 0, 0, 0);
    EXPECT_EQ(host.End(), 1u);
    const std::string bytes = host.Bytes();
    EXPECT_EQ(Count(bytes, "$PJL PAGE"), 0u);
    // The refused sheet leaves out its page header, but the job around it still has one header and
    // one trailer.
    EXPECT_EQ(Count(bytes, JOB_HEADER), 1u);
    EXPECT_EQ(Count(bytes, TRAILER), 1u);
}

TEST(EntryPoints, NullSettingsRecordsAreRefused) {
    Host host;
    ASSERT_NE(host.Start(), 0u);
    EXPECT_EQ(DrvFBStartPage(host.job, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, 0), 0u);
    // The refusals leave the job as it was, so it still ends normally.
    EXPECT_EQ(host.End(), 1u);
}

// Failing each allocation of the job's start in turn: either no job, or a job
// with everything it writes through, that runs to its end.
TEST(EntryPoints, StartDocGivesBackEverythingWhenMemoryRunsOut) {
    u32 refused = 0;
    for (u32 nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(nth);
        Host host;
        // Arms the failure of the nth allocation from here on. If the start needs fewer than n,
        // nothing fails during it and the job runs with all its memory.
        PlatformTestFailAlloc(nth);
        const uintptr_t job = host.Start();
        // Disarmed before the page is driven, so that an unused failure does not strike there.
        PlatformTestFailAlloc(0);
        if (!job) {
            ++refused;
            // There is no handle and so nothing to end; StartDoc has to have released its own
            // blocks.
            continue;
        }
        // A job that was given out may lack memory it can do without, but not the intake buffer or
        // the settings copy.
        EXPECT_NE(host.State().intake.intakeBuffer, nullptr);
        EXPECT_NE(host.State().settingsCopy, nullptr);
        host.Page(1, {0x07, 0x07});
        EXPECT_EQ(host.End(), 1u);
    }
    EXPECT_GE(refused, 3u) << "job block, settings copy and intake buffer";
}

// An incompatible change that cannot obtain a new intake buffer leaves a job
// that refuses chunks but still runs to its end without writing through null.
TEST(EntryPoints, SettingsChangeWithoutMemoryLeavesAJobThatStillEnds) {
    u32 withoutIntake = 0;
    for (u32 nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        Host host;
        ASSERT_NE(host.Start(), 0u);
        // A sheet is sent first, so the job header is out and the trailer is due whatever happens
        // next.
        host.Page(1);
        host.settings.Set16(DRVFB_PINFO_RESOLUTION, 300);
        PlatformTestFailAlloc(nth);
        // The update reports success even when the allocation fails, so a host learns of it only
        // when a later chunk is refused.
        EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address()), 1u);
        PlatformTestFailAlloc(0);
        // Runs a page with commands in both states, with and without an intake buffer. The result
        // is not checked, because it may differ between them.
        host.Page(2, {0x07, 0x07, 0x07});
        if (!host.State().intake.intakeBuffer) {
            ++withoutIntake;
            const u8 chunk[1] = {0x07};
            // The chunk has a valid address and length, so the missing buffer is the only reason
            // to refuse it.
            EXPECT_EQ(DrvFBWritePrinter(host.job, 1, 0, 0, 0, reinterpret_cast<uintptr_t>(chunk)), 0u);
        }
        EXPECT_EQ(host.End(), 1u);
        EXPECT_EQ(Count(host.Bytes(), TRAILER), 1u);
    }
    // Makes sure that at least one of the three positions did hit the intake buffer; otherwise the
    // loop would pass without testing the refusal.
    EXPECT_GE(withoutIntake, 1u);
}

}  // namespace
}  // namespace drvfb
