// Overlay, watermark and recorded borders driven through the entry points,
// checked on the sheets that reach the printer: which bands of each sheet
// carry ink.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "band_decode.h"
#include "driver/job_state.h"
#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "platform/platform.h"
#include "support/pinfo_builder.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

using Bytes = std::vector<u8>;
using Bands = std::set<u16>;
using test::PInfoBuilder;
using test::RecordingPrinter;

// Runs whole jobs through the exported calls and judges them by the bands that hold ink in the
// bytes the recording printer collected. Record jobs run first and leave a watermark or overlay
// file in the test's own directory; a later Host in the same test then prints with it. Host
// carries one job from start to end, Prompts answers the message boxes, and InkedBands turns the
// printed stream into one set of band numbers per sheet. Utf16 widens byte by byte, so it is right
// for ASCII text only.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The bands with ink of every sheet of a monochrome stream.
std::vector<Bands> InkedBands(const std::string& s) {
    // One sheet is open from the start, and each page end opens the next.
    std::vector<Bands> sheets(1);
    size_t p = 0;
    while (p < s.size()) {
        const u8 first = u8(s[p]);
        // Text lines and band records share the stream and are told apart by their first byte. A
        // band starts with the top byte of its big-endian length, which could be mistaken for the
        // escape byte only from about 453 million bytes on.
        if (first == 0x1B || first == '@' || first == '$') {
            const size_t end = s.find("\r\n", p);
            if (end == std::string::npos) break;
            if (s.compare(p, end - p, "$PJL PRINT 4") == 0) sheets.emplace_back();
            p = end + 2;
            continue;
        }
        // Reads n bytes with the highest first. It does no bounds check, so the header test below
        // has to come before its first use.
        auto be = [&](size_t at, int n) {
            u32 v = 0;
            for (int k = 0; k < n; ++k) v = (v << 8) | u8(s[at + k]);
            return v;
        };
        if (p + 12 > s.size()) {
            ADD_FAILURE() << "short band header at " << p;
            break;
        }
        // The length leaves out its own four bytes but includes the other eight of the header. A
        // length of 20 means 12 bytes of band data and a next record at p + 24. Below 8, the
        // length - 8 handed to DecodeBand would wrap to a huge number, hence the check.
        const u32 length = be(p, 4);
        const u16 index = u16(be(p + 4, 2));
        const u16 lines = u16(be(p + 8, 2)), width = u16(be(p + 10, 2));
        if (length < 8 || p + 4 + length > s.size()) {
            ADD_FAILURE() << "band record runs past the stream at " << p;
            break;
        }
        // The width is in pixels, eight to a byte, so the buffer holds the decoded band exactly.
        Bytes band(size_t(lines) * (width / 8));
        const auto r = tool::DecodeBand(u8(s[p + 6]), reinterpret_cast<const u8*>(s.data()) + p + 12, length - 8,
                                        band.data(), lines, u16(width / 8));
        EXPECT_TRUE(r.ok) << r.message;
        // One nonzero byte is enough to count the band as inked. A band number that occurs again
        // on the same sheet changes nothing, as the sheet is a set.
        for (u8 b : band)
            if (b) {
                sheets.back().insert(index);
                break;
            }
        p += 4 + length;
    }
    // The last page end opened a sheet that never gets a page. A stream without any page end
    // therefore gives an empty list, not one empty sheet.
    sheets.pop_back();  // after the last page end
    return sheets;
}

// A black box of `rows` x `width` at (y, x) of the page, in the raster
// operation given.
Bytes Box(u16 y, u16 x, u16 rows, u16 width, u8 rop = 0xF0) {
    // Values go in low byte first, so y = 6000 (0x1770) becomes 0x70, 0x17. Colour and position
    // come before the box that uses them. The commands take 6, 3, 3 and 5 bytes, 17 in all, which
    // the file size checks below build on.
    Bytes b = {DRVFB_CMD_SET_ROP_COLOUR, rop, 0, 0, 0, 0x81, DRVFB_CMD_SET_Y, u8(y), u8(y >> 8),
               DRVFB_CMD_SET_X, u8(x), u8(x >> 8), DRVFB_CMD_BOX, u8(rows), u8(rows >> 8), u8(width), u8(width >> 8)};
    return b;
}

// One job and the settings it runs with. Settings have to be filled in before Start; then come the
// pages, End, and last Sheets. Nothing ends the job on destruction, so a test has to call End
// itself.
struct Host {
    RecordingPrinter printer;
    PInfoBuilder settings;
    uintptr_t job = 0;

    // Without a printer the handle passed is 0, which is how the record jobs for watermarks and
    // overlays are started.
    uintptr_t Start(bool withPrinter = true) {
        job = DrvFBStartDoc(withPrinter ? printer.address() : 0, 0, 0, 0, 0, settings.address());
        return job;
    }
    // The job handle is the address of the JobState, so this needs a Start that returned something
    // other than 0.
    JobState& State() const { return *reinterpret_cast<JobState*>(job); }
    uintptr_t Write(const Bytes& chunk) {
        return DrvFBWritePrinter(job, chunk.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(chunk.data()));
    }
    // The settings are handed over again at each page start, which lets the orientation change
    // within a job. The result of the page start is not looked at, and a chunk is expected to
    // succeed; tests of failures call the entry points directly instead.
    uintptr_t Page(u32 number, const Bytes& commands = {}, u16 orientation = 0) {
        settings.Set16(DRVFB_PINFO_ORIENTATION, orientation);
        DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
        if (!commands.empty()) {
            EXPECT_EQ(Write(commands), 1u);
        }
        return DrvFBEndPage(job, number, 0, 0, 0, 0);
    }
    uintptr_t End() { return DrvFBEndDoc(job, 0, 0, 0, 0, 0); }
    std::vector<Bands> Sheets() const { return InkedBands(printer.AllBytes()); }
};

// The message boxes the library shows, answered from a list.
struct Prompts {
    struct Box {
        std::u16string text, caption;
        u32 type;
    };
    std::vector<Box> shown;
    std::vector<int> answers;

    // Answers go by the position of the box in `shown`, and boxes beyond the list get OK. Clearing
    // `shown` starts again at the first answer.
    static int Answer(void* self, const DrvFBChar16* text, const DrvFBChar16* caption, uint32_t type) {
        auto* p = static_cast<Prompts*>(self);
        p->shown.push_back({reinterpret_cast<const char16_t*>(text), reinterpret_cast<const char16_t*>(caption), type});
        const size_t k = p->shown.size() - 1;
        return k < p->answers.size() ? p->answers[k] : DRVFB_IDOK;
    }
};

// A system directory of its own per test: ctest runs tests side by side.
std::string TestDirectory() {
    // The name comes from the running test, so this may be called only while one runs. The
    // fixture's members meet that: gtest builds the fixture within its test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "drvfb_" + info->test_suite_name() + "_" + info->name() + "/";
}

struct ModeJobs : ::testing::Test {
    Prompts prompts;
    // Must stay above `overlay`, which is initialised from it; members are initialised in the
    // order of their declaration.
    const std::string DIR = TestDirectory();
    const std::string overlay = DIR + "letterhead.ovl";

    void SetUp() override {
        // Files left by an earlier run that broke off would otherwise pass for this test's
        // recordings.
        std::filesystem::remove_all(DIR);
        std::filesystem::create_directories(DIR);
        DrvFBHostSetSystemDirectory(DIR.c_str());
        DrvFBHostSetMessageBoxResponder(Prompts::Answer, &prompts);
    }
    void TearDown() override {
        PlatformTestFailFileCreate(0);
        // The responder holds a pointer to `prompts`, which goes away with the fixture, so it has
        // to be taken back here.
        DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
        DrvFBHostSetSystemDirectory(nullptr);
        std::filesystem::remove_all(DIR);
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // A file that does not exist reads as empty, the same as one of zero length.
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void WriteTexts(const std::string& text) {
        std::filesystem::create_directories(DIR + "spool/drivers/w32x86/3");
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before a job looks for it.
        std::ofstream(DIR + "spool/drivers/w32x86/3/lumo3su.dat") << text;
    }
    // A watermark record job of one page per orientation given.
    void RecordWatermark(u16 orientation, const Bytes& commands) {
        Host host;
        // Mode 1 records the job as the watermark; the tests below use mode 2 to print it.
        host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 1);
        host.settings.Set16(DRVFB_PINFO_ORIENTATION, orientation);
        // A failed ASSERT leaves this helper only, and the calling test carries on.
        ASSERT_NE(host.Start(false), 0u);
        EXPECT_EQ(host.Page(1, commands, orientation), 1u);
        EXPECT_EQ(host.End(), 1u);
    }
    // Also used with Cancel as the answer, so the overlay mode is expected to stay 1 and each
    // chunk to return 1 even when no file is made.
    void CreateOverlay(const std::vector<Bytes>& pages) {
        Host host;
        host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Utf16(overlay));
        host.settings.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
        ASSERT_NE(host.Start(false), 0u);
        ASSERT_EQ(host.State().settings.overlayMode, 1u);
        for (size_t k = 0; k < pages.size(); ++k) host.Page(u32(k + 1), pages[k]);
        EXPECT_EQ(host.End(), 1u);
        EXPECT_TRUE(host.printer.AllBytes().empty());
    }
};

// ---- Watermark ----------------------------------------------------------------

TEST_F(ModeJobs, WatermarkFileFollowsTheOrientation) {
    RecordWatermark(0, Box(0, 0, 4, 64));
    EXPECT_TRUE(Exists(DIR + "lumo3.wmp"));
    EXPECT_FALSE(Exists(DIR + "lumo3.wml")) << "a portrait record writes the portrait file only";
    // One record: an 8-byte header and the 17 bytes of the box, 25 in all.
    EXPECT_EQ(Read(DIR + "lumo3.wmp").size(), 8 + Box(0, 0, 4, 64).size());
    RecordWatermark(1, Box(1000, 0, 4, 64));

    Host host;
    host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    ASSERT_NE(host.Start(), 0u);
    host.Page(1, Box(6000, 0, 4, 64), 0);
    host.Page(2, Box(6000, 0, 4, 64), 1);
    host.End();
    EXPECT_EQ(host.Sheets(), (std::vector<Bands>{{0, 46}, {7, 46}}));
}

TEST_F(ModeJobs, WatermarkOnEveryPageOrOnTheFirstOnly) {
    RecordWatermark(0, Box(0, 0, 4, 64));
    for (u32 firstOnly : {0u, 1u}) {
        SCOPED_TRACE(firstOnly);
        Host host;
        host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
        host.settings.Set32(DRVFB_PINFO_WATERMARK_FIRST_PAGE_ONLY, firstOnly);
        host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
        ASSERT_NE(host.Start(), 0u);
        // Eight pages without content make two 4-up sheets, and all ink comes from the watermark.
        // With the first-page setting on, the second sheet must still come out, just blank.
        for (u32 page = 1; page <= 8; ++page) host.Page(page);
        host.End();
        // 4-up A4: the first row of pages starts at line 74 (band 0), the
        // second at line 3481 (band 27).
        const std::vector<Bands> expected =
            firstOnly ? std::vector<Bands>{{0}, {}} : std::vector<Bands>{{0, 27}, {0, 27}};
        EXPECT_EQ(host.Sheets(), expected);
    }
}

TEST_F(ModeJobs, SecondWatermarkRecordReplacesTheFirst) {
    RecordWatermark(0, Box(0, 0, 4, 64));
    RecordWatermark(0, Box(2000, 0, 4, 64));
    Host host;
    host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    ASSERT_NE(host.Start(), 0u);
    host.Page(1);
    host.End();
    EXPECT_EQ(host.Sheets(), (std::vector<Bands>{{15}}));
}

TEST_F(ModeJobs, MissingWatermarkDrawsNothing) {
    Host host;
    host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    ASSERT_NE(host.Start(), 0u);
    host.Page(1, Box(6000, 0, 4, 64));
    host.End();
    EXPECT_EQ(host.Sheets(), (std::vector<Bands>{{46}}));
    EXPECT_TRUE(Exists(DIR + "lumo3.wmp")) << "created empty";
}

TEST_F(ModeJobs, WatermarkThatCannotBeCreatedFailsEveryChunk) {
    // Set before the job starts, so that it is in force whichever call creates the file.
    PlatformTestFailFileCreate(1);
    Host host;
    host.settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 1);
    ASSERT_NE(host.Start(false), 0u);
    // Called directly because Host::Page expects its chunk to return 1. The failure shows in the
    // chunk's result alone: the page end and the document end still return 1.
    DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
    EXPECT_EQ(host.Write(Box(0, 0, 4, 64)), 0u);
    EXPECT_EQ(DrvFBEndPage(host.job, 1, 0, 0, 0, 0), 1u);
    EXPECT_EQ(host.End(), 1u);
    EXPECT_FALSE(Exists(DIR + "lumo3.wmp"));
}

// ---- Overlay -------------------------------------------------------------------

TEST_F(ModeJobs, OverlayCreateAsksAndRecordsEveryPage) {
    WriteTexts("[COLORFB]\nOVERLAYCREATE_STR=Create overlay\nOVERLAYCREATE_STR1=Record this job as the overlay form?\n");
    CreateOverlay({Box(0, 0, 4, 64), Box(100, 0, 4, 64)});
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].caption, u"Create overlay");
    // The prompt is the text from the file, a line break and the overlay's path; the other text
    // becomes the caption.
    EXPECT_EQ(prompts.shown[0].text, u"Record this job as the overlay form?\n" + Utf16(overlay));
    EXPECT_EQ(prompts.shown[0].type, 0x1u | 0x30u | 0x10000u) << "OK and Cancel, warning, foreground";
    // Each page adds one record and nothing else: 2 * (8 + 17) = 50 bytes, with no block size in
    // front of a page.
    EXPECT_EQ(Read(overlay).size(), 2 * (8 + Box(0, 0, 4, 64).size()));
}

TEST_F(ModeJobs, OverlayCreateCancelledMakesNoFile) {
    prompts.answers = {DRVFB_IDCANCEL};
    CreateOverlay({Box(0, 0, 4, 64)});
    ASSERT_EQ(prompts.shown.size(), 1u);
    // This test writes no texts file, so both lookups fall back to the names of their keys.
    EXPECT_EQ(prompts.shown[0].caption, u"OVERLAYCREATE_STR") << "no texts file: the key names";
    EXPECT_EQ(prompts.shown[0].text, u"OVERLAYCREATE_STR1\n" + Utf16(overlay));
    EXPECT_FALSE(Exists(overlay));
}

TEST_F(ModeJobs, OverlayCreateFailureFailsEveryChunk) {
    PlatformTestFailFileCreate(1);
    Host host;
    host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Utf16(overlay));
    host.settings.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
    ASSERT_NE(host.Start(false), 0u);
    DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address());
    EXPECT_EQ(host.Write(Box(0, 0, 4, 64)), 0u);
    host.End();
    EXPECT_FALSE(Exists(overlay));
}

TEST_F(ModeJobs, OverlayLoadWithAndWithoutConfirmation) {
    // Runs before the texts file exists and puts a prompt of its own into `shown`, which each case
    // below has to clear.
    CreateOverlay({Box(0, 0, 4, 64)});
    WriteTexts("[COLORFB]\nOVERLAYLOAD_STR=Print with overlay?\n");
    struct Case {
        const char* name;
        u32 confirm;
        int answer;
        size_t prompts;
        std::vector<Bands> sheets;
    };
    // Band 0 is the overlay and band 46 the page itself, so a declined overlay leaves 46 alone.
    const Case cases[] = {
        {"no confirmation", 0, 0, 0, {{0, 46}}},
        {"confirmed", 1, DRVFB_IDYES, 1, {{0, 46}}},
        {"declined: an ordinary job", 1, DRVFB_IDNO, 1, {{46}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the prompt from creating the overlay would hold position 0, and the
        // question asked here would get the default OK instead of the case's answer.
        prompts.shown.clear();
        prompts.answers = {c.answer};
        Host host;
        host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Utf16(overlay));
        host.settings.Set32(DRVFB_PINFO_OVERLAY_CONFIRM, c.confirm);
        ASSERT_NE(host.Start(), 0u);
        host.Page(1, Box(6000, 0, 4, 64));
        host.End();
        ASSERT_EQ(prompts.shown.size(), c.prompts);
        if (c.prompts) {
            EXPECT_EQ(prompts.shown[0].caption, u"Print with overlay?");
            // Unlike the prompt on creation, the text here is the bare path, and the question is
            // the caption.
            EXPECT_EQ(prompts.shown[0].text, Utf16(overlay));
            EXPECT_EQ(prompts.shown[0].type, 0x4u | 0x20u | 0x10000u) << "Yes and No, question, foreground";
        }
        EXPECT_EQ(host.Sheets(), c.sheets);
    }
}

TEST_F(ModeJobs, OverlayOncePerSheetAndUnderTheContent) {
    CreateOverlay({Box(0, 0, 4, 64)});
    Host host;
    host.settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, Utf16(overlay));
    // Pages 1 to 4 fill the first sheet and page 5 opens the second.
    host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    ASSERT_NE(host.Start(), 0u);
    for (u32 page = 1; page <= 4; ++page) host.Page(page);
    // The second sheet's first page inverts the overlay's box: drawn after
    // the overlay, it clears it.
    host.Page(5, Box(0, 0, 4, 64, 0x55));
    host.End();
    // An overlay drawn for each page would also put ink in band 27, where the lower pages start.
    // The second sheet comes out blank only if the overlay is drawn first: inverting blank paper
    // before it would leave ink.
    EXPECT_EQ(host.Sheets(), (std::vector<Bands>{{0}, {}}));
}

// ---- Borders of record-mode pages --------------------------------------------

TEST_F(ModeJobs, BordersAreRecordedWithThePage) {
    // The setting that turns a record mode on, and the file that mode records to.
    struct Mode {
        u32 offset;
        const char* file;
    };
    for (const Mode& mode : {Mode{DRVFB_PINFO_MANUAL_DUPLEX, "doredavu.dux"}, Mode{DRVFB_PINFO_PAGE_ORDER, "doredavu.odr"},
                             Mode{DRVFB_PINFO_BOOKLET, "doredavu.blk"}}) {
        SCOPED_TRACE(mode.file);
        Host host;
        host.settings.Set16(mode.offset, 1);
        host.settings.Set32(DRVFB_PINFO_PAGE_BORDERS, 1);
        host.settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
        ASSERT_NE(host.Start(), 0u);
        const Bytes content = Box(0, 0, 4, 64);
        EXPECT_EQ(host.Page(1, content), 1u);
        // Read before the replay at the end of the job deletes the file.
        const Bytes file = Read(DIR + mode.file);
        host.End();
        std::vector<u32> lengths;
        // Skips the 4-byte block size, then goes from record to record: each is an 8-byte header,
        // whose first four bytes are the length, followed by that many bytes. The loop condition
        // keeps the header read inside the file.
        for (size_t at = 4; at + 8 <= file.size(); at += 8 + ReadLe32(&file[at])) lengths.push_back(ReadLe32(&file[at]));
        // The 17-byte page chunk comes first. The border follows as one record of 6 bytes and
        // eight groups of 3, 3 and 5, the same lengths as the colour, Y, X and box commands in
        // Box: 1 + 8 * 3 = 25 records.
        std::vector<u32> expected = {u32(content.size()), 6};
        for (int k = 0; k < 8; ++k) expected.insert(expected.end(), {3, 3, 5});
        EXPECT_EQ(lengths, expected) << "the page's chunk, then the border's 25";
    }
}

// A record-mode file that cannot be created (a full disk, a system directory
// that cannot be written): every page start and chunk of the job fails.
TEST_F(ModeJobs, RecordFileThatCannotBeCreatedFailsThePages) {
    for (bool missingDirectory : {false, true}) {
        SCOPED_TRACE(missingDirectory ? "no system directory" : "creation fails");
        // Two ways to the same failure: a directory that does not exist, and the test switch that
        // makes creation fail in a directory that does.
        if (missingDirectory) DrvFBHostSetSystemDirectory((DIR + "absent/dir").c_str());
        else PlatformTestFailFileCreate(1);
        Host host;
        host.settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
        ASSERT_NE(host.Start(), 0u);
        // Two pages, to show that the failure lasts and is not reported on the first page alone.
        // Page ends succeed all the same.
        for (u32 page = 1; page <= 2; ++page) {
            EXPECT_EQ(DrvFBStartPage(host.job, 0, 0, 0, 0, host.settings.address()), 0u);
            EXPECT_EQ(host.Write(Box(0, 0, 4, 64)), 0u);
            EXPECT_EQ(DrvFBEndPage(host.job, page, 0, 0, 0, 0), 1u);
        }
        host.End();
        EXPECT_FALSE(Exists(DIR + "doredavu.dux"));
        // Puts the directory back for the next pass after the one that pointed it at a missing
        // path.
        DrvFBHostSetSystemDirectory(DIR.c_str());
    }
}

}  // namespace
}  // namespace drvfb
