// Fault injection through the platform layer's hooks: for a representative
// job of each mode, the nth spooler write, document start, file open, file
// read, file write, memory block, reserve and commit fails, for every n the
// job reaches. Each run must end with everything given back, a defined
// result, and what reached the printer before a failed write kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "driver/pinfo.h"
#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "platform/platform.h"
#include "support/pinfo_builder.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

using test::PInfoBuilder;
using test::RecordingPrinter;
using test::SpoolCall;

// The numeric order of these values is the index into the text table in Name. A new kind needs its
// text at the same position there, a case in SetFault and an entry in the list the test walks, or
// it is mislabelled or not tried at all.
enum class Fault { WRITE, START_DOC, OPEN_FILE, CREATE_FILE, READ_FILE, WRITE_FILE, ALLOC, RESERVE, COMMIT };
const char* Name(Fault f) {
    const char* names[] = {"write",      "start doc", "file open", "file create", "file read",
                           "file write", "alloc",     "reserve",   "commit"};
    return names[int(f)];
}

// Names of this process's own: the modes run as parallel test processes.
const std::string TEMP = ::testing::TempDir();
// TearDown removes both files by these names. A test process that shared them with another could
// delete the other's overlay in the middle of a job.
const std::string OVERLAY_PRESENT = TEMP + "drvfb_faults_overlay_" + std::to_string(getpid()) + ".ovl";
const std::string OVERLAY_MISSING = TEMP + "drvfb_faults_new_overlay_" + std::to_string(getpid()) + ".ovl";

struct ModeCase {
    const char* name;
    void (*setUp)(PInfoBuilder&);
};

// Each char becomes one 16-bit unit with no decoding, so the path has to be ASCII to arrive
// unchanged.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each row becomes a test instance of its own. A row's name also forms the test's name, so two
// rows may not differ in punctuation alone.
const ModeCase MODES[] = {
    {"plain mono", [](PInfoBuilder&) {}},
    {"plain colour 2-up with borders",
     [](PInfoBuilder& s) { s.Set16(DRVFB_PINFO_MONOCHROME, 0).Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2).Set32(DRVFB_PINFO_PAGE_BORDERS, 1); }},
    {"poster", [](PInfoBuilder& s) { s.Set16(DRVFB_PINFO_MONOCHROME, 0).Set16(DRVFB_PINFO_TILES_PER_SIDE, 2); }},
    {"manual duplex", [](PInfoBuilder& s) { s.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1); }},
    {"page order", [](PInfoBuilder& s) { s.Set16(DRVFB_PINFO_PAGE_ORDER, 1); }},
    {"booklet", [](PInfoBuilder& s) { s.Set32(DRVFB_PINFO_BOOKLET, 1); }},
    {"watermark record", [](PInfoBuilder& s) { s.Set32(DRVFB_PINFO_WATERMARK_MODE, 1); }},
    {"watermark apply", [](PInfoBuilder& s) { s.Set32(DRVFB_PINFO_WATERMARK_MODE, 2); }},
    {"overlay create",
     [](PInfoBuilder& s) {
         // Both overlay modes set the same mode value, 1. What separates them is whether the file
         // exists when the job starts, so this one is deleted before each run.
         s.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Wide(OVERLAY_MISSING));
         s.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
     }},
    {"overlay load",
     [](PInfoBuilder& s) {
         // SetUp creates this file with no content, and it stays in place for all runs of the
         // test.
         s.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Wide(OVERLAY_PRESENT));
         s.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
     }},
};

// A page's commands: a glyph defined and drawn, a grey box, an RGB box.
std::vector<u8> PageCommands() {
    // The definition is followed by 16 bytes of bitmap, four groups of four with only the top half
    // of the first byte set. The loop must match the sizes given in the definition, or the
    // interpreter would read the following commands out of step.
    std::vector<u8> c = {DRVFB_CMD_GLYPH_DEFINE, 0, 5, 0, 4, 0, 8, 0};
    for (int i = 0; i < 4; ++i) c.insert(c.end(), {0xF0, 0, 0, 0});
    c.insert(c.end(), {DRVFB_CMD_SET_Y, 20, 0, DRVFB_CMD_SET_X, 30, 0, DRVFB_CMD_GLYPH_DRAW, 5, 0});
    c.insert(c.end(), {DRVFB_CMD_SET_COLOUR, 0, 0, 0x80, 0x81, DRVFB_CMD_BOX, 40, 0, 100, 0});
    c.insert(c.end(), {DRVFB_CMD_SET_Y, 0, 1, DRVFB_CMD_SET_COLOUR, 0xFF, 0x80, 0x00, 0x87, DRVFB_CMD_BOX, 200, 0, 200, 0});
    return c;
}

// These kinds can change what a job prints without failing it, so the test leaves them out of the
// trailer comparison.
bool FileFault(Fault f) {
    return f == Fault::OPEN_FILE || f == Fault::CREATE_FILE || f == Fault::READ_FILE || f == Fault::WRITE_FILE;
}

struct Outcome {
    bool started = false;
    // Stays 0 when the job never starts, which passes the check for a result of at most 1. Only
    // started tells a refused job from a failed one.
    uintptr_t result = 0;  // DrvFBEndDoc's
};

// Runs one complete job of three pages. The page calls' results are ignored on purpose of
// coverage: after a fault the job goes on to DrvFBEndDoc, as it would for a caller that does not
// look at them. With two pages per sheet, three pages leave the second sheet half filled.
Outcome RunJob(const ModeCase& mode, RecordingPrinter& printer) {
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_PAPER_KIND, DRVFB_PAPER_CUSTOM)
        .Set16(DRVFB_PINFO_CUSTOM_WIDTH, 512)
        .Set16(DRVFB_PINFO_CUSTOM_HEIGHT, 512);
    mode.setUp(settings);
    Outcome out;
    const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, settings.address());
    // Without a handle there is nothing to end, so a start that fails must itself give back what
    // it had taken. The caller's comparison of held resources covers this path too.
    if (!job) return out;
    out.started = true;
    const std::vector<u8> commands = PageCommands();
    for (u32 page = 1; page <= 3; ++page) {
        DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
        DrvFBWritePrinter(job, commands.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(commands.data()));
        DrvFBEndPage(job, page, 0, 0, 0, 0);
    }
    out.result = DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    return out;
}

// Arms one fault, with nth counted from 1. The first two kinds belong to one printer handle; the
// others are set for the whole process, so they have to be cleared before the next run.
void SetFault(Fault f, RecordingPrinter& printer, u32 nth) {
    switch (f) {
    case Fault::WRITE: DrvFBHostFailWrite(printer.handle, nth); break;
    case Fault::START_DOC: DrvFBHostFailStartDoc(printer.handle, nth); break;
    case Fault::OPEN_FILE: PlatformTestFailFileOpen(nth); break;
    case Fault::CREATE_FILE: PlatformTestFailFileCreate(nth); break;
    case Fault::READ_FILE: PlatformTestFailFileRead(nth); break;
    case Fault::WRITE_FILE: PlatformTestFailFileWrite(nth); break;
    case Fault::ALLOC: PlatformTestFailAlloc(nth); break;
    case Fault::RESERVE: PlatformTestFailReserve(nth); break;
    case Fault::COMMIT: PlatformTestFailCommit(nth); break;
    }
}

size_t Count(const std::vector<SpoolCall::Kind>& kinds, SpoolCall::Kind kind) {
    size_t n = 0;
    for (SpoolCall::Kind k : kinds) n += k == kind;
    return n;
}

// The counts are read when an object is constructed, so the place of the declaration decides which
// moment is recorded.
struct Held {
    s64 blocks = PlatformTestHeld(PlatformHeld::BLOCKS);
    s64 ranges = PlatformTestHeld(PlatformHeld::RANGES);
    s64 files = PlatformTestHeld(PlatformHeld::FILES);
};

// GoogleTest finds this by argument-dependent lookup and shows the mode's name; otherwise it would
// print the struct as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class FaultInjection : public ::testing::TestWithParam<ModeCase> {
protected:
    void SetUp() override {
        DrvFBHostSetSystemDirectory(TEMP.c_str());
        if (FILE* f = std::fopen(OVERLAY_PRESENT.c_str(), "wb")) std::fclose(f);
    }
    // The faults and the system directory are process-wide and would outlast the fixture. A
    // missing overlay file is no problem here, since the results of std::remove are ignored.
    void TearDown() override {
        PlatformTestClearFaults();
        DrvFBHostSetSystemDirectory(nullptr);
        std::remove(OVERLAY_PRESENT.c_str());
        std::remove(OVERLAY_MISSING.c_str());
    }
};

TEST_P(FaultInjection, EveryNthFailureOfEveryKind) {
    const Fault faults[] = {Fault::WRITE,      Fault::START_DOC, Fault::OPEN_FILE, Fault::CREATE_FILE, Fault::READ_FILE,
                            Fault::WRITE_FILE, Fault::ALLOC,     Fault::RESERVE,   Fault::COMMIT};
    u32 runs = 0;
    {
        const ModeCase& mode = GetParam();
        // An overlay-create job can leave its file behind, and the next run would then load it
        // instead of creating it.
        std::remove(OVERLAY_MISSING.c_str());
        RecordingPrinter baseline;
        // Taken before the clean job, so that anything a faultless run fails to give back also
        // shows up as a difference in the checks below.
        const Held before;
        const Outcome clean = RunJob(mode, baseline);
        ASSERT_TRUE(clean.started);
        const std::string sent = baseline.AllBytes();
        const size_t writes = Count(baseline.Kinds(), SpoolCall::WRITE);
        const size_t startDocs = Count(baseline.Kinds(), SpoolCall::START_DOC);

        for (Fault fault : faults) {
            SCOPED_TRACE(Name(fault));
            // The loop has no fixed limit. Printer faults stop at the baseline's counts, the rest
            // at the first run that ends with the fault still pending.
            for (u32 nth = 1;; ++nth) {
                SCOPED_TRACE(nth);
                // With 12 writes in the clean job, nth runs from 1 to 12 and the loop ends at 13
                // before a job is started.
                if (fault == Fault::WRITE && nth > writes) break;
                if (fault == Fault::START_DOC && nth > startDocs) break;
                std::remove(OVERLAY_MISSING.c_str());
                RecordingPrinter printer;
                SetFault(fault, printer, nth);
                const Outcome out = RunJob(mode, printer);
                // A fault still pending means that the job made fewer than nth such calls. This
                // must be read before the faults are cleared.
                const bool reached = fault == Fault::WRITE || fault == Fault::START_DOC || !PlatformTestFaultPending();
                PlatformTestClearFaults();
                DrvFBHostFailWrite(printer.handle, 0);
                DrvFBHostFailStartDoc(printer.handle, 0);
                ++runs;

                const Held after;
                EXPECT_EQ(after.blocks, before.blocks) << "memory blocks given back";
                EXPECT_EQ(after.ranges, before.ranges) << "reserved ranges given back";
                EXPECT_EQ(after.files, before.files) << "files closed";
                EXPECT_LE(out.result, 1u);
                const std::string bytes = printer.AllBytes();
                if (fault == Fault::WRITE) {
                    ASSERT_TRUE(out.started);
                    EXPECT_EQ(out.result, 0u) << "a failed printer is a failed job";
                    // Compares only as many bytes as arrived, so it holds exactly when they are a
                    // prefix: with "abcdef" sent by the clean job, "abcd" passes and "abx" does
                    // not.
                    EXPECT_EQ(sent.compare(0, bytes.size(), bytes), 0) << "what was sent is what the clean job sent";
                    EXPECT_LT(bytes.size(), sent.size());
                } else if (out.started && out.result == 1 && !sent.empty() && !FileFault(fault)) {
                    // (A file that cannot be had changes what a job prints: an
                    // overlay that cannot be opened makes an overlay-create job,
                    // and a record mode without its file replays blank pages.)
                    EXPECT_EQ(bytes.substr(bytes.size() < 9 ? 0 : bytes.size() - 9), sent.substr(sent.size() - 9))
                        << "a job reported as printed ends with its trailer";
                }
                // The last run of a platform fault therefore had no failure in it, but it has
                // passed through the same checks.
                if (!reached) break;
            }
        }
    }
    // If the hooks never fired, each platform kind would stop after one run and the test would
    // pass having tried little. This floor catches that.
    EXPECT_GT(runs, 250u);
}

// Test names may not contain spaces or hyphens: "page order" becomes "page_order". The cast to u8
// is needed because std::isalnum is undefined for negative values.
INSTANTIATE_TEST_SUITE_P(Modes, FaultInjection, ::testing::ValuesIn(MODES), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(u8(*c)) ? *c : '_';
    return name;
});

}  // namespace
}  // namespace drvfb
