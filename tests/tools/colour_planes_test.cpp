// Black drawn in a colour job: the C, M and Y planes of the chunks it covers
// may stand for K's content until something else is drawn there. A page
// whose colour chunks are all committed beforehand (by a shape that keeps
// the destination) takes the plain path everywhere; both must give the same
// stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "drvfb/commands.h"
#include "job_run.h"
#include "job_script.h"
#include "script_util.h"
#include "test_dir.h"

namespace drvfb::tool {
namespace {

std::string Hex(uint32_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

std::string Bitmap(int rows, int width, int seed) {
    std::string text = "BITMAP bitOffset=0\n";
    for (int r = 0; r < rows; ++r) {
        text += "  ";
        for (int x = 0; x < width; ++x) text += ((x * 7 + r * 3 + seed) % 5) < 2 ? '#' : '.';
        text += '\n';
    }
    return text;
}

std::string Black(int rop) { return "SET_ROP_COLOUR " + Hex(uint32_t(rop)) + " " + Hex(DRVFB_COLOUR_BLACK) + "\n"; }
std::string At(int y, int x) { return "SET_Y " + std::to_string(y) + "\nSET_X " + std::to_string(x) + "\n"; }

// Black under copy, XOR and inversion, colour over black, lines through
// black, patterns over black, in chunks of their own and across chunk
// boundaries.
std::string Drawing() {
    std::string d;
    d += Black(0xCC) + At(100, 64) + Bitmap(40, 96, 0);
    d += Black(0x66) + At(110, 80) + Bitmap(40, 64, 1);  // XOR over the copy
    d += "SET_ROP_COLOUR 0xF0 " + Hex(DRVFB_COLOUR_RGB(0, 255, 255)) + "\n" + At(120, 70) + "BOX 20 50\n";
    d += Black(0xCC) + At(105, 200) + Bitmap(30, 64, 2);  // after the colour, same chunk
    d += Black(0xCC) + At(600, 64) + Bitmap(60, 128, 3);
    // A pattern over mirrored black changes K alone.
    d += "SET_ROP_COLOUR 0x5A " + Hex(DRVFB_COLOUR_GREY(128)) + "\n" + At(630, 60) + "BOX 30 100\n";
    d += Black(0xCC) + At(610, 40) + "LINE_TO 650 300\n";  // a line into mirrored black
    d += Black(0x66) + At(620, 90) + Bitmap(50, 96, 4);
    d += "SET_ROP_COLOUR 0x5A " + Hex(DRVFB_COLOUR_HATCH(3)) + "\n" + At(1010, 40) + "BOX 40 60\n";
    d += Black(0x55) + At(1000, 32) + "BOX 300 200\n";  // inverts across the boundary at line 1024
    d += Black(0xCC) + At(1020, 64) + Bitmap(20, 64, 5);
    d += Black(0xCC) + At(2000, 64) + Bitmap(10, 32, 6);  // black only: its colour bands are blank
    d += "SET_ROP_COLOUR 0xF0 " + Hex(DRVFB_COLOUR_RGB(255, 0, 255)) + "\n" + At(2003, 70) + "BOX 3 10\n";
    return d;
}

std::string Job(const std::string& body, const std::string& extra = "") {
    return "settings resolution=600 paperKind=5 copies=1 pagesPerSheet=1 monochrome=0 " + extra +
           "\nstartdoc\npage\n" + body + "endpage\npage\n" + body + "endpage\nenddoc\n";
}

std::string RunToBytes(const std::string& text, const std::string& name) {
    JobScript script;
    ScriptError error;
    EXPECT_TRUE(ParseJobScriptText(text, name + ".job", script, error)) << error.Text();
    RunOptions options;
    options.output = JoinPath(TestDirectory(), name + ".prn");
    options.systemDirectory = TestDirectory();
    std::ostringstream log;
    const RunResult result = RunJobScript(script, options, log);
    EXPECT_TRUE(result.ok) << log.str();
    std::string bytes, why;
    EXPECT_TRUE(ReadWholeFile(options.output, bytes, why)) << why;
    return bytes;
}

TEST(ColourPlanes, BlackStandsInForTheColourPlanesExactly) {
    // Leaving the destination as it is (in cyan, so not as black) commits
    // every chunk of every plane and changes no bit. Posters have no black
    // knock-out: their tiles read the colour planes as drawn.
    struct Case {
        const char* name;
        const char* settings;
        int lines;  // of the sheet (the whole poster)
    };
    const Case cases[] = {
        {"sheet", "", 6814},
        {"poster2", "tilesPerSide=2 tileOverlap=40", 2 * 6814},
        {"poster5", "tilesPerSide=5 tileOverlap=40", 5 * 6814},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string committed = "SET_ROP_COLOUR 0xAA " + Hex(DRVFB_COLOUR_RGB(0, 255, 255)) + "\n";
        for (int y = 0; y < c.lines; y += 16) committed += At(y, 0) + "BOX 1 8\n";
        const std::string plain = RunToBytes(Job(committed + Drawing(), c.settings), std::string("plain-") + c.name);
        const std::string mirrored = RunToBytes(Job(Drawing(), c.settings), std::string("mirrored-") + c.name);
        ASSERT_GT(plain.size(), 1000u);
        EXPECT_TRUE(plain == mirrored) << "streams of " << plain.size() << " and " << mirrored.size()
                                       << " bytes differ";
    }
}

}  // namespace
}  // namespace drvfb::tool
