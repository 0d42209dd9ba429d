// Command intake: the early pass before a chunk that would reach the
// threshold, whole chunks in arrival order, and sheet completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/job.h"
#include "driver/intake.h"
#include "driver/job_state.h"
#include "driver/pinfo.h"
#include "support/pinfo_builder.h"
#include "platform/platform.h"
#include "raster/frame_buffer.h"
#include "support/recording_printer.h"
#include "stream/printer_stream.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

// Held bytes and chunk bytes are one-byte opcodes that the interpreter skips,
// different from each other so that the intake's content shows which is which.
constexpr u8 HELD = 0x07;
// Zero is the third value the tests look for: it marks intake bytes that are unused or already
// consumed.
constexpr u8 CHUNK = 0x08;

// Works on a bare job with a hand-allocated intake buffer and no page frame. Tests that need a
// frame or a printer attach them themselves.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        job = test::NewJob();
        ASSERT_NE(job, nullptr);
        job->settings.monochrome = 1;
        job->intake.intakeBuffer = static_cast<u8*>(PlatformAlloc(INTAKE_BUFFER_SIZE));
        ASSERT_NE(job->intake.intakeBuffer, nullptr);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so job may be null. The buffer
    // pointer may be null as well, after the tests that release it themselves.
    void TearDown() override {
        if (job) {
            ReleasePageFrame(*job);
            PlatformFree(job->intake.intakeBuffer);
        }
    }
    // Fills the intake directly, past AppendCommands, so no threshold is checked. Bytes beyond the
    // count keep their old content, and the count must not exceed INTAKE_BUFFER_SIZE.
    void Hold(u32 bytes) {
        std::fill_n(job->intake.intakeBuffer, bytes, HELD);
        job->intake.intakeUsed = bytes;
    }
    // Counts in the half-open range from "from" up to but not including "to".
    u32 CountOf(u8 value, u32 from, u32 to) const {
        return u32(std::count(job->intake.intakeBuffer + from, job->intake.intakeBuffer + to, value));
    }
    test::JobPtr job;
};

// An early pass is expected when held, the low 16 bits of length and pendingBytes together reach
// AUTO_FLUSH_THRESHOLD.
struct ThresholdCase {
    u32 held;
    u32 length;
    u32 pendingBytes;
    bool earlyPass;
    const char* why;
};

// The sum needs more than 32 bits: 0x3FD000 + 0xFFFF + 0xFFFF0000 is 0x1003FCFFF, which cut to 32
// bits would be 0x3FCFFF, less than was already held. In the last row 0x10000 counts as 0, leaving
// the sum one short.
constexpr ThresholdCase THRESHOLD_CASES[] = {
    {AUTO_FLUSH_THRESHOLD - 4096, 4096, 0, true, "the sum equals the threshold"},
    {AUTO_FLUSH_THRESHOLD - 4096, 4095, 0, false, "one byte below the threshold"},
    {100, 10, AUTO_FLUSH_THRESHOLD - 110, true, "pendingBytes carries a short chunk over"},
    {100, 10, AUTO_FLUSH_THRESHOLD - 111, false, "pendingBytes one short"},
    {100, 0, AUTO_FLUSH_THRESHOLD - 100, true, "an empty chunk whose pendingBytes reaches it"},
    {0, 1, 0xFFFFFFFF, true, "the largest pendingBytes"},
    {0x3FD000, 0xFFFF, 0xFFFF0000, true, "a sum that would wrap round in 32 bits"},
    {AUTO_FLUSH_THRESHOLD - 1, 0x10000, 0, false, "only the low 16 bits of the length count"},
};

TEST_F(IntakeTest, EarlyPassOnlyWhenTheChunkWouldReachTheThreshold) {
    const std::vector<u8> chunk(0xFFFF, CHUNK);
    for (const ThresholdCase& c : THRESHOLD_CASES) {
        SCOPED_TRACE(c.why);
        // All rows share one job, so bytes left by the previous row would otherwise be counted in
        // this one.
        std::fill_n(job->intake.intakeBuffer, INTAKE_BUFFER_SIZE, 0);
        Hold(c.held);
        // An early pass leaves this flag set, and a row that expects none would then see the
        // previous row's.
        job->intake.interpreterResume = 0;
        const u32 n = c.length & 0xFFFF;

        // The chunk has 0xFFFF bytes, enough for the largest length the low 16 bits can give. The
        // row with length 0x10000 reads none of them.
        EXPECT_EQ(AppendCommands(*job, chunk.data(), c.length, c.pendingBytes, 0, 0), 1);

        if (c.earlyPass) {
            EXPECT_EQ(job->intake.interpreterResume, 1);
            ASSERT_EQ(job->intake.intakeUsed, n);
            EXPECT_EQ(CountOf(CHUNK, 0, n), n) << "the chunk starts the fresh buffer";
            EXPECT_EQ(CountOf(0, n, INTAKE_BUFFER_SIZE), INTAKE_BUFFER_SIZE - n)
                << "the held bytes were consumed";
        } else {
            EXPECT_EQ(job->intake.interpreterResume, 0);
            // Without an early pass the chunk goes directly behind the held bytes, which stay
            // uninterpreted.
            ASSERT_EQ(job->intake.intakeUsed, c.held + n);
            EXPECT_EQ(CountOf(HELD, 0, c.held), c.held);
            EXPECT_EQ(CountOf(CHUNK, c.held, c.held + n), n);
        }
        EXPECT_LE(job->intake.intakeUsed, INTAKE_BUFFER_SIZE);
    }
}

// A null pointer is accepted as long as the length is 0.
TEST_F(IntakeTest, EmptyChunkChangesNothing) {
    Hold(1000);
    EXPECT_EQ(AppendCommands(*job, nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(job->intake.intakeUsed, 1000u);
    EXPECT_EQ(job->intake.interpreterResume, 0);
    EXPECT_EQ(CountOf(HELD, 0, 1000), 1000u);
}

// The five values all differ, so a lost, repeated or swapped byte would show in the comparison.
TEST_F(IntakeTest, ChunksAreKeptWholeInArrivalOrder) {
    const u8 first[3] = {0x07, 0x09, 0x0A};
    const u8 second[2] = {0x0B, 0x0C};
    AppendCommands(*job, first, 3, 0, 0, 0);
    AppendCommands(*job, second, 2, 0, 0, 0);
    ASSERT_EQ(job->intake.intakeUsed, 5u);
    const u8 want[5] = {0x07, 0x09, 0x0A, 0x0B, 0x0C};
    EXPECT_TRUE(std::equal(want, want + 5, job->intake.intakeBuffer));
}

TEST_F(IntakeTest, RefusesWhatItCannotHold) {
    const u8 bytes[4] = {CHUNK, CHUNK, CHUNK, CHUNK};
    EXPECT_EQ(AppendCommands(*job, nullptr, 4, 0, 0, 0), 0) << "bytes missing";
    EXPECT_EQ(job->intake.intakeUsed, 0u);

    PlatformFree(job->intake.intakeBuffer);
    // Set to null so that TearDown does not free the buffer a second time.
    job->intake.intakeBuffer = nullptr;
    EXPECT_EQ(AppendCommands(*job, bytes, 4, 0, 0, 0), 0) << "no intake buffer";
    // Here pendingBytes alone reaches the threshold, so the refusal must also hold where an early
    // pass would be due.
    EXPECT_EQ(AppendCommands(*job, bytes, 4, AUTO_FLUSH_THRESHOLD, 0, 0), 0);
    EXPECT_EQ(job->intake.intakeUsed, 0u);
    // Completing a page still reports success when there is no intake buffer to interpret.
    EXPECT_EQ(CompletePage(*job, 0, 0, 0), 1);
}

TEST_F(IntakeTest, PageNotLastOnSheetEmptiesTheIntakeAndSendsNothing) {
    test::RecordingPrinter printer;
    job->channel.printerHandle = printer.handle;
    job->channel.spoolOpen = 1;
    Hold(500);
    EXPECT_EQ(CompletePage(*job, 0, 0, 0), 1);
    // Flushed before the check, so that output still waiting in the spool buffer would reach the
    // printer and be noticed.
    SpoolFlush(*job);
    EXPECT_EQ(job->intake.intakeUsed, 0u);
    EXPECT_EQ(CountOf(0, 0, 500), 500u) << "interpreted";
    EXPECT_TRUE(printer.calls.empty());
}

TEST_F(IntakeTest, ResumeFlagDoesNotOutliveTheLogicalPage) {
    // An early pass caused by pendingBytes alone, and then no more chunks.
    Hold(10);
    // 10 held bytes + 0 + the threshold is over the limit, so the pass runs; with no chunk to add,
    // the intake is left empty.
    AppendCommands(*job, nullptr, 0, AUTO_FLUSH_THRESHOLD, 0, 0);
    ASSERT_EQ(job->intake.interpreterResume, 1);
    ASSERT_EQ(job->intake.intakeUsed, 0u);
    CompletePage(*job, 0, 0, 0);
    // A flag left set would make the next logical page start as the continuation of this one.
    EXPECT_EQ(job->intake.interpreterResume, 0);
}

// Moves on by one character after each match, so overlapping matches count too.
size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

TEST_F(IntakeTest, LastPageOnSheetSendsJobHeaderOnceThenPages) {
    test::RecordingPrinter printer;
    job->channel.printerHandle = printer.handle;
    job->channel.spoolOpen = 1;
    test::PInfoBuilder settings;
    job->settings.resolution = 600;
    job->settings.paperKind = 5;
    job->settings.copies = 1;
    job->progress.jobHeaderPending = 1;

    for (int sheet = 0; sheet < 2; ++sheet) {
        // The frame is set up again for each sheet, while the pending header flag is set only once
        // before the loop. That is why the header is expected once and the page commands twice.
        SetUpPageFrame(*job, settings.data());
        EXPECT_EQ(CompletePage(*job, 0, 0, 1), 1);
    }
    SpoolFlush(*job);
    EXPECT_EQ(job->progress.jobHeaderPending, 0);
    EXPECT_EQ(job->progress.jobTrailerDue, 1);
    // The sheet's chunks are kept for the next sheet, none of them committed.
    for (const FramePlane& plane : job->frame.planes)
        for (u8 flag : plane.committed) ASSERT_EQ(flag, 0) << "frame not cleared for the next sheet";

    const std::string bytes = printer.AllBytes();
    EXPECT_EQ(Count(bytes, "@PJL ENTER LANGUAGE = SMART"), 1u);
    EXPECT_EQ(Count(bytes, "$PJL PAGE A4 AUTO\r\n"), 2u);
    EXPECT_EQ(Count(bytes, "$PJL PRINT 4\r\n"), 2u);
    EXPECT_LT(bytes.find("@PJL ENTER LANGUAGE"), bytes.find("$PJL RESOLUTION = 600"));
}

// A sheet without usable geometry is dropped, yet completing it still returns 1 and the job header
// goes out.
TEST_F(IntakeTest, RefusedSheetSendsOnlyThePendingJobHeader) {
    test::RecordingPrinter printer;
    job->channel.printerHandle = printer.handle;
    job->channel.spoolOpen = 1;
    job->progress.jobHeaderPending = 1;
    job->frame.geometry.usable = false;  // no geometry accepted for this sheet
    EXPECT_EQ(CompletePage(*job, 0, 0, 1), 1);
    SpoolFlush(*job);
    const std::string bytes = printer.AllBytes();
    EXPECT_EQ(Count(bytes, "@PJL ENTER LANGUAGE = SMART"), 1u);
    EXPECT_EQ(Count(bytes, "$PJL PAGE"), 0u);
    EXPECT_EQ(Count(bytes, "$PJL PRINT 4"), 0u);
    // The trailer is due even though no page was sent, because the header has already opened the
    // job at the printer.
    EXPECT_EQ(job->progress.jobTrailerDue, 1);
}

TEST_F(IntakeTest, AbortedJobGivesBackItsMemory) {
    test::PInfoBuilder settings;
    job->settings.resolution = 600;
    job->settings.paperKind = 5;
    // Gives the job a frame to release besides its intake buffer, so that both kinds of memory are
    // covered.
    SetUpPageFrame(*job, settings.data());
    ASSERT_EQ(ReleaseAbortedJob(*job), 1);
    EXPECT_EQ(job->intake.intakeBuffer, nullptr);
    EXPECT_EQ(job->frame.planes[0].base, nullptr);
}

}  // namespace
}  // namespace drvfb
