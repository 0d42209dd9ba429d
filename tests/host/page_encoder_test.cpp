// Page rows to commands: chunk limits, whole words, position moves, and the
// eight-bit forms of grey and colour rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drvfb/commands.h"
#include "drvfb_host.h"

namespace drvfb::host {
namespace {

// Feeds page rows to a PageEncoder and compares the commands that come out byte by byte. Start
// joins an encoder to a sink whose write callback copies each chunk into Captured. The tests then
// put rows from top to bottom, call FinishPageEncoder, and only then let Commands cut the chunks
// back into single commands. The last test drives the sink alone with a write that fails.
struct Captured {
    std::vector<std::vector<uint8_t>> chunks;
};

// Copies the bytes, so what was captured does not depend on the sender's buffer after the call.
// Returning true reports the write as done.
bool Capture(void* context, const uint8_t* data, size_t size) {
    static_cast<Captured*>(context)->chunks.emplace_back(data, data + size);
    return true;
}

struct Command {
    std::vector<uint8_t> bytes;
    // Needs at least one byte, which holds because Commands stores a command only when its length
    // is not 0.
    uint8_t opcode() const { return bytes[0]; }
    uint32_t u16(size_t at) const { return DrvFBLe16(&bytes[at]); }
};

// Splits every chunk into its commands; each chunk must end on a command.
std::vector<Command> Commands(const Captured& c, bool monochrome) {
    std::vector<Command> out;
    for (const std::vector<uint8_t>& chunk : c.chunks) {
        EXPECT_LE(chunk.size(), CHUNK_LIMIT);
        size_t at = 0;
        while (at < chunk.size()) {
            // The length function is told how many bytes are left in this chunk, so a command that
            // runs past the chunk's end gives 0 instead of borrowing bytes from the next chunk.
            const uint32_t n = DrvFBCommandLength(&chunk[at], uint32_t(chunk.size() - at), monochrome, nullptr);
            EXPECT_NE(n, 0u) << "a command is cut at the end of a chunk";
            // EXPECT_NE does not stop the function, and with n at 0 the loop would never advance.
            if (n == 0) return out;
            out.push_back({std::vector<uint8_t>(chunk.begin() + at, chunk.begin() + at + n)});
            at += n;
        }
    }
    return out;
}

// The sink is given the address of captured, so Start fills the object in place and it must not be
// copied or moved afterwards.
struct EncodedPage {
    PageLayout layout;
    Captured captured;
    ChunkSink sink;
    PageEncoder encoder;
};

void Start(EncodedPage& p, uint32_t width, uint32_t lines, bool monochrome) {
    p.layout.width = width;
    // Rounds the row up to whole 32-bit words: 4760 pixels give 4791 / 32 = 149 words, which is
    // 596 bytes.
    p.layout.bytesPerLine = (width + 31) / 32 * 4;
    p.layout.lines = lines;
    p.layout.monochrome = monochrome;
    InitChunkSink(p.sink, Capture, &p.captured);
    ASSERT_TRUE(StartPageEncoder(p.encoder, p.layout, p.sink));
}

// The leftmost pixel is the highest bit of its byte. Pixel 100 falls in byte 12 with 100 & 7 = 4,
// so 0x80 >> 4 sets 0x08.
void SetPixel(std::vector<uint8_t>& row, uint32_t x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }

TEST(PageEncoder, OneBitRowsBecomeWholeWordBitmapsWithBlankRowsAsMoves) {
    EncodedPage p;
    Start(p, 4760, 6814, true);
    std::vector<uint8_t> row(p.layout.bytesPerLine);
    std::vector<uint8_t> blank(p.layout.bytesPerLine);
    // Blank rows give no command of their own; the ten of them show up only as the move down by 10
    // in c[1].
    for (uint32_t y = 0; y < 10; ++y) ASSERT_TRUE(PutOneBitRow(p.encoder, y, blank.data()));
    SetPixel(row, 100);
    ASSERT_TRUE(PutOneBitRow(p.encoder, 10, row.data()));
    std::fill(row.begin(), row.end(), 0);
    SetPixel(row, 200);
    ASSERT_TRUE(PutOneBitRow(p.encoder, 11, row.data()));
    std::fill(row.begin(), row.end(), 0);
    SetPixel(row, 4000);
    ASSERT_TRUE(PutOneBitRow(p.encoder, 500, row.data()));  // rows 12 to 499 are never given
    ASSERT_TRUE(FinishPageEncoder(p.encoder));

    const std::vector<Command> c = Commands(p.captured, true);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].opcode(), DRVFB_CMD_SET_ROP_COLOUR);
    EXPECT_EQ(c[0].bytes[1], 0xCC);
    EXPECT_EQ(c[1].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_Y, 10}));
    EXPECT_EQ(c[2].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, 96}));  // word 3
    ASSERT_EQ(c[3].opcode(), DRVFB_CMD_BITMAP);
    // Rows 10 and 11 share one bitmap whose columns cover the ink of both: pixel 100 lies in word
    // 3 and pixel 200 in word 6, so it is 4 x 32 = 128 wide.
    EXPECT_EQ(c[3].u16(5), 2u);    // rows
    EXPECT_EQ(c[3].u16(7), 128u);  // words 3 to 6
    EXPECT_EQ(c[3].bytes[1], 0);   // no bit offset
    // Pixel 100 is bit 4 of the run's first word; pixel 200 bit 8 of its fourth.
    EXPECT_EQ(c[3].bytes[13], 0x08);
    // The second row starts 16 bytes after the first. Pixel 200 is 200 - 96 = 104 bits into it,
    // the top bit of byte 13.
    EXPECT_EQ(c[3].bytes[13 + 16 + 13], 0x80);
    // The next ink is hundreds of rows down and 3904 columns to the right, too far for a one-byte
    // move, so both positions are set outright, low byte first.
    EXPECT_EQ(c[4].bytes, (std::vector<uint8_t>{DRVFB_CMD_SET_Y, 500 & 0xFF, 500 >> 8}));
    EXPECT_EQ(c[5].bytes, (std::vector<uint8_t>{DRVFB_CMD_SET_X, 4000 & 0xFF, 4000 >> 8}));
    ASSERT_EQ(c[6].opcode(), DRVFB_CMD_BITMAP);
    EXPECT_EQ(c[6].u16(5), 1u);
    EXPECT_EQ(c[6].u16(7), 32u);
    // 4000 is 125 x 32, so the pixel is the very first bit of its word.
    EXPECT_EQ(c[6].bytes[13], 0x80);
    EXPECT_EQ(p.encoder.stats.bitmaps, 2u);
}

TEST(PageEncoder, ChunksStayWithinTheLimitAndHoldWholeCommands) {
    EncodedPage p;
    Start(p, 4760, 6814, true);
    std::vector<uint8_t> row(p.layout.bytesPerLine);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < 2000; ++y) {
        // Fills only the 595 bytes that hold pixels; the padding byte at the end of the 596-byte
        // row stays 0.
        for (uint32_t i = 0; i < 4760 / 8; ++i) {
            // Unsigned arithmetic wraps, so every run gets the same noise. The byte is taken from
            // bit 16 upwards because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245 + 12345;
            row[i] = uint8_t(seed >> 16);
        }
        ASSERT_TRUE(PutOneBitRow(p.encoder, y, row.data()));
    }
    ASSERT_TRUE(FinishPageEncoder(p.encoder));
    // Makes sure the noise really filled many chunks; with a single chunk the checks below would
    // prove little.
    ASSERT_GT(p.captured.chunks.size(), 10u);
    size_t bitmapRows = 0;
    for (const Command& c : Commands(p.captured, true)) {
        EXPECT_LE(c.bytes.size(), CHUNK_LIMIT);
        // Adds up the row counts of the bitmaps, so a row lost or sent twice where a chunk ends
        // changes the total.
        if (c.opcode() == DRVFB_CMD_BITMAP) bitmapRows += c.u16(5);
    }
    EXPECT_EQ(bitmapRows, 2000u);
}

TEST(PageEncoder, TheLastLineIsNotSentSinceTheLibraryDropsShapesReachingIt) {
    EncodedPage p;
    Start(p, 64, 100, true);
    std::vector<uint8_t> row(p.layout.bytesPerLine, 0xFF);
    ASSERT_TRUE(PutOneBitRow(p.encoder, 98, row.data()));
    ASSERT_TRUE(PutOneBitRow(p.encoder, 99, row.data()));
    ASSERT_TRUE(FinishPageEncoder(p.encoder));
    const std::vector<Command> c = Commands(p.captured, true);
    ASSERT_EQ(c.back().opcode(), DRVFB_CMD_BITMAP);
    EXPECT_EQ(c.back().u16(5), 1u);
}

TEST(PageEncoder, GreyRowsBecomeEightBitImagesOverTheirInkedColumns) {
    EncodedPage p;
    Start(p, 100, 100, true);
    std::vector<uint8_t> row(100, 0xFF);
    for (uint32_t x = 10; x <= 20; ++x) row[x] = 128;
    ASSERT_TRUE(PutGreyRow(p.encoder, 3, row.data()));
    std::fill(row.begin(), row.end(), 0xFF);
    row[40] = 0;  // black and white only: a bitmap
    ASSERT_TRUE(PutGreyRow(p.encoder, 4, row.data()));
    ASSERT_TRUE(FinishPageEncoder(p.encoder));
    const std::vector<Command> c = Commands(p.captured, true);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[1].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_Y, 3}));
    EXPECT_EQ(c[2].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, 10}));
    const Command& image = c[3];
    ASSERT_EQ(image.opcode(), DRVFB_CMD_IMAGE);
    EXPECT_EQ(image.bytes[2], 8);  // bits per pixel
    EXPECT_EQ(image.bytes[3], 0);  // no palette in a monochrome job
    EXPECT_EQ(image.u16(5), 1u);
    EXPECT_EQ(image.u16(7), 11u);
    EXPECT_EQ(image.u16(9), 1u);
    EXPECT_EQ(image.u16(11), 11u);
    ASSERT_EQ(image.bytes.size(), 13u + 12u);  // rows padded to 4 bytes with white
    EXPECT_EQ(image.bytes[13], 128);
    EXPECT_EQ(image.bytes[13 + 11], 0xFF);
    // Both moves are counted from the image's top left corner at column 10, row 3, so drawing an
    // image leaves the position where it was: 4 - 3 = 1 and 32 - 10 = 22.
    EXPECT_EQ(c[4].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_Y, 1}));
    EXPECT_EQ(c[5].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, 22}));  // to word 1
    EXPECT_EQ(c[6].opcode(), DRVFB_CMD_BITMAP);
}

TEST(PageEncoder, BlackOnGreyIsAlsoOverprintedAsABitmap) {
    EncodedPage p;
    Start(p, 100, 100, true);
    std::vector<uint8_t> row(100, 0xFF);
    for (uint32_t x = 40; x < 80; ++x) row[x] = 200;
    row[70] = 0;
    ASSERT_TRUE(PutGreyRow(p.encoder, 0, row.data()));
    ASSERT_TRUE(FinishPageEncoder(p.encoder));
    const std::vector<Command> c = Commands(p.captured, true);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[2].opcode(), DRVFB_CMD_IMAGE);
    EXPECT_EQ(c[3].bytes, (std::vector<uint8_t>{DRVFB_CMD_SET_ROP, 0x88}));
    EXPECT_EQ(c[4].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, uint8_t(-8)}));  // from 40 to word 1
    ASSERT_EQ(c[5].opcode(), DRVFB_CMD_BITMAP);
    // The bitmap covers the words of all the row's ink, columns 40 to 79, although its one black
    // pixel lies in word 2.
    EXPECT_EQ(c[5].u16(7), 64u);          // words 1 and 2
    EXPECT_EQ(c[5].bytes[13 + 4], 0x02);  // pixel 70 is bit 38 of the run
    // The rop goes back to the value the page started with, so whatever follows is not drawn in
    // the overprint mode.
    EXPECT_EQ(c[6].bytes, (std::vector<uint8_t>{DRVFB_CMD_SET_ROP, 0xCC}));
}

TEST(PageEncoder, ColourRowsBecomeScanLineColumnsFromTheBandBottom) {
    EncodedPage p;
    Start(p, 64, 100, false);
    std::vector<uint8_t> row(64 * 3, 0xFF);
    row[5 * 3] = 255, row[5 * 3 + 1] = 0, row[5 * 3 + 2] = 0;        // red at column 5
    row[7 * 3] = 64, row[7 * 3 + 1] = 64, row[7 * 3 + 2] = 64;       // dark grey at column 7
    ASSERT_TRUE(PutRgbRow(p.encoder, 0, row.data()));
    row[5 * 3 + 1] = 255;  // red and green light: yellow ink only
    ASSERT_TRUE(PutRgbRow(p.encoder, 1, row.data()));
    ASSERT_TRUE(FinishPageEncoder(p.encoder));
    const std::vector<Command> c = Commands(p.captured, false);
    // Column 7 first (right to left), at the band's bottom line.
    ASSERT_EQ(c.size(), 6u);
    // Rows 0 and 1 form one band, and its columns are drawn upwards from row 1.
    EXPECT_EQ(c[1].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_Y, 1}));
    EXPECT_EQ(c[2].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, 7}));
    const Command& grey = c[3];
    ASSERT_EQ(grey.opcode(), DRVFB_CMD_SCANLINE);
    EXPECT_EQ(grey.bytes[2], 8);
    EXPECT_EQ(grey.u16(3), 2u);
    EXPECT_EQ(grey.u16(5), 2u);
    // K, Y, M, C values (255 = no ink): grey goes to black alone.
    EXPECT_EQ(std::vector<uint8_t>(grey.bytes.begin() + 7, grey.bytes.begin() + 11),
              (std::vector<uint8_t>{64, 255, 255, 255}));
    // The interpreter steps one column left: 6, then a move to 5.
    EXPECT_EQ(c[4].bytes, (std::vector<uint8_t>{DRVFB_CMD_MOVE_X, uint8_t(-1)}));
    const Command& colour = c[5];
    ASSERT_EQ(colour.opcode(), DRVFB_CMD_SCANLINE);
    // Bottom line first: yellow (ink Y only), then red (ink Y and M).
    EXPECT_EQ(std::vector<uint8_t>(colour.bytes.begin() + 7, colour.bytes.end()),
              (std::vector<uint8_t>{255, 0, 255, 255, 255, 0, 0, 255}));
    // One command for each inked column; the blank column 6 between them gets none.
    EXPECT_EQ(p.encoder.stats.scanLines, 2u);
}

TEST(ChunkSink, RefusesCommandsLargerThanAChunkAndStopsAfterAFailedWrite) {
    ChunkSink sink;
    InitChunkSink(sink, [](void*, const uint8_t*, size_t) { return false; }, nullptr);
    EXPECT_EQ(ReserveCommand(sink, CHUNK_LIMIT + 1), nullptr);
    // Still succeeds, so refusing the oversized command left the sink usable. This one fills the
    // chunk exactly.
    ASSERT_NE(ReserveCommand(sink, CHUNK_LIMIT), nullptr);
    EXPECT_EQ(ReserveCommand(sink, 1), nullptr);  // the full chunk's write fails
    EXPECT_TRUE(sink.failed);
    EXPECT_FALSE(FlushChunk(sink));
}

}  // namespace
}  // namespace drvfb::host
