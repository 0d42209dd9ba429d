/*
 * Tests the buffered channel between the driver and the spooler: when bytes are held, when they
 * are sent, how they are split and what a failure does. Tests call SpoolWrite, SpoolFlush and the
 * document functions on a job whose handle leads to a recording printer, then compare the recorded
 * calls with the channel's own fields. The channel state carries over between calls: spoolCount
 * says how much is held, and a failed send clears spoolOpen and the handle, after which writes are
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/job_state.h"
#include "stream/printer_stream.h"
#include "support/recording_printer.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

using K = test::SpoolCall;
using Kinds = std::vector<K::Kind>;
using Sizes = std::vector<size_t>;

// SetUp opens the channel directly without starting a document, so recordings begin with the
// test's own calls. The names it copies in are what SpoolStartDocument later passes on.
class OutputChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(job, nullptr);
        job->channel.printerHandle = printer.handle;
        job->channel.spoolOpen = 1;
        Utf16Copy(job->channel.docName, PATH_UNITS, u"report");
        Utf16Copy(job->channel.dataType, 32, u"RAW");
    }
    // Distinct bytes so that order and completeness show.
    static std::string Bytes(size_t n, int seed = 0) {
        std::string s(n, 0);
        // The pattern runs through all 256 byte values before repeating. A full piece of 32752
        // bytes is not a multiple of 256, so the next piece starts with a different byte (144
        // instead of 0 for seed 0) and swapped pieces are noticed.
        for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed) & 0xFF);
        return s;
    }
    u32 Write(const std::string& s) {
        return SpoolWrite(*job, reinterpret_cast<const u8*>(s.data()), u32(s.size()));
    }
    test::RecordingPrinter printer;
    test::JobPtr job = test::NewJob();
};

// Bytes are held while the total stays below 4096. Otherwise the held bytes go out first as their
// own write and the new data follows directly, in pieces of at most 32752: 100 + 3995 = 4095 is
// held, while 100 + 3996 = 4096 gives writes of 100 and 3996.
TEST_F(OutputChannel, FullBufferRule) {
    struct Case {
        size_t held, length;
        Sizes writes;  // spooler calls made by the second write
        u32 countAfter;
    };
    const Case cases[] = {
        {0, 4095, {}, 4095},
        {0, 4096, {4096}, 0},
        {100, 3995, {}, 4095},
        {100, 3996, {100, 3996}, 0},
        {0, 70000, {32752, 32752, 4496}, 0},
        {10, 32752, {10, 32752}, 0},
        {0, 65504, {32752, 32752}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "held " << c.held << ", write " << c.length);
        test::RecordingPrinter p;
        auto j = test::NewJob();
        j->channel.printerHandle = p.handle;
        j->channel.spoolOpen = 1;
        // Different seeds make the two writes distinguishable, so a wrong order shows in the final
        // comparison.
        std::string first = Bytes(c.held, 1), second = Bytes(c.length, 2);
        if (c.held) {
            EXPECT_EQ(SpoolWrite(*j, reinterpret_cast<const u8*>(first.data()), u32(c.held)), c.held);
        }
        EXPECT_TRUE(p.calls.empty());
        EXPECT_EQ(SpoolWrite(*j, reinterpret_cast<const u8*>(second.data()), u32(c.length)), c.length);
        EXPECT_EQ(p.WriteSizes(), c.writes);
        EXPECT_EQ(j->channel.spoolCount, c.countAfter);
        // Brings out what is still held, so that one comparison covers both the held and the
        // direct cases.
        SpoolFlush(*j);
        EXPECT_EQ(p.AllBytes(), first + second);
    }
}

TEST_F(OutputChannel, SmallWritesCollectAndFlushOnce) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Write(Bytes(12, i)), 12u);
    EXPECT_TRUE(printer.calls.empty());
    SpoolFlush(*job);
    EXPECT_EQ(printer.WriteSizes(), Sizes{120});
    SpoolFlush(*job);  // empty buffer: no call
    EXPECT_EQ(printer.calls.size(), 1u);
}

// A refused write returns 0 and leaves the buffer as it was.
TEST_F(OutputChannel, RefusedWritesChangeNothing) {
    EXPECT_EQ(Write(""), 0u);
    EXPECT_EQ(SpoolWrite(*job, nullptr, 5), 0u);
    EXPECT_EQ(job->channel.spoolCount, 0u);
    job->channel.spoolOpen = 0;
    EXPECT_EQ(Write("abc"), 0u);
    // A negative spoolOpen counts as closed too, so testing it for non-zero would not be enough.
    // The 5000 bytes are enough to take the direct route past the buffer.
    job->channel.spoolOpen = -1;
    EXPECT_EQ(Write(Bytes(5000)), 0u);
    EXPECT_EQ(job->channel.spoolCount, 0u);
    EXPECT_TRUE(printer.calls.empty());
}

TEST_F(OutputChannel, FailedSendClosesTheChannelForGood) {
    printer.failWriteAt = 2;
    // The result is 0 although the first piece has already reached the printer, so a caller can't
    // read 0 as "nothing was sent".
    EXPECT_EQ(Write(Bytes(70000)), 0u);
    EXPECT_EQ(printer.Kinds(), (Kinds{K::WRITE, K::WRITE, K::END_PAGE, K::END_DOC, K::CLOSE}));
    EXPECT_EQ(printer.AllBytes(), Bytes(70000).substr(0, 32752));  // the third piece is dropped
    EXPECT_EQ(job->channel.spoolOpen, 0);
    EXPECT_EQ(job->channel.printerHandle, nullptr);
    EXPECT_EQ(job->channel.spoolCount, 0u);
    EXPECT_TRUE(DrvFBHostPrinterClosed(printer.handle));

    // Once closed, no function may reach the printer again; the call count taken here proves it.
    // SpoolEndDocument still returns 1 in that state.
    size_t calls = printer.calls.size();
    EXPECT_EQ(Write("more"), 0u);
    EXPECT_EQ(Write(Bytes(9000)), 0u);
    SpoolFlush(*job);
    EXPECT_EQ(SpoolEndDocument(*job), 1);
    EXPECT_EQ(printer.calls.size(), calls);
}

// 4 + 5000 exceeds the buffer, so the held bytes must go first. When that send fails the 5000
// bytes are not tried, as sending them would leave a gap in the stream.
TEST_F(OutputChannel, FailedFlushOfHeldBytesDropsTheLargeWrite) {
    Write("held");
    printer.failWriteAt = 1;
    EXPECT_EQ(Write(Bytes(5000)), 0u);
    EXPECT_EQ(printer.Kinds(), (Kinds{K::WRITE, K::END_PAGE, K::END_DOC, K::CLOSE}));
    EXPECT_EQ(printer.AllBytes(), "");
}

TEST_F(OutputChannel, FailureThroughTheHostFaultInjection) {
    DrvFBHostFailWrite(printer.handle, 1);
    // Three bytes are simply held, so the fault is met in SpoolFlush.
    Write("abc");
    SpoolFlush(*job);
    // The injected fault stops the call before the callback: only the
    // failure path reaches the recording.
    EXPECT_EQ(printer.Kinds(), (Kinds{K::END_PAGE, K::END_DOC, K::CLOSE}));
    EXPECT_EQ(job->channel.spoolOpen, 0);
}

// A printer may accept fewer bytes than offered. The rest is offered again from where it stopped,
// and the write still counts as a full success.
TEST_F(OutputChannel, ShortWritesAreCompleted) {
    printer.shortWriteLimit = 1000;
    std::string data = Bytes(4500);
    EXPECT_EQ(Write(data), 4500u);
    EXPECT_EQ(printer.WriteSizes(), (Sizes{1000, 1000, 1000, 1000, 500}));
    EXPECT_EQ(printer.AllBytes(), data);
    EXPECT_EQ(job->channel.spoolOpen, 1);
}

TEST_F(OutputChannel, ShortWritesOfPiecesStayInOrder) {
    printer.shortWriteLimit = 30000;
    std::string data = Bytes(70000, 3);
    EXPECT_EQ(Write(data), 70000u);
    // Each piece is finished before the next begins: 30000 + 2752 makes one piece of 32752, and
    // the final 4496 fits under the limit.
    EXPECT_EQ(printer.WriteSizes(), (Sizes{30000, 2752, 30000, 2752, 4496}));
    EXPECT_EQ(printer.AllBytes(), data);
}

// The callback reports success with zero bytes written. This has to count as a failure, since
// retrying the remainder would never end.
TEST_F(OutputChannel, WriteWithoutProgressIsAFailure) {
    // Value initialisation leaves the callbacks that aren't set here null.
    DrvFBPrinterCallbacks cb{};
    int ends = 0;
    cb.context = &ends;
    cb.write = [](void*, const void*, uint32_t, uint32_t* written) {
        *written = 0;
        return 1;
    };
    cb.endDoc = [](void* c) { ++*static_cast<int*>(c); return 1; };
    DrvFBPrinter* stalled = DrvFBHostCreatePrinter(&cb);
    job->channel.printerHandle = stalled;
    EXPECT_EQ(Write(Bytes(5000)), 0u);
    EXPECT_EQ(job->channel.spoolOpen, 0);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(DrvFBHostPrinterClosed(stalled));
    DrvFBHostDestroyPrinter(stalled);
}

// 100 + 0xFFFFFFF0 is 84 in 32 bits, which would look like a write that fits the buffer.
TEST_F(OutputChannel, HugeLengthIsNeverHeldByWrapAround) {
    // spoolCount + length wraps below 4096; the write must go out directly.
    struct Seen {
        std::vector<uint32_t> counts;
    } seen;
    DrvFBPrinterCallbacks cb{};
    cb.context = &seen;
    cb.write = [](void* c, const void*, uint32_t count, uint32_t* written) {
        auto& s = *static_cast<Seen*>(c);
        s.counts.push_back(count);
        *written = count;
        // The 100 held bytes are the first call, so the third call is the second piece of the
        // large write. Failing it ends a write that would otherwise run to nearly 4 GiB.
        return s.counts.size() < 3 ? 1 : 0;  // fail the second piece
    };
    DrvFBPrinter* p = DrvFBHostCreatePrinter(&cb);
    job->channel.printerHandle = p;
    Write(Bytes(100));
    std::string piece = Bytes(SPOOL_MAX_WRITE);
    EXPECT_EQ(SpoolWrite(*job, reinterpret_cast<const u8*>(piece.data()), 0xFFFFFFF0u), 0u);
    EXPECT_EQ(seen.counts, (std::vector<uint32_t>{100, SPOOL_MAX_WRITE, SPOOL_MAX_WRITE}));
    EXPECT_EQ(job->channel.spoolOpen, 0);
    DrvFBHostDestroyPrinter(p);
}

// SpoolSend bypasses the buffer, so it has to refuse an empty or closed send itself.
TEST_F(OutputChannel, SendRefusesEmptyOrClosed) {
    u8 b = 1;
    EXPECT_FALSE(SpoolSend(*job, &b, 0));
    job->channel.spoolOpen = 0;
    EXPECT_FALSE(SpoolSend(*job, &b, 1));
    EXPECT_TRUE(printer.calls.empty());
}

// Ending a document keeps the handle and the channel open, so the next one can start without
// reopening the printer. Each flush must come before its end call, or the held bytes would miss
// their document.
TEST_F(OutputChannel, SecondDocumentOnTheSameHandle) {
    Write("first pass");
    SpoolFlush(*job);
    EXPECT_EQ(SpoolEndDocument(*job), 1);
    EXPECT_EQ(SpoolStartDocument(*job), 1);
    Write("second pass");
    SpoolFlush(*job);
    EXPECT_EQ(SpoolEndDocument(*job), 1);
    EXPECT_EQ(printer.Kinds(), (Kinds{K::WRITE, K::END_DOC, K::START_DOC, K::WRITE, K::END_DOC}));
    EXPECT_EQ(printer.calls[2].docName, u"report");
    EXPECT_EQ(printer.calls[2].outputFile, u"");
    EXPECT_EQ(printer.calls[2].dataType, u"RAW");
    // Compares addresses, not text: docInfo points into the channel's own buffer, so that buffer
    // has to stay in place while docInfo is used.
    EXPECT_EQ(job->channel.docInfo.docName, job->channel.docName);
    EXPECT_EQ(printer.documents, (std::vector<std::string>{"first pass", "second pass"}));
    EXPECT_EQ(job->channel.spoolOpen, 1);
}

// No document was begun, so the handle is closed without an END_DOC call.
TEST_F(OutputChannel, FailedDocumentStartClosesTheHandle) {
    printer.failStartDoc = true;
    EXPECT_EQ(SpoolStartDocument(*job), 0);
    EXPECT_EQ(printer.Kinds(), (Kinds{K::START_DOC, K::CLOSE}));
    EXPECT_EQ(job->channel.spoolOpen, 0);
    EXPECT_EQ(job->channel.printerHandle, nullptr);
    EXPECT_EQ(Write("dropped"), 0u);
}

// Unlike a failed send, this leaves the channel open and reports success.
TEST_F(OutputChannel, EndDocumentWithNullHandleMakesNoCall) {
    job->channel.printerHandle = nullptr;
    EXPECT_EQ(SpoolEndDocument(*job), 1);
    EXPECT_TRUE(printer.calls.empty());
    EXPECT_EQ(job->channel.spoolOpen, 1);
}

// Buffering doesn't look at the handle, so a missing one is noticed only when the flush tries to
// send.
TEST_F(OutputChannel, OpenWithNullHandleFailsAtTheFirstSend) {
    job->channel.printerHandle = nullptr;
    EXPECT_EQ(Write("held"), 4u);  // held bytes are accepted
    SpoolFlush(*job);
    EXPECT_EQ(job->channel.spoolOpen, 0);
    EXPECT_TRUE(printer.calls.empty());
}

}  // namespace
}  // namespace drvfb
