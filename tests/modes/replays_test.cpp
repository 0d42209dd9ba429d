// The replays of manual duplex, booklet and page order driven through the
// entry points: which recorded pages each sheet of each spool document
// carries, in which order, with which headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "band_decode.h"
#include "drvfb/commands.h"
#include "drvfb/drvfb.h"
#include "drvfb/host.h"
#include "modes/modes.h"
#include "platform/platform.h"
#include "support/pinfo_builder.h"
#include "support/recording_printer.h"

namespace drvfb {
namespace {

using Bytes = std::vector<u8>;
using test::PInfoBuilder;
using test::RecordingPrinter;

// Each sheet ends with this line, blank ones included, so counting it counts the sheets fed.
constexpr char PAGE_END[] = "$PJL PRINT 4\r\n";

// Recorded page n (from 0) is a box 8 (n + 1) pixels wide: the width of an
// ink run names the page wherever placement put it.
Bytes PageMark(u32 n, u16 y = 200) {
    // The width is a multiple of 8, so SheetMarks gets the page back as run / 8: n = 2 draws 24
    // pixels, which reads as page 3. The 16-bit operands go in low byte first. The whole mark is
    // 17 bytes.
    const u16 x = 64, rows = 4, width = u16(8 * (n + 1));
    return {DRVFB_CMD_SET_ROP_COLOUR, 0xF0, 0, 0, 0, 0x81, DRVFB_CMD_SET_Y, u8(y), u8(y >> 8),
            DRVFB_CMD_SET_X, u8(x), u8(x >> 8), DRVFB_CMD_BOX, u8(rows), 0, u8(width), u8(width >> 8)};
}

// The search resumes one character after each hit, so overlapping matches would count too; the PJL
// strings looked for here cannot overlap themselves.
size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// One page found on one sheet. SheetMarks keeps at most one Mark per page and sheet, taken from
// the first line where the page's ink shows.
struct Mark {
    u32 page;     // from 1
    u32 topLine;  // first line of its mark on the sheet
};

// The page marks of every sheet of a monochrome document, top to bottom; a
// blank sheet is an empty list.
std::vector<std::vector<Mark>> SheetMarks(const std::string& s) {
    // The list opens with one sheet in progress. Each print line closes it and opens the next, so
    // a document without any print line ends up with no sheets.
    std::vector<std::vector<Mark>> sheets(1);
    size_t p = 0;
    // Reads n bytes, high byte first. It does no bounds check of its own, so the loop makes sure
    // that 12 header bytes are there before using it.
    auto be = [&](size_t at, int n) {
        u32 v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | u8(s[at + k]);
        return v;
    };
    while (p < s.size()) {
        const u8 first = u8(s[p]);
        // Text lines and binary band records share one stream and are told apart by the first
        // byte. A band starts with the high byte of its length, which reaches 0x1B, the lowest of
        // the three text markers, only for a band of over 400 million bytes.
        if (first == 0x1B || first == '@' || first == '$') {
            const size_t end = s.find("\r\n", p);
            if (end == std::string::npos) break;
            // The whole line must match, so other PJL lines are skipped without ending a sheet.
            if (s.compare(p, end - p, "$PJL PRINT 4") == 0) sheets.emplace_back();
            p = end + 2;
            continue;
        }
        if (p + 12 > s.size()) break;
        // The length counts what follows its own 4 bytes: 8 more header bytes and then the data. A
        // length of 108 means 100 data bytes from p + 12 and the next record at p + 112.
        const u32 length = be(p, 4);
        const u16 index = u16(be(p + 4, 2)), lines = u16(be(p + 8, 2)), width = u16(be(p + 10, 2));
        // Below 8 the subtraction length - 8 would wrap to a huge size. A record that runs past
        // the end of the stream stops the scan.
        if (length < 8 || p + 4 + length > s.size()) break;
        const u32 stride = width / 8;
        Bytes band(size_t(lines) * stride);
        const auto r = tool::DecodeBand(u8(s[p + 6]), reinterpret_cast<const u8*>(s.data()) + p + 12, length - 8,
                                        band.data(), lines, u16(stride));
        EXPECT_TRUE(r.ok) << r.message;
        for (u32 line = 0; line < lines; ++line) {
            u32 run = 0;
            // x goes one past the last pixel, where ink is false by definition, so a run that
            // touches the right edge is still closed and recorded. The leftmost pixel of a byte is
            // its high bit.
            for (u32 x = 0; x <= width; ++x) {
                const bool ink = x < width && (band[line * stride + x / 8] >> (7 - x % 8)) & 1;
                if (ink) {
                    ++run;
                    continue;
                }
                if (run) {
                    const u32 page = run / 8;
                    std::vector<Mark>& marks = sheets.back();
                    if (std::none_of(marks.begin(), marks.end(), [page](const Mark& m) { return m.page == page; }))
                        marks.push_back({page, u32(index) * lines + line});
                }
                run = 0;
            }
        }
        p += 4 + length;
    }
    // Drops the sheet opened by the last print line, or the initial one if nothing was printed.
    // Band data after the last print line goes with it.
    sheets.pop_back();
    return sheets;
}

// Reduces the marks to page numbers, keeping their top-to-bottom order. A blank sheet stays as an
// empty list, so the expected values can tell a blank sheet from one that was not fed.
std::vector<std::vector<u32>> SheetPages(const std::string& s) {
    std::vector<std::vector<u32>> pages;
    for (const auto& sheet : SheetMarks(s)) {
        pages.emplace_back();
        for (const Mark& m : sheet) pages.back().push_back(m.page);
    }
    return pages;
}

using Sheets = std::vector<std::vector<u32>>;

// Gives each test an empty system directory of its own and a responder that answers every message
// box, so a replay that waits for the user runs through unattended. Run drives a whole job through
// the entry points; the tests then look at the printer's documents, the prompts and the recording
// file.
struct Replays : ::testing::Test {
    // Ends with a slash, so file names are simply appended to it.
    std::string dir;
    // Collects texts across all jobs of a test; a test that counts prompts per job clears it in
    // between.
    std::vector<std::u16string> prompts;

    // A static function because the host takes a plain function pointer; self carries the fixture
    // given in SetUp. Answering OK lets the replay go on to the second pass.
    static int Answer(void* self, const DrvFBChar16* text, const DrvFBChar16*, uint32_t) {
        static_cast<Replays*>(self)->prompts.emplace_back(reinterpret_cast<const char16_t*>(text));
        return DRVFB_IDOK;
    }
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = ::testing::TempDir() + "drvfb_replays_" + info->name() + "/";
        // Clears what an interrupted earlier run may have left, since the Exists checks would
        // otherwise see an old recording.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        DrvFBHostSetSystemDirectory(dir.c_str());
        DrvFBHostSetMessageBoxResponder(Answer, this);
    }
    // The host settings outlive the test object. The responder is removed here because it holds a
    // pointer to this fixture, which is destroyed after the test.
    void TearDown() override {
        DrvFBHostSetMessageBoxResponder(nullptr, nullptr);
        DrvFBHostSetSystemDirectory(nullptr);
        std::filesystem::remove_all(dir);
    }
    bool Exists(const char* name) const { return std::filesystem::exists(dir + name); }

    // A job of `pages` recorded pages; each page's settings from `page`.
    template <typename PageSettings>
    void Run(RecordingPrinter& printer, PInfoBuilder& settings, u32 pages, PageSettings page, bool end = true,
             u16 markY = 200) {
        // The same settings object serves the document and every page. A failed ASSERT leaves only
        // Run, not the test that called it.
        const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, settings.address());
        ASSERT_NE(job, 0u);
        for (u32 n = 0; n < pages; ++n) {
            // Called before the page starts, so its changes apply to this page; they also stay in
            // force for later pages unless set again.
            page(settings, n);
            DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
            const Bytes mark = PageMark(n, markY);
            EXPECT_EQ(DrvFBWritePrinter(job, mark.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(mark.data())), 1u);
            EXPECT_EQ(DrvFBEndPage(job, n + 1, 0, 0, 0, 0), 1u);
        }
        // Must be checked before the job ends, since DrvFBEndDoc is what replays the recording to
        // the printer.
        EXPECT_EQ(printer.AllBytes().size(), 0u) << "nothing is printed during a record-mode job";
        if (end) DrvFBEndDoc(job, 0, 0, 0, 0, 0);
        else DrvFBAbort(job, 0, 0, 0, 0, 0);
    }
    void Run(RecordingPrinter& printer, PInfoBuilder& settings, u32 pages) {
        Run(printer, settings, pages, [](PInfoBuilder&, u32) {});
    }
};

// ---- Manual duplex ---------------------------------------------------------------

TEST_F(Replays, ManualDuplexFrontsThenBacks) {
    struct Case {
        const char* why;
        u32 pages, perSheet, forward;
        Sheets first, second;
    };
    // Five pages need three sheets, so the back of the third is blank and still has to be fed: it
    // comes last in forward order and first in descending order. A job without pages still
    // produces two documents, both without sheets.
    const Case cases[] = {
        {"5 pages forward", 5, 1, 1, {{1}, {3}, {5}}, {{2}, {4}, {}}},
        {"5 pages descending", 5, 1, 0, {{1}, {3}, {5}}, {{}, {4}, {2}}},
        {"4 pages descending", 4, 1, 0, {{1}, {3}}, {{4}, {2}}},
        {"no page", 0, 1, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one fixture, so old prompts would spoil the count of one per case.
        prompts.clear();
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
        settings.Set32(DRVFB_PINFO_BACK_SIDES_FORWARD, c.forward);
        settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, u16(c.perSheet));
        Run(printer, settings, c.pages);
        ASSERT_EQ(printer.documents.size(), 2u) << "the second pass has a spool document of its own";
        EXPECT_EQ(SheetPages(printer.documents[0]), c.first);
        EXPECT_EQ(SheetPages(printer.documents[1]), c.second);
        EXPECT_EQ(prompts.size(), 1u) << "one prompt between the passes";
        const std::string& backs = printer.documents[1];
        EXPECT_NE(backs.find("$PJL MANUAL DUPLEX"), std::string::npos);
        // Blank backs are counted as well: 5 pages give three manual feeds for pages 2, 4 and the
        // blank.
        EXPECT_EQ(Count(backs, "$PJL PAGE A4 MANUAL"), c.second.size()) << "every back asks for the manual feed";
        EXPECT_EQ(Count(printer.documents[0], "$PJL EOJ"), 1u);
        EXPECT_EQ(Count(backs, "$PJL EOJ"), 1u);
        EXPECT_FALSE(Exists("doredavu.dux")) << "the recording is deleted";
    }
}

TEST_F(Replays, ManualDuplexTwoUpSides) {
    // 6 pages, 2 per side: 3 sides; side 2 (pages 3 and 4) and a blank back.
    RecordingPrinter printer;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    settings.Set32(DRVFB_PINFO_BACK_SIDES_FORWARD, 1);
    settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
    Run(printer, settings, 6);
    ASSERT_EQ(printer.documents.size(), 2u);
    // Sides 1 and 3 are fronts and side 2 is a back, hence two sheets in each pass. Only blank or
    // not blank is checked here, not which pages share a side.
    const Sheets first = SheetPages(printer.documents[0]), second = SheetPages(printer.documents[1]);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[1].empty()) << "the blank back of the odd last side";
    EXPECT_FALSE(first[0].empty());
    EXPECT_FALSE(second[0].empty());
}

TEST_F(Replays, InstructionPageIsA4At600WithTheJobHeader) {
    RecordingPrinter printer;
    PInfoBuilder settings;
    // Resolution and paper both differ from those of the instruction page, so each page can be
    // found in the stream by its own header lines.
    settings.Set16(DRVFB_PINFO_RESOLUTION, 300);
    settings.Set16(DRVFB_PINFO_PAPER_KIND, 0);  // Letter
    settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    settings.Set32(DRVFB_PINFO_INSTRUCTION_PAGE, 1);
    Run(printer, settings, 2);
    const std::string& fronts = printer.documents[0];
    const size_t header = fronts.find("$PJL JOB START");
    const size_t instruction = fronts.find("$PJL RESOLUTION = 600\r\n");
    const size_t page1 = fronts.find("$PJL RESOLUTION = 300\r\n");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(instruction, std::string::npos);
    ASSERT_NE(page1, std::string::npos);
    EXPECT_LT(header, instruction);
    EXPECT_LT(instruction, page1) << "the instruction page comes first";
    // The search starts at the instruction page's own resolution line, so a match cannot come from
    // anything before it.
    EXPECT_NE(fronts.find("$PJL PAGE A4 ", instruction), std::string::npos);
    EXPECT_NE(fronts.find("$PJL PAGE LETTER ", page1), std::string::npos) << "the job's pages keep their paper";
    // Two pages make one sheet, so this document has one front besides the instruction page; page
    // 2 is printed in the second document.
    EXPECT_EQ(Count(fronts, PAGE_END), 2u) << "instruction page and page 1";
}

TEST_F(Replays, PromptTextsComeFromTheMessageTexts) {
    RecordingPrinter printer;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    Run(printer, settings, 1);
    // No message file exists yet in the fresh directory, which makes the prompt fall back to the
    // keys, each followed by a line break.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], u"DUPLEX_STR1\nDUPLEX_STR2\nDUPLEX_STR3\nDUPLEX_STR4\n") << "missing texts show their keys";

    // The file is looked up below the system directory set in SetUp. It is written only after the
    // first job, so the second job passes only if the texts are read again.
    std::filesystem::create_directories(dir + "spool/drivers/w32x86/3");
    std::ofstream(dir + "spool/drivers/w32x86/3/lumo3su.dat")
        << "[Booklet Dialog]\nMODEL_STR=Booklet\nBOOKLET_STR1=Turn\nBOOKLET_STR2=the\nBOOKLET_STR3=stack\n"
           "BOOKLET_STR4=over\n";
    prompts.clear();
    RecordingPrinter again;
    PInfoBuilder booklet;
    // The file has just a booklet section, so this job must be a booklet to find its texts.
    booklet.Set16(DRVFB_PINFO_BOOKLET, 1);
    Run(again, booklet, 1);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], u"Turn\nthe\nstack\nover\n");
}

TEST_F(Replays, AbortLeavesTheRecording) {
    RecordingPrinter printer;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    // The final false makes Run abort instead of ending the document, so no replay takes place: no
    // prompt, no output, and the file stays.
    Run(printer, settings, 2, [](PInfoBuilder&, u32) {}, false);
    EXPECT_TRUE(Exists("doredavu.dux"));
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(printer.AllBytes().size(), 0u);
}

TEST_F(Replays, SecondDocumentThatCannotStartDropsTheBacks) {
    RecordingPrinter printer;
    printer.failStartDoc = true;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_MANUAL_DUPLEX, 1);
    Run(printer, settings, 2);
    // Page 1, the only front, is still printed. Page 2 is lost together with the second document,
    // and no manual duplex header slips into the first.
    EXPECT_EQ(SheetPages(printer.documents[0]), (Sheets{{1}}));
    EXPECT_EQ(Count(printer.AllBytes(), "MANUAL DUPLEX"), 0u);
    EXPECT_FALSE(Exists("doredavu.dux")) << "the replay still ends and deletes the recording";
}

// ---- Booklet -----------------------------------------------------------------------

TEST(Booklet, ScalePercentAndTheFrontShift) {
    // Half of 6400 over 4928 is 64 percent and the expected value lies 2 below it; for A4, 4768
    // over 6814 is 69 percent and 67 is again 2 below. Swapping width and height must not change
    // the result.
    EXPECT_EQ(ScalePercent(4928, 6400), 62);  // Letter at 600 dpi
    EXPECT_EQ(ScalePercent(6400, 4928), 62);
    EXPECT_EQ(ScalePercent(4768, 6814), 67);  // A4 at 600 dpi
    EXPECT_EQ(ScalePercent(0, 100), 0);
    EXPECT_EQ(ScalePercent(1, 60000), 0) << "no wrap below 2 percent";
}

TEST_F(Replays, BookletSidesInFoldingOrder) {
    // A side reads top to bottom: its first half (slot 0), then its second.
    struct Case {
        const char* why;
        u32 pages, forward;
        Sheets fronts, backs;
    };
    // Both pages of a side add up to the page count rounded up to a multiple of 4, plus 1: with 8
    // pages, 8 + 1, 6 + 3, 2 + 7 and 4 + 5. Five pages are laid out like 8, so 6, 7 and 8 leave
    // their slots empty and page 1 stands alone. One page is laid out like 4; its back would hold
    // 2 and 3 and is fed blank.
    const Case cases[] = {
        {"8 pages forward", 8, 1, {{8, 1}, {6, 3}}, {{2, 7}, {4, 5}}},
        {"8 pages descending", 8, 0, {{8, 1}, {6, 3}}, {{4, 5}, {2, 7}}},
        {"5 pages", 5, 0, {{1}, {3}}, {{4, 5}, {2}}},
        {"1 page", 1, 1, {{1}}, {{}}},
        {"4 pages", 4, 1, {{4, 1}}, {{2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(DRVFB_PINFO_BOOKLET, 1);
        settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);  // booklet pages are laid out two-up
        settings.Set32(DRVFB_PINFO_BACK_SIDES_FORWARD, c.forward);
        Run(printer, settings, c.pages);
        ASSERT_EQ(printer.documents.size(), 2u);
        EXPECT_EQ(SheetPages(printer.documents[0]), c.fronts);
        EXPECT_EQ(SheetPages(printer.documents[1]), c.backs);
        // A blank back counts here too, as in the one-page case.
        EXPECT_EQ(Count(printer.documents[1], "$PJL PAGE A4 MANUAL"), c.backs.size());
        EXPECT_FALSE(Exists("doredavu.blk"));
    }
}

TEST_F(Replays, BookletFrontsShiftPortraitPages) {
    // Pages 1 and 3 take the same slot; page 1 is on a front, page 3 on a
    // back: on A4 at 600 dpi the front lies 197 lines lower. A landscape
    // page is not shifted.
    for (u16 orientation : {0, 1}) {
        SCOPED_TRACE(orientation ? "landscape" : "portrait");
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(DRVFB_PINFO_BOOKLET, 1);
        settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
        // Landscape pages sit above their origin: their marks are drawn lower.
        Run(printer, settings, 4, [orientation](PInfoBuilder& s, u32) { s.Set16(DRVFB_PINFO_ORIENTATION, orientation); },
            true, orientation ? 5000 : 200);
        // Four pages fill one sheet: 4 and 1 on the front, 2 and 3 on the back. Pages 1 and 3 are
        // both second on their side, so without the shift their marks would lie on the same line.
        const auto fronts = SheetMarks(printer.documents[0]), backs = SheetMarks(printer.documents[1]);
        ASSERT_EQ(fronts.size(), 1u);
        ASSERT_EQ(backs.size(), 1u);
        // Returns -1 if the page is not on the sheet. The type is signed so that this value and
        // the difference of two lines can be negative.
        auto top = [](const std::vector<Mark>& marks, u32 page) {
            for (const Mark& m : marks)
                if (m.page == page) return s64(m.topLine);
            return s64(-1);
        };
        // Without these two checks a landscape page missing from both sides would give -1 - -1 = 0
        // and pass.
        ASSERT_GE(top(fronts[0], 1), 0);
        ASSERT_GE(top(backs[0], 3), 0);
        EXPECT_EQ(top(fronts[0], 1) - top(backs[0], 3), orientation ? 0 : 197);
    }
}

// ---- Page order ----------------------------------------------------------------------

TEST_F(Replays, PageOrderDrawsOverlayAndWatermarkOnEveryReplayedPage) {
    // A watermark (mark of page 20) and an overlay form (page 30), recorded
    // by jobs of their own; then 3 pages in reverse order with the watermark
    // on the first page only.
    const std::string form = dir + "form.ovl";
    {
        PInfoBuilder record;
        record.Set32(DRVFB_PINFO_WATERMARK_MODE, 1);
        // The temporary printer lives until the end of this statement, which is enough because Run
        // also ends the job.
        Run(*std::make_unique<RecordingPrinter>(), record, 0);
        const uintptr_t job = DrvFBStartDoc(0, 0, 0, 0, 0, record.address());
        ASSERT_NE(job, 0u);
        DrvFBStartPage(job, 0, 0, 0, 0, record.address());
        const Bytes mark = PageMark(19, 1000);
        DrvFBWritePrinter(job, mark.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(mark.data()));
        DrvFBEndPage(job, 1, 0, 0, 0, 0);
        DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    }
    {
        PInfoBuilder create;
        // The path is widened character by character, which is correct for ASCII paths only.
        create.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, std::u16string(form.begin(), form.end()));
        create.Set32(DRVFB_PINFO_OVERLAY_MODE, 1);
        const uintptr_t job = DrvFBStartDoc(0, 0, 0, 0, 0, create.address());
        ASSERT_NE(job, 0u);
        DrvFBStartPage(job, 0, 0, 0, 0, create.address());
        const Bytes mark = PageMark(29, 1500);
        DrvFBWritePrinter(job, mark.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(mark.data()));
        DrvFBEndPage(job, 1, 0, 0, 0, 0);
        DrvFBEndDoc(job, 0, 0, 0, 0, 0);
    }
    // Stops here if recording the form failed, rather than reporting it later as a missing
    // overlay.
    ASSERT_TRUE(std::filesystem::exists(form));
    RecordingPrinter printer;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_PAGE_ORDER, 1);
    settings.Set32(DRVFB_PINFO_WATERMARK_MODE, 2);
    settings.Set32(DRVFB_PINFO_WATERMARK_FIRST_PAGE_ONLY, 1);
    settings.SetText(DRVFB_PINFO_OVERLAY_PATH, DRVFB_PINFO_OVERLAY_PATH_UNITS, std::u16string(form.begin(), form.end()));
    Run(printer, settings, 3);
    // Reverse order feeds page 1 last, yet the watermark belongs to it: the first page is meant by
    // page number, not by position in the output.
    EXPECT_EQ(SheetPages(printer.AllBytes()), (Sheets{{3, 30}, {2, 30}, {1, 20, 30}}))
        << "the overlay under every page, the watermark on page 1 only, whatever the order";
}

TEST_F(Replays, ARecordingThatCouldNotBeCreatedPrintsNoBlankSheets) {
    // Every chunk of the job was refused; its pages are not printed blank.
    for (u16 mode : {u16(DRVFB_PINFO_MANUAL_DUPLEX), u16(DRVFB_PINFO_PAGE_ORDER)}) {
        SCOPED_TRACE(mode);
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(mode, 1);
        // The fault is armed just before the job starts, as the recording is created in
        // DrvFBStartDoc, and set to 0 straight after so that it cannot reach a later file.
        PlatformTestFailFileCreate(1);
        const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, settings.address());
        PlatformTestFailFileCreate(0);
        // The job still gets a handle; the failure shows only in the writes, which return 0.
        ASSERT_NE(job, 0u);
        for (u32 n = 0; n < 3; ++n) {
            DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
            const Bytes mark = PageMark(n);
            EXPECT_EQ(DrvFBWritePrinter(job, mark.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(mark.data())), 0u);
            DrvFBEndPage(job, n + 1, 0, 0, 0, 0);
        }
        DrvFBEndDoc(job, 0, 0, 0, 0, 0);
        EXPECT_EQ(Count(printer.AllBytes(), PAGE_END), 0u);
        // For page order the output must be empty altogether; for manual duplex the test asks only
        // that no sheet is fed.
        if (mode == DRVFB_PINFO_PAGE_ORDER) {
            EXPECT_EQ(printer.AllBytes().size(), 0u) << "neither a job header nor a trailer";
        }
    }
}

TEST_F(Replays, ARecordingCutShortEndsCleanly) {
    // The recording loses its tail during the job: the pages that can no
    // longer be read are left out; nothing else is fed, and the file goes.
    for (u16 mode : {u16(DRVFB_PINFO_MANUAL_DUPLEX), u16(DRVFB_PINFO_PAGE_ORDER), u16(DRVFB_PINFO_BOOKLET)}) {
        SCOPED_TRACE(mode);
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(mode, 1);
        const uintptr_t job = DrvFBStartDoc(printer.address(), 0, 0, 0, 0, settings.address());
        ASSERT_NE(job, 0u);
        for (u32 n = 0; n < 3; ++n) {
            DrvFBStartPage(job, 0, 0, 0, 0, settings.address());
            const Bytes mark = PageMark(n);
            DrvFBWritePrinter(job, mark.size(), 0, 0, 0, reinterpret_cast<uintptr_t>(mark.data()));
            DrvFBEndPage(job, n + 1, 0, 0, 0, 0);
        }
        // Each mode records to a file with its own extension; the name is needed both to cut the
        // file and to check that it is gone.
        const char* name = mode == DRVFB_PINFO_MANUAL_DUPLEX ? "doredavu.dux"
                           : mode == DRVFB_PINFO_PAGE_ORDER  ? "doredavu.odr"
                                                             : "doredavu.blk";
        const std::string path = dir + name;
        const auto size = std::filesystem::file_size(path);
        // This has to happen before DrvFBEndDoc, which reads the recording back and deletes it.
        std::filesystem::resize_file(path, size - 10);  // page 3's record loses its end
        DrvFBEndDoc(job, 0, 0, 0, 0, 0);
        for (const auto& sheet : SheetPages(printer.AllBytes()))
            for (u32 page : sheet) EXPECT_LE(page, 2u) << "page 3 is not fed from a damaged record";
        EXPECT_FALSE(Exists(name));
    }
}

TEST_F(Replays, PageOrderSheetSequences) {
    struct Case {
        const char* why;
        u16 order;
        u32 pages;
        Sheets sheets;
    };
    // Odd and even select sheets by number and keep them ascending: with 5 pages, 1, 3, 5 and 2,
    // 4. An order outside the known ones selects no sheet, and its recording is still deleted.
    const Case cases[] = {
        {"reverse", 1, 4, {{4}, {3}, {2}, {1}}},
        {"odd", 2, 5, {{1}, {3}, {5}}},
        {"even", 3, 5, {{2}, {4}}},
        {"unknown order records and prints nothing", 7, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingPrinter printer;
        PInfoBuilder settings;
        settings.Set16(DRVFB_PINFO_PAGE_ORDER, c.order);
        Run(printer, settings, c.pages);
        EXPECT_EQ(SheetPages(printer.AllBytes()), c.sheets);
        EXPECT_EQ(Count(printer.AllBytes(), "$PJL EOJ"), c.sheets.empty() ? 0u : 1u)
            << "no trailer without a sheet";
        EXPECT_FALSE(Exists("doredavu.odr"));
    }
}

TEST_F(Replays, PageOrderKeepsTheSlotsOfASheet) {
    // 5 pages 2-up in reverse: sheets 3 (page 5 alone), 2 (3, 4), 1 (1, 2).
    RecordingPrinter printer;
    PInfoBuilder settings;
    settings.Set16(DRVFB_PINFO_PAGE_ORDER, 1);
    settings.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 2);
    Run(printer, settings, 5);
    const Sheets sheets = SheetPages(printer.AllBytes());
    // Two pages per sheet, rounded up: 5 pages need 3 sheets. Reversing swaps whole sheets, so
    // page 5 stays alone on its sheet instead of being paired anew.
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_LT(sheets[0].size(), sheets[1].size()) << "the last sheet holds one page";

    // Three pages fit on sheet 1 of a 4-up job, so there is no sheet 2 to print and not even a job
    // header may appear.
    RecordingPrinter even;
    PInfoBuilder fourUp;
    fourUp.Set16(DRVFB_PINFO_PAGE_ORDER, 3);
    fourUp.Set16(DRVFB_PINFO_PAGES_PER_SHEET, 4);
    Run(even, fourUp, 3);
    EXPECT_EQ(even.AllBytes().size(), 0u) << "3 pages 4-up, even sheets: nothing";
}

}  // namespace
}  // namespace drvfb
