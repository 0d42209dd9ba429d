// The entry points under hostile use: handles that are not (or no longer)
// jobs, a printer that fails, settings changes in the record modes, and
// sheets whose drawing exceeds the work bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/job.h"
#include "driver/job_state.h"
#include "modes/modes.h"
#include "driver/pinfo.h"
#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "raster/frame_buffer.h"
#include "stream/output_channel.h"
#include "support/pinfo_builder.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

using test::PInfoBuilder;
using test::RecordingPrinter;

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

const std::string PAGE_END = "$PJL PRINT 4\r\n";
const std::string TRAILER = "$PJL EOJ\r\n";

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

u32 CommittedChunks(const FrameBuffer& frame) {
    u32 n = 0;
    for (const FramePlane& plane : frame.planes)
        for (u8 flag : plane.committed) n += flag;
    return n;
}

struct Host {
    RecordingPrinter printer;
    PInfoBuilder settings;
    uintptr_t job = 0;

    uintptr_t Start() { return job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, settings.address()); }
    JobState& State() const { return *reinterpret_cast<JobState*>(job); }
    uintptr_t StartPage() { return DrvFBStartPage(job, 0, 0, 0, 0, settings.address()); }
    uintptr_t Write(const std::vector<u8>& bytes, u32 pending = 0) {
        return DrvFBWritePrinter(job, bytes.size(), pending, 0, 0, Address(bytes.data()));
    }
    uintptr_t EndPage(u32 number) { return DrvFBEndPage(job, number, 0, 0, 0, 0); }
    uintptr_t Page(u32 number, const std::vector<u8>& commands = {}) {
        StartPage();
        if (!commands.empty()) Write(commands);
        return EndPage(number);
    }
    uintptr_t End() { return DrvFBEndDoc(job, 0, 0, 0, 0, 0); }
};

// Every entry point that takes a handle, called with `handle`.
std::vector<uintptr_t> CallEveryEntryPoint(uintptr_t handle, PInfoBuilder& settings) {
    const u8 chunk[2] = {0x07, 0x07};
    return {DrvFBStartPage(handle, 0, 0, 0, 0, settings.address()),
            DrvFBWritePrinter(handle, 2, 0, 0, 0, Address(chunk)),
            DrvFBEndPage(handle, 1, 0, 0, 0, 0),
            DrvFBUpdatePInfo(handle, 0, 0, 0, 0, settings.address()),
            DrvFBEndDoc(handle, 0, 0, 0, 0, 0),
            DrvFBAbort(handle, 2, 0, 0, 0, 0)};
}

TEST(Robustness, HandlesThatAreNoLongerJobsReturnZeroAndTouchNothing) {
    struct Case {
        const char* why;
        bool abort;
    };
    for (const Case& c : {Case{"after EndDoc", false}, Case{"after Abort", true}}) {
        SCOPED_TRACE(c.why);
        Host host;
        ASSERT_NE(host.Start(), 0u);
        host.Page(1);
        EXPECT_EQ(c.abort ? DrvFBAbort(host.job, 2, 0, 0, 0, 0) : host.End(), 1u);
        const size_t calls = host.printer.calls.size();
        for (uintptr_t result : CallEveryEntryPoint(host.job, host.settings)) EXPECT_EQ(result, 0u);
        EXPECT_EQ(host.printer.calls.size(), calls) << "the printer saw nothing more";
    }
}

TEST(Robustness, AddressThatWasNeverAJobIsRefused) {
    PInfoBuilder settings;
    std::vector<u8> notAJob(sizeof(JobState) + 64, 0xA5);
    for (uintptr_t result : CallEveryEntryPoint(Address(notAJob.data()), settings)) EXPECT_EQ(result, 0u);
    EXPECT_EQ(notAJob, std::vector<u8>(sizeof(JobState) + 64, 0xA5));
}

TEST(Robustness, TwoLiveJobsKeepTheirHandlesApart) {
    Host first, second;
    ASSERT_NE(first.Start(), 0u);
    ASSERT_NE(second.Start(), 0u);
    EXPECT_EQ(first.End(), 1u);
    EXPECT_EQ(second.Page(1), 1u) << "the other job is still live";
    EXPECT_EQ(second.End(), 1u);
    EXPECT_EQ(Count(second.printer.AllBytes(), PAGE_END), 1u);
}

// The channel closes at the first failed send; from then on nothing can
// reach the printer, and the entry points say so.
TEST(Robustness, FailedPrinterIsReportedAndLaterPagesAreNotRendered) {
    struct Case {
        const char* why;
        bool hostFault;  // the host's fault injection, else the callback printer fails
    };
    for (const Case& c : {Case{"host fault injection", true}, Case{"callback printer fails", false}}) {
        SCOPED_TRACE(c.why);
        Host host;
        ASSERT_NE(host.Start(), 0u);
        EXPECT_EQ(host.Page(1), 1u);
        if (c.hostFault) DrvFBHostFailWrite(host.printer.handle, 1);
        else host.printer.failWriteAt = host.printer.writes + 1;
        EXPECT_EQ(host.Page(2), 0u) << "the sheet did not reach the printer";
        ASSERT_TRUE(DrvFBHostPrinterClosed(host.printer.handle));
        const size_t calls = host.printer.calls.size();

        EXPECT_EQ(host.StartPage(), 0u);
        EXPECT_EQ(host.Write({DRVFB_CMD_BOX, 8, 0, 64, 0}), 0u);
        EXPECT_EQ(host.State().intake.intakeUsed, 0u);
        EXPECT_EQ(host.EndPage(3), 0u);
        EXPECT_EQ(CommittedChunks(host.State().frame), 0u) << "nothing drawn for a page that cannot print";
        EXPECT_EQ(host.End(), 0u);
        EXPECT_EQ(host.printer.calls.size(), calls);
    }
}

TEST(Robustness, AbortAfterAFailedPrinterReleasesAndReportsTheLostTrailer) {
    for (u32 stage : {1u, 2u}) {
        SCOPED_TRACE(stage);
        Host host;
        host.printer.failWriteAt = 1;
        ASSERT_NE(host.Start(), 0u);
        EXPECT_EQ(host.Page(1), 0u);
        EXPECT_EQ(DrvFBAbort(host.job, stage, 0, 0, 0, 0), stage > 1 ? 0u : 1u);
    }
}

TEST(Robustness, RecordModesAreUnaffectedByTheChannelDuringTheJob) {
    for (u32 offset : {DRVFB_PINFO_MANUAL_DUPLEX, DRVFB_PINFO_PAGE_ORDER, DRVFB_PINFO_BOOKLET}) {
        SCOPED_TRACE(offset);
        Host host;
        host.printer.failWriteAt = 1;
        host.settings.Set16(offset, 1);
        ASSERT_NE(host.Start(), 0u);
        for (u32 page = 1; page <= 2; ++page) EXPECT_EQ(host.Page(page, {DRVFB_CMD_BOX, 8, 0, 64, 0}), 1u);
        EXPECT_EQ(host.printer.writes, 0);
        host.End();
    }
}

// A replay's sheets go through the job's sheet driver: once the channel has
// failed they are neither drawn nor sent, and the driver says so.
TEST(Robustness, ReplayAfterAFailedPrinterRendersNothing) {
    Host host;
    host.settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    ASSERT_NE(host.Start(), 0u);
    JobState& job = host.State();
    const SheetDriver sheets = ModeJobOf(job).sheets;
    const u8 box[5] = {DRVFB_CMD_BOX, 8, 0, 64, 0};
    EXPECT_EQ(sheets.startSheet(sheets.job, job.settingsCopy), 1u);
    EXPECT_EQ(sheets.feedChunk(sheets.job, box, 5, 0, 0, 0), 1u);
    DrvFBHostFailWrite(host.printer.handle, 1);
    sheets.completeSheet(sheets.job, 0, 0, 1);
    SpoolFlush(job.channel);  // as a replay does after its pass
    ASSERT_TRUE(DrvFBHostPrinterClosed(host.printer.handle));

    EXPECT_EQ(sheets.startSheet(sheets.job, job.settingsCopy), 0u);
    EXPECT_EQ(sheets.feedChunk(sheets.job, box, 5, 0, 0, 0), 0u);
    EXPECT_EQ(job.intake.intakeUsed, 0u);
    const size_t calls = host.printer.calls.size();
    EXPECT_EQ(sheets.completeSheet(sheets.job, 0, 0, 1), 0u);
    EXPECT_EQ(CommittedChunks(job.frame), 0u);
    EXPECT_EQ(host.printer.calls.size(), calls);
    EXPECT_EQ(host.End(), 0u);
}

// Record modes make every sheet in their replays: a change of the N-up
// count in the middle of the job must not send the partly filled sheet.
TEST(Robustness, SettingsChangeInARecordModeCompletesNothing) {
    for (u32 offset : {DRVFB_PINFO_MANUAL_DUPLEX, DRVFB_PINFO_PAGE_ORDER, DRVFB_PINFO_BOOKLET}) {
        SCOPED_TRACE(offset);
        Host host;
        host.settings.Set16(offset, 1).Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
        ASSERT_NE(host.Start(), 0u);
        host.Page(1, {DRVFB_CMD_BOX, 8, 0, 64, 0});
        host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2).Set16(DRVFB_PINFO_RESOLUTION, 300);
        EXPECT_EQ(DrvFBUpdatePInfo(host.job, 0, 0, 0, 0, host.settings.address()), 1u);
        EXPECT_EQ(host.printer.writes, 0) << "no job header, no page during the job";
        host.Page(2);
        EXPECT_EQ(host.printer.writes, 0);
        host.End();
    }
}

std::vector<u8> SetRopColour(u8 rop, u32 colour) {
    return {DRVFB_CMD_SET_ROP_COLOUR, rop, u8(colour), u8(colour >> 8), u8(colour >> 16), u8(colour >> 24)};
}
void Append(std::vector<u8>& to, const std::vector<u8>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A sheet of 256 x 257 pixels, painted black whole, then more drawing of
// one kind. Past the work bound the white box at the end is not drawn; the
// sheet is still sent, and the next sheet starts with the whole bound again.
TEST(Robustness, DrawingPastTheWorkBoundIsSkippedAndTheSheetStillSent) {
    const std::vector<u8> box = {DRVFB_CMD_BOX, 0, 1, 0, 1};  // 256 rows of 256 pixels
    // A diagonal across the sheet and back (about 256 pixels each way).
    const std::vector<u8> lines = {DRVFB_CMD_LINE_TO, 255, 0, 255, 0, DRVFB_CMD_LINE_TO, 0, 0, 0, 0};
    // One grey pixel scaled to 256 x 256.
    const std::vector<u8> image = {DRVFB_CMD_IMAGE, 0, 8, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0x40, 0, 0, 0};
    struct Case {
        const char* what;
        const std::vector<u8>& filler;
        u32 beyond;  // repeats that pass the bound
    };
    const u32 sheetPixels = 257 * 256;
    for (const Case& c : {Case{"boxes", box, FB_WORK_FACTOR + 1}, Case{"lines", lines, FB_WORK_FACTOR * sheetPixels / 400},
                          Case{"images", image, FB_WORK_FACTOR + 1}}) {
        SCOPED_TRACE(c.what);
        Host host;
        host.settings.Set16(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM)
            .Set16(DRVFB_PINFO_CUSTOM_WIDTH, 256)
            .Set16(DRVFB_PINFO_CUSTOM_HEIGHT, 257);
        ASSERT_NE(host.Start(), 0u);
        u32 page = 1;
        for (u32 repeats : {1u, c.beyond}) {
            SCOPED_TRACE(repeats);
            std::vector<u8> commands = SetRopColour(0xF0, DRVFB_COLOUR_BLACK);
            Append(commands, box);
            for (u32 i = 0; i < repeats; ++i) Append(commands, c.filler);
            Append(commands, SetRopColour(0xF0, DRVFB_COLOUR_WHITE));
            Append(commands, {DRVFB_CMD_SET_Y, 0, 0, DRVFB_CMD_SET_X, 0, 0, DRVFB_CMD_BOX_SMALL, 1, 8});
            ASSERT_LE(commands.size(), 0xFFFFu);
            ASSERT_EQ(host.StartPage(), 1u);
            host.Write(commands);
            host.Write({}, 0x7FFFFFFF);  // interpret now, with the sheet still open
            const u8* plane = host.State().frame.planes[PLANE_K].base;
            ASSERT_NE(plane, nullptr);
            EXPECT_EQ(plane[0], repeats == 1 ? 0x00 : 0xFF) << "the white box is drawn only within the bound";
            EXPECT_EQ(plane[1], 0xFF);
            EXPECT_EQ(host.EndPage(page++), 1u);
        }
        EXPECT_EQ(host.End(), 1u);
        EXPECT_EQ(Count(host.printer.AllBytes(), PAGE_END), 2u);
    }
}

}  // namespace
}  // namespace drvfb
