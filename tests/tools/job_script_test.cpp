// Job scripts: settings, command lines, data, chunks and the faults that
// stop a script before any job starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

#include "drvfb/settings.h"
#include "job_run.h"
#include "job_script.h"
#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the way from job script text to actions and page bytes, and the way back through the
// disassembler. Parse feeds text from memory to the parser and expects success, ParseError expects
// a fault and returns its message, and Assemble narrows a parse to the command bytes of one page.
// Parse records a failure but still returns whatever the script holds, so callers check the sizes
// before they index. The flow tests look at the order of actions, the chunks and the reading in
// steps, and one runs a job file through to its printed result. The round-trip tests compare
// bytes, not text, since the same bytes can be written in several ways.
JobScript Parse(const std::string& text, const std::string& path = "t.job") {
    JobScript script;
    ScriptError error;
    EXPECT_TRUE(ParseJobScriptText(text, path, script, error)) << error.Text();
    return script;
}

// Returns the message of the expected fault. If the text parses after all, the result is
// "(parsed)", which matches no expected message, so the caller's comparison fails with a readable
// reason. Each fault also checks that no actions are left over, even when the fault comes late in
// the script.
std::string ParseError(const std::string& text, const std::string& path = "t.job") {
    JobScript script;
    ScriptError error;
    if (ParseJobScriptText(text, path, script, error)) return "(parsed)";
    EXPECT_TRUE(script.actions.empty()) << "a bad script leaves no actions";
    return error.Text();
}

// The commands of a one-page job around `body`.
Bytes Assemble(const std::string& body, bool monochrome = true) {
    // The body gets lines of its own, so it may hold several lines: a command with its picture or
    // data lines, or two commands. The monochrome setting has to come before startdoc here because
    // it decides how many data bytes an eight-bit scan line takes.
    const std::string text = std::string("settings monochrome=") + (monochrome ? "1" : "0") +
                             "\nstartdoc\npage\n" + body + "\nendpage\nenddoc\n";
    JobScript script = Parse(text);
    // After a failed parse there may be no page to index. The empty result then differs from the
    // expected bytes, and the loop over the cases goes on to the next one.
    if (script.pages.size() != 1) return {};
    return script.pages[0].commands;
}

// One command text and the bytes it must give. The default for monochrome lets a case leave the
// third value out; only a case whose bytes depend on a colour job sets it to false.
struct GoodCase {
    const char* body;
    Bytes bytes;
    bool monochrome = true;
};

TEST(JobScriptCommands, AssembleToTheirBytes) {
    // Numbers of two bytes or more are stored low byte first: 300 is 0x012C and becomes 0x2C,
    // 0x01. Signed one-byte moves are two's complement, so -1 is 0xFF and -128 is 0x80. Picture
    // pixels fill each byte from its high bit, and glyph rows are padded to 4 bytes: "#.#" is 101
    // and becomes 0xA0, 0, 0, 0. A row of 34 pixels takes 8 bytes, and its last pixel is the
    // second bit of the fifth byte, 0x40. With bitOffset=4, "##" moves four bits right and gives
    // 0x0C.
    const GoodCase cases[] = {
        {"SET_Y 100", {96, 100, 0}},
        {"set_y 0x1234", {96, 0x34, 0x12}},
        {"CMD_SET_X 7", {98, 7, 0}},
        {"MOVE_X -1", {99, 0xFF}},
        {"MOVE_Y dy=-128", {97, 0x80}},
        {"BOX 50 300", {84, 50, 0, 0x2C, 0x01}},
        {"BOX width=300 rows=50", {84, 50, 0, 0x2C, 0x01}},
        {"BOX_SMALL 3 4", {83, 3, 4}},
        {"SET_ROP_COLOUR 0xF0 0x81000000", {117, 0xF0, 0, 0, 0, 0x81}},
        {"SET_COLOUR 0x87123456", {113, 0x56, 0x34, 0x12, 0x87}},
        {"GLYPH_DRAW 4095", {64, 0xFF, 0x0F}},
        {"GLYPH_MOVE_DRAW 2 -3 127", {65, 0, 0, 2, 0, 0xFD, 0x7F}},
        {"GLYPH_MOVE_DRAW 2 0 1 reserved=0x0102", {65, 2, 1, 2, 0, 0, 1}},
        {"GLYPH_DRAW_MOVE 1 -1", {66, 0, 1, 0xFF}},
        {"LINE_TO_KEEP 1 2", {82, 1, 0, 2, 0}},
        {"SPAN_ROWS", {85}},
        {"SPAN_ROWS 3", {85, 85, 85}},
        {"BAR_COLUMNS count=2", {87, 87}},
        {"RESERVED_88 9", {88, 9}},
        {"SET_DASH_PHASE 65535", {118, 0xFF, 0xFF}},
        {"bytes 07 0x0102 ff", {7, 1, 2, 0xFF}},
        {"SET_Y 1 # comment\nbytes 00", {96, 1, 0, 0}},
        // Pictures: rows and width derived, padded to the stride.
        {"GLYPH_DEFINE slot=1\n  #.#\n  .#.", {1, 0, 1, 0, 2, 0, 3, 0, 0xA0, 0, 0, 0, 0x40, 0, 0, 0}},
        {"GLYPH_DEFINE 1 1 34\n  .................................#",
         {1, 0, 1, 0, 1, 0, 34, 0, 0, 0, 0, 0, 0x40, 0, 0, 0}},
        {"GLYPH_DEFINE 1 1 8\ndata FF 00 00 01", {1, 0, 1, 0, 1, 0, 8, 0, 0xFF, 0, 0, 1}},
        // A bitmap's picture starts at its bit offset.
        {"BITMAP bitOffset=4\n  ##", {5, 4, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0}},
        // One-bit scan line: ceil(length / 8) bytes, count defaults to length.
        {"SCANLINE mode=1\n  #........#", {4, 0, 1, 10, 0, 10, 0, 0x80, 0x40}},
        // Eight-bit scan lines: 1 byte per pixel in a monochrome job, 4 in a colour job.
        {"SCANLINE 2 2 5\ndata 00 FF", {4, 0, 2, 2, 0, 5, 0, 0, 0xFF}},
        {"SCANLINE 2 1 1\ndata 01 02 03 04", {4, 0, 2, 1, 0, 1, 0, 1, 2, 3, 4}, false},
        // A 24-bit image has no data.
        {"IMAGE 0 24 0 0 1 1 1 1", {3, 0, 24, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
    };
    for (const GoodCase& c : cases) EXPECT_EQ(Assemble(c.body, c.monochrome), c.bytes) << c.body;
}

TEST(JobScriptCommands, IncludeInsertsAFileRelativeToTheScript) {
    const std::string dir = TestDirectory();
    // The length is given because the data ends in a zero byte. Built from the literal alone, the
    // string would stop there and lose the last byte of the command.
    const std::string data("\x60\x01\x00", 3);
    std::string why;
    ASSERT_TRUE(WriteWholeFile(JoinPath(dir, "inc.bin"), data.data(), data.size(), why)) << why;
    // The script itself is not read from disk here. Its path serves to find the directory in which
    // the relative name "inc.bin" is looked up.
    JobScript script = Parse("startdoc\npage\ninclude \"inc.bin\"\nendpage\nenddoc\n", JoinPath(dir, "x.job"));
    ASSERT_EQ(script.pages.size(), 1u);
    EXPECT_EQ(script.pages[0].commands, (Bytes{0x60, 1, 0}));
}

TEST(JobScriptSettings, FieldsGoToTheirOffsets) {
    // Both settings lines fill the same record, which startdoc then carries. A later field
    // overrides what an earlier one wrote to the same place: the list stores 7 as its last value,
    // and icmValue10=-1 replaces it.
    JobScript script = Parse(
        "settings resolution=300 paperKind=5 copies=2 monochrome=1 booklet=1 outputFile=\"o\xC3\xA9\"\n"
        "settings icmValues4to10=1,2,3,4,5,6,7 icmValue10=-1 jobTimeout=0xFFFFFFFF\n"
        "startdoc name=\"Doc\"\nenddoc\n");
    ASSERT_EQ(script.actions.size(), 2u);
    const Action& start = script.actions[0];
    ASSERT_EQ(start.kind, ActionKind::START_DOC);
    const uint8_t* r = start.record.data();
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_RESOLUTION), 300u);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_PAPER_KIND), 5u);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_COPIES), 2u);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_BOOKLET), 1u);
    // Strings are stored as UTF-16 with two bytes a character, so the offsets go up by 2. The two
    // UTF-8 bytes C3 A9 of the script become the single unit 0xE9, and a zero unit follows as the
    // end.
    EXPECT_EQ(ReadLe16(r + DRVFB_PINFO_OUTPUT_FILE), u'o');
    EXPECT_EQ(ReadLe16(r + DRVFB_PINFO_OUTPUT_FILE + 2), 0xE9);
    EXPECT_EQ(ReadLe16(r + DRVFB_PINFO_OUTPUT_FILE + 4), 0);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_ICM_VALUES_4_TO_10), 1u);
    // The seven values are 4 bytes each, so byte 20 holds the sixth, which is 6, and byte 24 the
    // seventh, icmValue10. The -1 written there reads back as 0xFFFFFFFF.
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_ICM_VALUES_4_TO_10 + 20), 6u);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_ICM_VALUES_4_TO_10 + 24), 0xFFFFFFFFu);
    EXPECT_EQ(ReadLe32(r + DRVFB_PINFO_JOB_TIMEOUT), 0xFFFFFFFFu);
    EXPECT_EQ(start.docName, u"Doc");
    EXPECT_EQ(script.actions[1].kind, ActionKind::END_DOC);
}

TEST(JobScriptSettings, EveryFieldOfTheRecordHasAName) {
    const char* names[] = {"resolution", "retMode", "copies", "paperKind", "paperSource", "icmValue1",
                           "icmValue2", "icmValue3", "colorMatching", "mediaType", "altitude", "density",
                           "icmValues4to10", "economode", "powerSaveTime", "pagesPerSheet", "orientation",
                           "overlayPath", "overlayMode", "overlayConfirm", "watermarkMode", "manualDuplex",
                           "booklet", "tilesPerSide", "tileOverlap", "customWidth", "customHeight", "pageOrder",
                           "instructionPage", "watermarkFirstPageOnly", "monochrome", "jamRecovery",
                           "pageBorders", "jobTimeout", "backSidesForward", "reprint", "outputFile"};
    // A result of 0 or more counts as a known name, since a field may lie at offset 0. This loop
    // doesn't show that the offset is the right one; the two comparisons after it do so for one
    // path and one number.
    for (const char* name : names) EXPECT_GE(SettingsFieldOffset(name), 0) << name;
    EXPECT_EQ(SettingsFieldOffset("overlayPath"), int(DRVFB_PINFO_OVERLAY_PATH));
    EXPECT_EQ(SettingsFieldOffset("reprint"), int(DRVFB_PINFO_REPRINT));
}

TEST(JobScriptFlow, ChunksPagesAndEntryPoints) {
    JobScript script = Parse(
        "settings monochrome=1\n"
        "startdoc\n"
        "page\nSET_Y 1\nchunk pending=77\nchunk\nSET_X 2\nendpage\n"
        "update copies=3\n"
        "page\nendpage 9\n"
        "abort 2\n");
    std::vector<ActionKind> kinds;
    for (const Action& a : script.actions) kinds.push_back(a.kind);
    // Page one gives three writes because each chunk line closes the chunk before it and opens a
    // new one. The indexes used below are positions in this list, so a change to the script text
    // above has to be carried through to them.
    const std::vector<ActionKind> want = {
        ActionKind::START_DOC, ActionKind::START_PAGE, ActionKind::WRITE,    ActionKind::WRITE,
        ActionKind::WRITE,     ActionKind::END_PAGE,   ActionKind::UPDATE,   ActionKind::START_PAGE,
        ActionKind::WRITE,     ActionKind::END_PAGE,   ActionKind::ABORT};
    ASSERT_EQ(kinds, want);
    EXPECT_EQ(script.actions[2].bytes, (Bytes{96, 1, 0}));
    EXPECT_EQ(script.actions[2].pending, 0u);
    EXPECT_TRUE(script.actions[3].bytes.empty()) << "an empty chunk is still sent";
    // pending belongs to the chunk that its line opens, not to the one it closes. That is why
    // SET_Y 1 goes out with 0 and the empty chunk after it with 77.
    EXPECT_EQ(script.actions[3].pending, 77u);
    EXPECT_EQ(script.actions[4].bytes, (Bytes{98, 2, 0}));
    EXPECT_EQ(script.actions[5].number, 1u) << "pages count from 1 by default";
    EXPECT_EQ(ReadLe32(script.actions[6].record.data() + DRVFB_PINFO_COPIES), 3u);
    EXPECT_EQ(script.actions[8].bytes.size(), 0u) << "a page without chunk lines is one chunk";
    EXPECT_EQ(script.actions[9].number, 9u);
    EXPECT_EQ(script.actions[10].number, 2u);
    ASSERT_EQ(script.pages.size(), 2u);
    // The page's own copy of the commands joins its chunks again: the 3 bytes of SET_Y and the 3
    // of SET_X stand together, with no trace of the empty chunk between them.
    EXPECT_EQ(script.pages[0].commands, (Bytes{96, 1, 0, 98, 2, 0}));
}

TEST(JobScriptFlow, AbortInsideAPageDeliversItsCommandsFirst) {
    // The page has no endpage, and abort is still accepted. The four actions are the start of the
    // job, the start of the page, the write and the abort, so no end of page is made up for the
    // page left open.
    JobScript script = Parse("startdoc\npage\nSET_Y 1\nabort 3\n");
    ASSERT_EQ(script.actions.size(), 4u);
    EXPECT_EQ(script.actions[2].kind, ActionKind::WRITE);
    EXPECT_EQ(script.actions[2].bytes, (Bytes{96, 1, 0}));
    EXPECT_EQ(script.actions[3].kind, ActionKind::ABORT);
    EXPECT_EQ(script.actions[3].number, 3u);
}

TEST(JobScriptFlow, LongPagesAreSplitIntoChunksOf65535Bytes) {
    // SPAN_ROWS 70000 repeats a one-byte command 70000 times, so a short script line gives a page
    // longer than one chunk. The split is 65535 bytes and then the remaining 4465, without any
    // chunk line in the script.
    std::string text = "startdoc\npage\nSPAN_ROWS 70000\nendpage\nenddoc\n";
    JobScript script = Parse(text);
    std::vector<size_t> sizes;
    for (const Action& a : script.actions)
        if (a.kind == ActionKind::WRITE) sizes.push_back(a.bytes.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{65535, 70000 - 65535}));
}

// The parser hands each page on before it has read the script's later pages,
// and reads an included file only when its page is reached: a script of many
// pages is never held whole.
TEST(JobScriptFlow, PagesArriveAsTheScriptIsRead) {
    const std::string dir = TestDirectory();
    const std::string include = JoinPath(dir, "late.bin");
    // A file left by an earlier run would let a parser that opens includes too early pass this
    // test.
    std::remove(include.c_str());
    std::string page = "page\n";
    for (int i = 0; i < 200; ++i) page += "SET_Y 1\n";
    page += "endpage\n";
    constexpr int PAGES = 300;
    const std::string last = "page\ninclude \"late.bin\"\nendpage\n";
    const std::string text = "startdoc\n" + [&] {
        std::string pages;
        for (int i = 0; i < PAGES; ++i) pages += page;
        return pages;
    }() + last + "enddoc\n";

    size_t served = 0;
    const ScriptRead read = [&](char* buffer, size_t size, std::string&) -> ptrdiff_t {
        // Hands out at most 1000 bytes a call, less than the 1613 bytes of one page, so the parser
        // has to come back for more. Once the whole text is served, n is 0, which tells the parser
        // that the input has ended.
        const size_t n = std::min<size_t>({size, text.size() - served, 1000});
        std::memcpy(buffer, text.data() + served, n);
        served += n;
        return ptrdiff_t(n);
    };
    std::vector<size_t> servedAtPageEnd;
    size_t pageBytes = 0;
    Bytes lastPage;
    ScriptSink sink;
    sink.action = [&](Action& a) {
        if (a.kind == ActionKind::WRITE) {
            pageBytes += a.bytes.size();
            // a.page counts from 0, so the value PAGES is the page after the 300 equal ones, the
            // one with the include.
            if (a.page == PAGES) lastPage = a.bytes;
        }
        if (a.kind == ActionKind::END_PAGE) {
            servedAtPageEnd.push_back(served);
            // This runs inside the parser, between the end of page 300 and the reading of the
            // include line. ASSERT_TRUE leaves only this lambda when the write fails; the parse
            // then goes on and fails at the missing file.
            if (int(servedAtPageEnd.size()) == PAGES) {
                // The last page's file appears only now.
                std::string why;
                ASSERT_TRUE(WriteWholeFile(include, "\x60\x05\x00", 3, why)) << why;
            }
        }
    };
    ScriptError error;
    ASSERT_TRUE(ParseJobScript(read, JoinPath(dir, "long.job"), sink, error)) << error.Text();
    ASSERT_EQ(servedAtPageEnd.size(), size_t(PAGES + 1));
    // By the end of page k + 1 the parser may have taken the text of the pages so far, one read of
    // up to 1000 bytes beyond it, and a few bytes for the startdoc line. For the first page that
    // is 1613 + 1000 + 16 = 2629 bytes of a text of more than 480000. A parser that read
    // everything first would fail here at once.
    for (size_t k = 0; k < servedAtPageEnd.size(); k += 50)
        EXPECT_LE(servedAtPageEnd[k], (k + 1) * page.size() + 1000 + 16) << "page " << k + 1;
    // 300 pages of 200 commands at 3 bytes each, and 3 bytes from the included file: 180003 in
    // all.
    EXPECT_EQ(pageBytes, size_t(PAGES) * 200 * 3 + 3);
    EXPECT_EQ(lastPage, (Bytes{0x60, 5, 0}));
}

// A script that fails only while it runs (it changed after it was checked)
// ends the run with its message; the job in progress is aborted.
TEST(JobScriptFlow, RunFromAFileStopsAtAFault) {
    const std::string dir = TestDirectory();
    const std::string job = JoinPath(dir, "late.job");
    const std::string text = "settings monochrome=1\nstartdoc\npage\nSET_Y 10\nBOX 2 3\nendpage\nenddoc\n"
                             "startdoc\npage\nBOX 1\nendpage\nenddoc\n";
    std::string why;
    ASSERT_TRUE(WriteWholeFile(job, text.data(), text.size(), why)) << why;
    RunOptions options;
    options.output = JoinPath(dir, "late.prn");
    options.systemDirectory = dir;
    std::ostringstream log;
    const RunResult result = RunJobScriptFile(job, options, log);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.jobsStarted, 2);
    ASSERT_FALSE(result.messages.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open.
    EXPECT_EQ(result.messages.back().rfind(job + ":10:1: BOX needs operand", 0), 0u) << log.str();
    ASSERT_FALSE(result.documents.empty());
    EXPECT_EQ(result.documents[0].sheets, 1) << "the first job printed";
}

struct BadCase {
    const char* text;
    const char* error;  // expected "FILE:LINE:COL: message", compared as a prefix
};

TEST(JobScriptErrors, NameFileLineAndColumn) {
    // Lines and columns count from 1, and a fault points at the text that causes it: in "settings
    // copies=x" the value is at column 17, after 9 + 7 characters. Something missing has no place
    // of its own, so the position is that of the command, page or job that lacks it. A picture row
    // that is too wide is reported at its first extra pixel: column 5 for "  ###" with a width of
    // 2. Without a monochrome setting the job is in colour, so 3 eight-bit pixels need 12 bytes.
    const BadCase cases[] = {
        {"settings colour=1\n", "t.job:1:10: unknown settings field 'colour'"},
        {"settings copies=x\n", "t.job:1:17: copies: 'x' is not a number"},
        {"settings copies=4294967296\n", "t.job:1:17: copies: 4294967296 is out of range"},
        {"settings outputFile=3\n", "t.job:1:21: outputFile takes a quoted string"},
        {"settings overlayPath=\"abc\n", "t.job:1:22: string has no closing quote"},
        {"settings icmValues4to10=1,2\n", "t.job:1:25: icmValues4to10 takes seven numbers"},
        {"startdoc\npage\n  FROB 1\nendpage\nenddoc\n", "t.job:3:3: unknown command or opcode 'FROB'"},
        {"startdoc\npage\nSET_Y 65536\nendpage\nenddoc\n", "t.job:3:7: SET_Y y: 65536 is out of range 0 to 65535"},
        {"startdoc\npage\nMOVE_X 128\nendpage\nenddoc\n", "t.job:3:8: MOVE_X dx: 128 is out of range -128 to 127"},
        {"startdoc\npage\nBOX 1 2 3\nendpage\nenddoc\n", "t.job:3:9: too many operands for BOX"},
        {"startdoc\npage\nBOX 1\nendpage\nenddoc\n", "t.job:3:1: BOX needs operand 'width'"},
        {"startdoc\npage\nBOX rows=1 depth=2\nendpage\nenddoc\n", "t.job:3:12: BOX has no operand 'depth'"},
        {"startdoc\npage\nBOX 1 rows=2\nendpage\nenddoc\n", "t.job:3:7: operand 'rows' given twice"},
        {"startdoc\npage\nSET_Y 1\n", "t.job:2:1: page has no endpage"},
        {"startdoc\npage\nSET_Y 1\nenddoc\n", "t.job:4:1: enddoc inside a page: the page of line 2 has no endpage"},
        {"startdoc\npage\npage\n", "t.job:3:1: page inside a page"},
        {"startdoc\npage\ninclude \"no/such/file.bin\"\nendpage\nenddoc\n",
         "t.job:3:9: cannot read include file 'no/such/file.bin'"},
        {"startdoc\npage\ninclude \"/\"\nendpage\nenddoc\n", "t.job:3:9: cannot read include file '/': Is a directory"},
        // A device without end stops at the size cap instead of filling memory.
        {"startdoc\npage\ninclude \"/dev/zero\"\nendpage\nenddoc\n",
         "t.job:3:9: cannot read include file '/dev/zero': larger than 67108864 bytes"},
        {"page\n", "t.job:1:1: page outside a job"},
        {"SET_Y 1\n", "t.job:1:1: drawing command SET_Y outside a page"},
        {"startdoc\n", "t.job:1:1: job has no enddoc"},
        {"startdoc\npage\nGLYPH_DEFINE 1 2 8\n  ##\nendpage\nenddoc\n", "t.job:4:3: picture has 1 rows, GLYPH_DEFINE has 2"},
        {"startdoc\npage\nGLYPH_DEFINE 1 1 2\n  ###\nendpage\nenddoc\n",
         "t.job:4:5: picture row is 3 pixels wide, GLYPH_DEFINE is 2"},
        {"startdoc\npage\nGLYPH_DEFINE 1 1 8\ndata 00\nendpage\nenddoc\n",
         "t.job:3:1: GLYPH_DEFINE needs 4 data bytes, 1 given"},
        {"startdoc\npage\nSCANLINE 2 3 3\ndata 00 00 00\nendpage\nenddoc\n",
         "t.job:3:1: SCANLINE needs 12 data bytes in a colour job, 3 given"},
        {"startdoc\npage\ndata 00\nendpage\nenddoc\n", "t.job:3:1: data line without a command that takes data"},
        {"startdoc\npage\nbytes 0g\nendpage\nenddoc\n", "t.job:3:8: '0g' is not hex"},
        {"startdoc\npage\nendpage\nsettings copies=1\npage\nSET_Y 1\n", "t.job:5:1: page has no endpage"},
        {"startdoc\nstartdoc\n", "t.job:2:1: startdoc inside a job: the job of line 1 has no enddoc"},
    };
    for (const BadCase& c : cases) {
        const std::string got = ParseError(c.text);
        // Only as many characters as the case gives are compared, so a case can stop before the
        // system's own error text. A message shorter than expected still fails.
        EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.text;
    }
}

TEST(JobScriptErrors, UnreadableScriptNamesTheFile) {
    JobScript script;
    ScriptError error;
    EXPECT_FALSE(ParseJobScriptFile("/no/such/dir/x.job", script, error));
    // The file can't be opened, so there is no line or column, and the message follows the path
    // directly.
    EXPECT_EQ(error.Text().rfind("/no/such/dir/x.job: cannot read job script", 0), 0u) << error.Text();
}

// disasm then asm gives the same bytes, for every sample job.
TEST(Disassembler, RoundTripsEverySample) {
    const std::string dir = std::string(DRV_SOURCE_DIR) + "/examples";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> jobs;
    while (dirent* e = readdir(d)) {
        // The name is copied at once because the next readdir call may overwrite the entry.
        const std::string name = e->d_name;
        // The size check keeps the subtraction from wrapping below zero for short names, and
        // leaves out a file named just ".job".
        if (name.size() > 4 && name.substr(name.size() - 4) == ".job") jobs.push_back(name);
    }
    closedir(d);
    // Without this, an empty directory would pass the test with nothing compared.
    ASSERT_FALSE(jobs.empty());
    for (const std::string& name : jobs) {
        JobScript script;
        ScriptError error;
        ASSERT_TRUE(ParseJobScriptFile(dir + "/" + name, script, error)) << error.Text();
        ASSERT_FALSE(script.pages.empty()) << name;
        for (const ScriptPage& page : script.pages) {
            const std::string text =
                DisassembleCommands(page.commands.data(), page.commands.size(), page.monochrome, name);
            // The disassembly of one page is a whole script with its own job and page lines, so it
            // goes through the same parser and must give back exactly one page.
            JobScript again = Parse(text, "disasm.job");
            ASSERT_EQ(again.pages.size(), 1u) << name;
            EXPECT_EQ(again.pages[0].commands, page.commands) << name << " page at line " << page.pos.line;
        }
    }
}

TEST(Disassembler, RoundTripsOddStreams) {
    const Bytes streams[] = {
        {0, 7, 255, 96, 1},                      // skipped opcodes, then a command cut off
        {85, 85, 87, 96, 1, 0, 85},              // runs
        {5, 3, 1, 2, 0, 1, 0, 1, 0, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // bits outside the picture
        {3, 0, 9, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0},  // image of a depth that stops the pass
        {4, 0, 3, 2, 0, 1, 0, 9, 8},              // eight-bit scan line
        {2, 0, 5, 0, 0, 0, 0},                    // pattern cut off
    };
    // Eight-bit scan lines take 1 byte a pixel in a monochrome job and 4 in a colour job, so the
    // same stream can divide into commands differently. The bytes must survive either reading,
    // including those that form no complete command.
    for (bool monochrome : {true, false}) {
        for (const Bytes& s : streams) {
            const std::string text = DisassembleCommands(s.data(), s.size(), monochrome, "odd");
            JobScript again = Parse(text, "odd.job");
            ASSERT_EQ(again.pages.size(), 1u) << text;
            EXPECT_EQ(again.pages[0].commands, s) << text;
        }
    }
}

// What disasm prints of a long stream, mostly data, stays near twice its
// size (a script of a stream of the largest size asm reads must be read back)
// and assembles to the same bytes.
TEST(Disassembler, LongDataIsWrittenCompactly) {
    Bytes stream;
    uint32_t seed = 7;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
    // multiplication wraps by definition, and the top byte is taken because the low bits of such a
    // generator repeat after a short period.
    const auto next = [&]() { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
    for (int k = 0; k < 8; ++k) {
        // A bitmap too wide for a picture: 64 rows of 2048 pixels.
        stream.insert(stream.end(), {5, 0, 64, 0, 0, 8});
        for (int i = 0; i < 64 * 256; ++i) stream.push_back(next());
        // Skipped opcodes.
        for (int i = 0; i < 4096; ++i) stream.push_back(0);
    }
    const std::string text = DisassembleCommands(stream.data(), stream.size(), true, "long");
    EXPECT_LT(text.size(), stream.size() * 22 / 10 + 1024) << "script of " << text.size() << " bytes";
    // Scales the measured text up to a stream of MAX_READ_BYTES and checks that such a script
    // would still fit the limit for reading scripts. The multiplication comes first because the
    // integer quotient of the two sizes would drop its fraction.
    EXPECT_LE(text.size() * MAX_READ_BYTES / stream.size(), MAX_SCRIPT_BYTES);
    const JobScript again = Parse(text, "long.job");
    ASSERT_EQ(again.pages.size(), 1u);
    EXPECT_EQ(again.pages[0].commands, stream);
}

TEST(ScriptMessages, QuotedInputIsEscaped) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J", "\\x1B[2J"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},     // UTF-8 stays
        {"nel\xc2\x85", "nel\\xC2\\x85"},   // a C1 control does not
        {"bad\xff\xc3", "bad\\xFF\\xC3"},   // nor bytes that are not UTF-8
        {"long\xc0\x80", "long\\xC0\\x80"}, // nor an overlong form
    };
    // A failure is labelled with the escaped form, so the label puts no raw control bytes into the
    // test log.
    for (const Case& c : cases) EXPECT_EQ(EscapeText(c.in), c.out) << c.out;
    // The same escaping has to reach the parser's messages. The command name runs up to the first
    // space, so both control bytes are part of the name that is quoted, and here the whole message
    // is compared, not just its start.
    EXPECT_EQ(ParseError("startdoc\npage\nBOX\x1b]0;x\x07 1 1\nendpage\nenddoc\n"),
              "t.job:3:1: unknown command or opcode 'BOX\\x1B]0;x\\x07'");
}

TEST(ScriptFiles, AnEmptyFileIsWritten) {
    const std::string path = JoinPath(TestDirectory(), "empty.cmd");
    // content starts out non-empty so that the last check can tell a read that clears it from one
    // that leaves it untouched.
    std::string why, content = "x";
    // A null pointer with size 0 is a valid way to ask for an empty file, and the file must exist
    // afterwards, or the read that follows fails.
    ASSERT_TRUE(WriteWholeFile(path, nullptr, 0, why)) << why;
    ASSERT_TRUE(ReadWholeFile(path, content, why)) << why;
    EXPECT_EQ(content, "");
}

}  // namespace
}  // namespace drvfb::tool
