// InterpretCommands: command lengths, position rules, passes and their saved
// state, and the drawing commands handed to the blitter.
#include <gtest/gtest.h>

#include "raster_fixture.h"

namespace drvfb {
namespace {

using test::Bytes;
using test::RasterJob;

// Feeds hand-assembled command streams to InterpretCommands through RasterJob, then checks the
// saved drawing state or counts ink in the planes. The length tests append a bar height move to
// each command, so a wrong byte count shows up as a wrong bar height. The later tests cover
// position rules, fresh and resumed passes, and what the drawing commands leave on the page. A Run
// starts a fresh pass at the origin it is given unless interpreterResume is set, while planes and
// stored glyphs carry over between Runs on the same job.
constexpr u8 FILL = 103;  // DRVFB_CMD_MOVE_BAR_HEIGHT: a byte left over by a short count moves the bar height

std::vector<u8> Filled(size_t n) { return std::vector<u8>(n, FILL); }

struct LengthCase {
    const char* what;
    std::vector<u8> command;
    u32 length;  // bytes the command must consume
    // Expected bar height after the trailing move of +1. The usual 1 comes from a pass with origin
    // y 0, which starts the bar height at 0; commands that change the height themselves override
    // it.
    u16 barHeight = 1;
};

std::vector<LengthCase> LengthCases(bool monochrome) {
    std::vector<LengthCase> cases;
    // The opcode takes one byte of the length, so length - 1 operand bytes follow it.
    auto fixed = [&](u8 op, u32 length) {
        Bytes b;
        b.u8_(op).raw(Filled(length - 1));
        cases.push_back({"fixed", b.v, length});
    };
    fixed(64, 3);
    fixed(65, 7);
    fixed(66, 4);
    fixed(80, 5);
    fixed(81, 3);
    fixed(82, 5);
    fixed(83, 3);
    fixed(84, 5);
    fixed(86, 3);
    fixed(88, 2);
    for (u8 op : {96, 97, 98, 99, 100, 101, 112, 113, 114, 115, 116, 117, 118})
        fixed(op, op == 113 || op == 114 ? 5 : op == 117 ? 6 : (op % 2 == 0 && op != 112 && op != 116) ? 3 : 2);
    // The operand bytes are FILL too (0x67 is 103), so the command sets the height to 0x6767 and
    // the trailing move makes it 0x6768.
    cases.push_back({"102", Bytes().u8_(102).u16_(0x6767).v, 3, 0x6768});
    cases.push_back({"103", Bytes().u8_(103).u8_(0x67).v, 2, 0x68});
    for (u32 op = 0; op < 256; ++op) {
        // Opcodes without a command are one byte long and must leave the state alone. A new opcode
        // has to leave these ranges and get a case of its own.
        const bool skipped = op == 0 || (op >= 6 && op <= 63) || (op >= 67 && op <= 79) ||
                             (op >= 89 && op <= 95) || (op >= 104 && op <= 111) || op >= 119;
        if (skipped) cases.push_back({"skipped", {u8(op)}, 1});
    }
    // A run of equal 85 or 87 bytes counts as one command, so the expected length is that of the
    // whole run and not 1.
    cases.push_back({"85 run", {85, 85, 85}, 3});
    cases.push_back({"87 run", {87, 87}, 2});
    // The header is 8 bytes and each glyph row is padded to 32-bit words: 40 pixels need 8 bytes,
    // two rows 16, in all 24.
    cases.push_back({"glyph 2x40", Bytes().u8_(1).u8_(0).u16_(9).u16_(2).u16_(40).raw(Filled(16)).v, 24});
    // The six bytes before the data are the opcode, the kind and a 32-bit slot. The kind alone
    // decides the data size, here 128, 136 or 1024 bytes.
    cases.push_back({"pattern 0", Bytes().u8_(2).u8_(0).u32_(1).raw(Filled(128)).v, 134});
    cases.push_back({"pattern 1", Bytes().u8_(2).u8_(1).u32_(1).raw(Filled(136)).v, 142});
    cases.push_back({"pattern 9", Bytes().u8_(2).u8_(9).u32_(1).raw(Filled(1024)).v, 1030});
    // The header is 13 bytes. The tail holds the optional colour table and then the rows, and is
    // spelled out by the caller so that the expected length does not rest on the code under test.
    auto image = [&](u8 offset, u8 depth, u8 palette, u16 rows, u16 width, u32 tail) {
        Bytes b;
        b.u8_(3).u8_(offset).u8_(depth).u8_(palette).u8_(0).u16_(rows).u16_(width).u16_(rows).u16_(width);
        b.raw(Filled(tail));
        cases.push_back({"image", b.v, 13 + tail});
    };
    image(0, 1, 0, 3, 33, 3 * 8);
    // Offset and width count together when a row is padded: 5 + 27 = 32 bits still fit one word,
    // so two rows take 8 bytes after the 8-byte palette.
    image(5, 1, 1, 2, 27, 8 + 2 * 4);
    image(0, 4, 0, 2, 9, 64 + 2 * 8);
    // Five 8-bit pixels are padded to 8 bytes per row. The 1024-byte table is expected in colour
    // jobs only, which is why the cases depend on the monochrome flag.
    image(0, 8, 0, 2, 5, (monochrome ? 0 : 1024) + 2 * 8);
    image(0, 24, 0, 2, 5, 0);
    // Scan-line data is padded to bytes, not words: 20 one-bit pixels take 3 bytes after the
    // 7-byte header. In the next case each pixel takes one byte in monochrome and four in colour.
    cases.push_back({"scanline 1", Bytes().u8_(4).u8_(0).u8_(1).u16_(20).u16_(1).raw(Filled(3)).v, 10});
    cases.push_back({"scanline 8", Bytes().u8_(4).u8_(0).u8_(2).u16_(5).u16_(1).raw(Filled(monochrome ? 5 : 20)).v,
                     monochrome ? 12u : 27u});
    cases.push_back({"bitmap", Bytes().u8_(5).u8_(3).raw(Filled(3)).u16_(2).u16_(29).raw(Filled(4)).raw(Filled(8)).v,
                     21});
    return cases;
}

TEST(InterpreterLengths, EveryOpcodeConsumesItsBytes) {
    for (bool monochrome : {true, false}) {
        for (const LengthCase& c : LengthCases(monochrome)) {
            // A new job for each case keeps the bar height and any stored glyph or pattern of one
            // command out of the next.
            RasterJob job(monochrome, 16, 64, 16);
            // Checks the table itself first: a case assembled with the wrong number of bytes would
            // otherwise look like an interpreter error.
            ASSERT_EQ(c.command.size(), c.length) << c.what << " " << int(c.command[0]);
            EXPECT_EQ(CommandLength(c.command.data(), u32(c.command.size()), monochrome), c.length)
                << c.what << " opcode " << int(c.command[0]);
            // Then bar height += 1: swallowed when too much is consumed, and
            // preceded by stray moves when too little.
            job.Run(Bytes().raw(c.command).u8_(103).u8_(1).v);
            EXPECT_EQ(job->drawing.saved.barHeight, c.barHeight) << c.what << " opcode " << int(c.command[0]);
        }
    }
}

// Each stream opens with a complete bar height move and then breaks off inside a command. The
// height of 1 proves that the complete command ran, and the other checks that the broken one had
// no effect.
TEST(InterpreterLengths, CutOffCommandEndsThePass) {
    const std::vector<u8> streams[] = {
        {103, 1, 96, 0x10},                              // SET_Y without its high byte
        {103, 1, 117, 0xF0, 0, 0},                       // ROP and colour cut off
        {103, 1, 1, 0, 1, 0, 2, 0, 8, 0, 0xFF},          // glyph bitmap short by 7 bytes
        {103, 1, 5, 0, 0, 0, 0, 1, 0, 40, 0, 0, 0, 0},   // bitmap without its rows
        {103, 1, 3, 0, 1},                               // image header cut off
        {103, 1, 3, 0, 8, 0, 0, 2, 0, 4, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0},  // 8-bit pixels short by 3
        {103, 1, 4, 0, 2, 4, 0, 4, 0, 0, 0},             // scan-line data short by 2
        {103, 1, 2, 0, 1, 0, 0, 0, 0xFF, 0xFF},          // pattern data short by 126
    };
    for (const auto& s : streams) {
        RasterJob job(true);
        job.Run(s);
        EXPECT_EQ(job->drawing.saved.barHeight, 1);
        EXPECT_EQ(job->drawing.saved.curY, 0);
        EXPECT_EQ(job.InkCount(0), 0u);
        EXPECT_EQ(job->caches.patternSlots[1], nullptr);
        // Run resets only intakeUsed and keeps its buffer alive, so the bytes can still be
        // inspected here.
        for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(job.intake[i], 0) << i;  // all held bytes zeroed
    }
}

TEST(InterpreterLengths, UnsupportedImageDepthEndsThePass) {
    RasterJob job(true);
    Bytes b;
    b.u8_(96).u16_(7);                                                   // curY = 7
    b.u8_(3).u8_(0).u8_(2).u8_(0).u8_(0).u16_(1).u16_(1).u16_(1).u16_(1); // depth 2
    b.u8_(103).u8_(1);
    job.Run(b.v);
    EXPECT_EQ(job->drawing.saved.curY, 7);
    // The bar height move after the image is complete but must not run: with an unknown depth the
    // image's length is unknown, so the next command cannot be found.
    EXPECT_EQ(job->drawing.saved.barHeight, 0);
}

// An x that leaves 0..W-1 becomes 0 instead of being clamped to the edge: SET_X 100 with origin 30
// gives 130, past 128, hence 0. Relative moves do not add the origin again, so 100 + 5 stays 105.
// Glyph moves are exempt from the page rule and may reach 140.
TEST(InterpreterPosition, RulesOfTheMoves) {
    RasterJob job(true, 16, 64, 16);  // W = 128
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        u16 originX, wantX;
    } cases[] = {
        {"SET_X inside", Bytes().u8_(98).u16_(127).v, 0, 127},
        {"SET_X at W", Bytes().u8_(98).u16_(128).v, 0, 0},
        {"SET_X beyond W with origin", Bytes().u8_(98).u16_(100).v, 30, 0},
        {"SET_X 0 with origin", Bytes().u8_(98).u16_(0).v, 100, 100},
        {"MOVE_X negative from 0", Bytes().u8_(98).u16_(0).u8_(99).s8_(-1).v, 0, 0},
        {"MOVE_X ignores origin", Bytes().u8_(98).u16_(0).u8_(99).s8_(5).v, 100, 105},
        {"MOVE_X to W", Bytes().u8_(98).u16_(120).u8_(99).s8_(8).v, 0, 0},
        {"glyph moves are not kept in the page",
         Bytes().u8_(98).u16_(120).u8_(65).u16_(0).u16_(0).s8_(0).s8_(20).v, 0, 140},
        {"scan line at 0 stays", Bytes().u8_(4).u8_(0).u8_(1).u16_(8).u16_(1).u8_(0).v, 0, 0},
        {"scan line steps left", Bytes().u8_(98).u16_(5).u8_(4).u8_(0).u8_(1).u16_(8).u16_(1).u8_(0).v, 0, 4},
        {"LINE_TO moves with origin", Bytes().u8_(80).u16_(3).u16_(4).v, 10, 14},
        {"LINE_BY moves", Bytes().u8_(98).u16_(5).u8_(81).s8_(2).s8_(-3).v, 0, 2},
        {"LINE_TO_KEEP keeps", Bytes().u8_(98).u16_(5).u8_(82).u16_(50).u16_(2).v, 0, 5},
    };
    for (const Case& c : cases) {
        // The cases share one job, so the flag is cleared to make each start at its own origin and
        // not at the previous position.
        job->intake.interpreterResume = 0;
        job.Run(c.bytes, 0, c.originX);
        EXPECT_EQ(job->drawing.saved.curX, c.wantX) << c.what;
    }
    // Span end: kept in the page the same way; y: origin on SET_Y only, 16-bit wrap.
    job.Run(Bytes().u8_(100).u16_(128).v);
    EXPECT_EQ(job->drawing.saved.spanEndX, 0);
    // 10 - 11 is negative, so the span end falls back to 0 just as x does.
    job.Run(Bytes().u8_(100).u16_(10).u8_(101).s8_(-11).v);
    EXPECT_EQ(job->drawing.saved.spanEndX, 0);
    // The origin counts once: 5 + 20 = 25, and the relative move takes it to 15.
    job.Run(Bytes().u8_(96).u16_(5).u8_(97).s8_(-10).v, 20, 0);
    EXPECT_EQ(job->drawing.saved.curY, 15);
    job.Run(Bytes().u8_(97).s8_(-1).v, 0, 0);
    EXPECT_EQ(job->drawing.saved.curY, 0xFFFF);
    // The bar height is a size and not a position, so the origin of 40 is left out: 9 - 2 = 7.
    job.Run(Bytes().u8_(102).u16_(9).u8_(103).s8_(-2).v, 40, 0);
    EXPECT_EQ(job->drawing.saved.barHeight, 7);
}

TEST(InterpreterPasses, FreshPassStartsAtOriginInBlack) {
    RasterJob job(true);
    // Every field gets a value that differs from its fresh one, so a field the pass forgets to
    // reset shows up below.
    job->drawing.saved = DrawingState{1, 2, 3, 4, 5, 0x12345678};
    job->drawing.penStyle = 3;
    SetRop(*job, 0x66, 0x81800000);
    job.Run({}, 11, 22);
    EXPECT_EQ(job->drawing.saved.curY, 11);
    EXPECT_EQ(job->drawing.saved.curX, 22);
    EXPECT_EQ(job->drawing.saved.spanEndX, 22);
    EXPECT_EQ(job->drawing.saved.barHeight, 11);
    EXPECT_EQ(job->drawing.saved.lastGlyph, 0);
    EXPECT_EQ(job->drawing.saved.colourWord, DRVFB_COLOUR_BLACK);
    EXPECT_EQ(job->drawing.penStyle, 0);
    EXPECT_EQ(job->drawing.rasterOp, 0x88);
    // In ink polarity a code is reversed bit by bit and inverted: 0x88 reversed is 0x11, and
    // inverted 0xEE.
    EXPECT_EQ(job->drawing.inkRop, 0xEE);
}

TEST(InterpreterPasses, ResumedPassContinuesSavedState) {
    RasterJob job(true, 16, 64, 16);
    Bytes first;
    first.u8_(96).u16_(10).u8_(98).u16_(20).u8_(100).u16_(40).u8_(102).u16_(3).u8_(64).u16_(77);
    first.u8_(117).u8_(0xF0).u32_(DRVFB_COLOUR_WHITE).u8_(116).u8_(2);
    job.Run(first.v, 0, 0);
    job->intake.interpreterResume = 1;
    // The origin of the next call is not applied again: the position is the saved one.
    job.Run(Bytes().u8_(99).s8_(1).v, 5, 5);
    // The flag serves one pass only; a caller that wants to continue again has to set it again, as
    // is done below.
    EXPECT_EQ(job->intake.interpreterResume, 0);
    EXPECT_EQ(job->drawing.saved.curY, 10);
    EXPECT_EQ(job->drawing.saved.curX, 21);
    EXPECT_EQ(job->drawing.saved.spanEndX, 40);
    EXPECT_EQ(job->drawing.saved.barHeight, 3);
    EXPECT_EQ(job->drawing.saved.lastGlyph, 77);
    EXPECT_EQ(job->drawing.saved.colourWord, DRVFB_COLOUR_WHITE);
    EXPECT_EQ(job->drawing.rasterOp, 0xF0);  // colour state is not re-established
    EXPECT_EQ(job->drawing.penStyle, 2);
    // A resumed pass counts as having drawn: a white box is painted (clears).
    std::fill(job.planes[0].begin(), job.planes[0].end(), u8(0xFF));
    job->intake.interpreterResume = 1;
    job.Run(Bytes().u8_(84).u16_(2).u16_(8).v);
    // The box covers columns 21 to 28 from the saved position, so 21 is cleared and 29 keeps its
    // ink.
    EXPECT_FALSE(job.Pixel(0, 10, 21));
    EXPECT_TRUE(job.Pixel(0, 10, 29));
}

TEST(InterpreterDrawing, WhiteBoxRule) {
    RasterJob job(true, 16, 64, 16);
    const Bytes white = Bytes().u8_(117).u8_(0xF0).u32_(DRVFB_COLOUR_WHITE);
    const Bytes box = Bytes().u8_(84).u16_(4).u16_(16);
    // The page starts as full ink because a white box on a blank page would leave nothing to
    // measure.
    std::fill(job.planes[0].begin(), job.planes[0].end(), u8(0xFF));
    job.Run(Bytes().raw(white.v).raw(box.v).v);
    EXPECT_EQ(job.InkCount(0), job.planes[0].size() * 8);  // first white box skipped
    // After a glyph draw (even of an empty slot) the same box is drawn.
    job.Run(Bytes().u8_(64).u16_(3).raw(white.v).raw(box.v).v);
    EXPECT_EQ(job.InkCount(0), job.planes[0].size() * 8 - 4 * 16);
    // Only PATCOPY is skipped: a white box under BLACKNESS at the start paints ink.
    job.Clear();
    // Each Run without the resume flag is a fresh pass, so the glyph drawn in the previous one no
    // longer counts and this box is again the first.
    job.Run(Bytes().u8_(117).u8_(0x00).u32_(DRVFB_COLOUR_WHITE).raw(box.v).v);
    EXPECT_EQ(job.InkCount(0), 4u * 16u);
}

TEST(InterpreterDrawing, SpanAndBarRuns) {
    RasterJob job(true, 16, 64, 16);
    // Black PATCOPY fills.
    job.Run(Bytes().u8_(115).u8_(0xF0).u8_(96).u16_(5).u8_(98).u16_(10).u8_(100).u16_(20).raw({85, 85, 85}).v);
    EXPECT_EQ(job.InkCount(0), 3u * 10u);
    EXPECT_TRUE(job.Pixel(0, 7, 19));
    EXPECT_FALSE(job.Pixel(0, 8, 10));
    EXPECT_EQ(job->drawing.saved.curY, 8);
    job.Clear();
    job.Run(Bytes().u8_(115).u8_(0xF0).u8_(96).u16_(2).u8_(98).u16_(30).u8_(102).u16_(4).raw({87, 87, 87, 87, 87}).v);
    EXPECT_EQ(job.InkCount(0), 5u * 4u);
    EXPECT_TRUE(job.Pixel(0, 5, 34));
    EXPECT_EQ(job->drawing.saved.curX, 35);
    job.Clear();
    // SPAN_STEP: x and span end move, one row, then down one line.
    job.Run(Bytes().u8_(115).u8_(0xF0).u8_(98).u16_(10).u8_(100).u16_(20).u8_(86).s8_(2).s8_(-3).v);
    // The ends become 12 and 17 before the row is drawn, which leaves columns 12 to 16.
    EXPECT_EQ(job.InkCount(0), 5u);
    EXPECT_TRUE(job.Pixel(0, 0, 12));
    EXPECT_TRUE(job.Pixel(0, 0, 16));
    EXPECT_EQ(job->drawing.saved.curY, 1);
}

TEST(InterpreterDrawing, GlyphsDrawAndMove) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(115).u8_(0xCC);
    b.u8_(1).u8_(0).u16_(9).u16_(2).u16_(3).raw({0xA0, 0, 0, 0, 0x40, 0, 0, 0});  // glyph 9: 2 rows of 3
    b.u8_(96).u16_(4).u8_(98).u16_(6).u8_(64).u16_(9);                           // at (4, 6)
    b.u8_(65).u16_(0).u16_(9).s8_(10).s8_(-2);                                   // at (14, 4)
    // 66 repeats the last glyph at (14, 4) and moves afterwards, to (15, 34), whereas 65 moves
    // before it draws.
    b.u8_(66).u8_(0).s8_(1).s8_(30);                                             // again, then move
    job.Run(b.v);
    EXPECT_TRUE(job.Pixel(0, 4, 6));
    EXPECT_FALSE(job.Pixel(0, 4, 7));
    EXPECT_TRUE(job.Pixel(0, 4, 8));
    EXPECT_TRUE(job.Pixel(0, 5, 7));
    EXPECT_TRUE(job.Pixel(0, 14, 4));
    EXPECT_TRUE(job.Pixel(0, 15, 5));
    EXPECT_EQ(job.InkCount(0), 3u * 2u);  // 66 redrew at the same place
    EXPECT_EQ(job->drawing.saved.curY, 15);
    EXPECT_EQ(job->drawing.saved.curX, 34);
    EXPECT_EQ(job->drawing.saved.lastGlyph, 9);
}

TEST(InterpreterDrawing, GlyphAtThePageBottom) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(115).u8_(0xCC).u8_(1).u8_(0).u16_(2).u16_(10).u16_(8).raw(std::vector<u8>(40, 0));
    // The bitmap starts at byte 10, after 2 bytes for the raster op and 8 of glyph header, and
    // each row takes 4 bytes.
    for (u32 i = 0; i < 10; ++i) b.v[10 + 4 * i] = 0xFF;  // 10 rows of 8 pixels
    job.Run(Bytes().raw(b.v).u8_(96).u16_(64 - 10).u8_(64).u16_(2).v);
    EXPECT_EQ(job.InkCount(0), 0u);  // its last row would be the page's last line
    // The glyph is not sent again: slots outlive the pass. One line higher its rows are 53 to 62
    // and all 80 pixels appear.
    job.Run(Bytes().u8_(115).u8_(0xCC).u8_(96).u16_(64 - 11).u8_(64).u16_(2).v);
    EXPECT_EQ(job.InkCount(0), 80u);
    EXPECT_TRUE(job.Pixel(0, 62, 7));
}

TEST(InterpreterDrawing, GlyphSlotsBeyondTheStoreAreIgnored) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(1).u8_(0).u16_(4096).u16_(1).u16_(8).raw({0xFF, 0, 0, 0});
    b.u8_(1).u8_(0).u16_(0xFFFF).u16_(1).u16_(8).raw({0xFF, 0, 0, 0});
    b.u8_(64).u16_(4096).u8_(66).u8_(0).s8_(0).s8_(0).u8_(65).u16_(0).u16_(0xFFFF).s8_(0).s8_(0);
    b.u8_(102).u16_(33);  // reached: the commands were consumed whole
    job.Run(b.v);
    EXPECT_EQ(job.InkCount(0), 0u);
    // The slot number is recorded even when it lies beyond the store, so a later repeat of the
    // last glyph must check it again.
    EXPECT_EQ(job->drawing.saved.lastGlyph, 0xFFFF);
    EXPECT_EQ(job->drawing.saved.barHeight, 33);
}

TEST(InterpreterDrawing, BitmapWithBitOffset) {
    RasterJob job(true, 16, 64, 16);
    Bytes b;
    b.u8_(115).u8_(0xCC).u8_(96).u16_(3).u8_(98).u16_(5);
    b.u8_(5).u8_(3).raw({0, 0, 0}).u16_(1).u16_(6).raw({0, 0, 0, 0}).raw({0xFF, 0x80, 0, 0});
    job.Run(b.v);
    // The offset skips source bits without shifting the rest: bits 0 to 2 are set but columns 5 to
    // 7 stay blank, and bits 3 to 8 land on columns 8 to 13.
    for (u32 x = 0; x < 20; ++x) EXPECT_EQ(job.Pixel(0, 3, x), x >= 8 && x <= 13) << x;
    EXPECT_EQ(job->drawing.saved.curX, 5);
}

TEST(InterpreterDrawing, ShapesAreClippedAtThePageWidth) {
    RasterJob job(true, 8, 32, 16);  // W = 64
    job.Run(Bytes().u8_(115).u8_(0xF0).u8_(98).u16_(60).u8_(84).u16_(2).u16_(20).v);
    EXPECT_EQ(job.InkCount(0), 2u * 4u);
    EXPECT_FALSE(job.Pixel(0, 1, 0));
    EXPECT_FALSE(job.Pixel(0, 2, 0));
}

TEST(InterpreterDrawing, ColourCommandsSetBrushAndRop) {
    RasterJob job(false, 16, 64, 16);
    job.Run(Bytes().u8_(115).u8_(0xF0).u8_(113).u32_(0x870000FF).v);
    EXPECT_EQ(job->drawing.saved.colourWord, 0x870000FFu);
    EXPECT_EQ(job->drawing.planeBrush[PLANE_C], job.Grey(0));
    EXPECT_EQ(job->drawing.inkRop, 0xF0);
    job.Run(Bytes().u8_(117).u8_(0xF0).u32_(0x87000000).v);
    // The same raster op gave 0xF0 above; with black the pattern is solid ink and the code becomes
    // a constant. inkRop thus depends on op and colour together.
    EXPECT_EQ(job->drawing.inkRop, 0xFF);  // black: ink everywhere
    job.Run(Bytes().u8_(118).u16_(0x1234).u8_(116).u8_(5).v);
    EXPECT_EQ(job->drawing.dashPhase, 0x1234);
    EXPECT_EQ(job->drawing.penStyle, 5);
}

}  // namespace
}  // namespace drvfb
