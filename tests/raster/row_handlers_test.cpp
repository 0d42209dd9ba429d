// The four row handlers against a one-pixel-at-a-time reference, and
// CombineRop against the per-bit rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "raster/colour_state.h"

namespace drvfb {
namespace {

// Checks the row handlers and CombineRop against slow, plain versions of the same rules. For the
// handlers, random destination, source and brush bits go through Reference and through a
// hand-filled BlitJob, and the two whole buffers must match. Bits are numbered from the top bit of
// each byte, in the buffers as in the helpers. Raster op codes are given in ink polarity, so no
// conversion takes place on the way to a handler.
bool Bit(const std::vector<u8>& bytes, size_t index) { return (bytes[index / 8] >> (7 - index % 8)) & 1; }
void SetBit(std::vector<u8>& bytes, size_t index, bool on) {
    const u8 mask = u8(0x80 >> (index % 8));
    bytes[index / 8] = on ? u8(bytes[index / 8] | mask) : u8(bytes[index / 8] & ~mask);
}

// Columns run from left up to but not including right. bitOffset counts leading source bits to
// skip, and brushRow is the brush line used for the first row.
struct Shape {
    u32 left, right, bitOffset, brushRow;
};

// The widest case ends at column 71 + 333 = 404, so it fits in a line and leaves bytes after it
// where a stray write would show.
constexpr u32 STRIDE = 64;  // bytes per line: 512 pixels
constexpr u32 ROWS = 3;

// What the row handler must leave: columns in range combined pixel by pixel.
std::vector<u8> Reference(const std::vector<u8>& dest, const std::vector<u8>& source, const std::vector<u8>& brush,
                          const Shape& s, u8 inkRop, RowKind kind) {
    const bool usesS = kind == RowKind::SOURCE_DEST || kind == RowKind::PATTERN_SOURCE_DEST;
    const u32 sourceWords = (s.right - s.left + 31) / 32;
    std::vector<u8> out = dest;
    // Skipped columns keep their old destination pixels. With an offset at or beyond the width,
    // such as 33 against 1, the loop does not run and the row stays unchanged.
    const u32 start = s.left + (usesS ? s.bitOffset : 0);
    for (u32 r = 0; r < ROWS; ++r)
        for (u32 x = start; x < s.right; ++x) {
            const bool d = Bit(dest, size_t(r) * STRIDE * 8 + x);
            // The source is indexed from left and not from start, so an offset hides leading bits
            // without moving the others.
            const bool sv = Bit(source, size_t(r) * sourceWords * 32 + (x - s.left));
            // The brush is tied to page columns and not to the shape: column 100 uses brush column
            // 4 whatever left is.
            const bool p = Bit(brush, ((s.brushRow + r) % 96) * 96 + x % 96);
            // The code is a truth table indexed by pattern, source and destination with weights 4,
            // 2 and 1. Pattern and destination set without source select bit 5.
            SetBit(out, size_t(r) * STRIDE * 8 + x, (inkRop >> (4 * p + 2 * sv + d)) & 1);
        }
    return out;
}

struct KindCase {
    RowKind kind;
    std::vector<u8> codes;  // in ink polarity
};

TEST(RowHandlers, EveryAlignmentMatchesPixelReference) {
    const KindCase cases[] = {
        {RowKind::DEST_ONLY, {0x00, 0x55, 0xAA, 0xFF}},
        {RowKind::SOURCE_DEST, {0xCC, 0xEE, 0x66, 0x22, 0x33}},
        {RowKind::PATTERN_DEST, {0xF0, 0x5A, 0xA0}},
        {RowKind::PATTERN_SOURCE_DEST, {0xB8, 0xE2, 0x96}},
    };
    const u32 widths[] = {1, 2, 5, 31, 32, 33, 47, 64, 65, 100, 200, 333};
    const u32 offsets[] = {0, 1, 3, 17, 31, 32, 33};
    // The fixed seed keeps the random data the same on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    auto randomBytes = [&](size_t n) {
        std::vector<u8> v(n);
        for (u8& b : v) b = u8(rng());
        return v;
    };
    std::vector<u8> brush = randomBytes(BRUSH_BYTES);
    u32 failures = 0;
    for (const KindCase& kc : cases) {
        const bool usesS = kc.kind == RowKind::SOURCE_DEST || kc.kind == RowKind::PATTERN_SOURCE_DEST;
        for (u8 code : kc.codes) {
            // Guards the table: a code filed under the wrong kind would be run by a handler that
            // ignores one of its operands.
            ASSERT_EQ(RopKind(code), kc.kind) << int(code);
            // 72 start columns cover each position within a 32-bit word and starts in the first,
            // second and third word.
            for (u32 left = 0; left < 72; ++left)
                for (u32 width : widths)
                    for (u32 bitOffset : offsets) {
                        // Kinds without a source must ignore the offset; 0 and 3 are enough to
                        // show that, and the rest would only repeat work.
                        if (!usesS && bitOffset != 0 && bitOffset != 3) continue;
                        const Shape s{left, left + width, bitOffset, (left * 7) % 96};
                        const u32 sourceWords = (width + 31) / 32;
                        // Exact sizes, so that a read beyond them is caught.
                        std::vector<u8> dest = randomBytes(size_t(ROWS) * STRIDE);
                        std::vector<u8> source = randomBytes(size_t(ROWS) * sourceWords * 4);
                        // Must be computed before the handler runs, which changes dest in place.
                        const std::vector<u8> want = Reference(dest, source, brush, s, code, kc.kind);
                        BlitJob job{};
                        job.left = u16(s.left);
                        job.right = u16(s.right);
                        job.rows = job.rowsLeft = ROWS;
                        job.sourceBits = source.data();
                        job.sourceWords = u16(sourceWords);
                        job.brush = brush.data();
                        job.brushRow = u16(s.brushRow);
                        job.bitOffset = u8(bitOffset);
                        job.destStride = STRIDE;
                        // The handler expects the address of the 32-bit word that holds the left
                        // column, not of its byte: left 40 gives 4.
                        job.dest = dest.data() + (left / 32) * 4;
                        job.inkRop = code;
                        HandlerFor(kc.kind)(job);
                        // Comparing the whole buffer also catches writes outside the columns. Only
                        // the first nine mismatches are printed, but all are counted for the check
                        // at the end.
                        if (dest != want && ++failures < 10)
                            ADD_FAILURE() << "code " << std::hex << int(code) << std::dec << " left " << left
                                          << " width " << width << " bitOffset " << bitOffset;
                        EXPECT_EQ(job.rowsLeft, 0);
                    }
        }
    }
    EXPECT_EQ(failures, 0u);
}

TEST(RowHandlers, BrushWrapsAtLine96AndColumn96) {
    std::vector<u8> brush(BRUSH_BYTES, 0);
    brush[95 * BRUSH_LINE_BYTES + 11] = 0x01;  // pixel (95, 95)
    brush[0] = 0x80;                           // pixel (0, 0)
    std::vector<u8> dest(size_t(2) * STRIDE, 0);
    BlitJob job{};
    job.left = 90;
    job.right = 200;
    job.rows = job.rowsLeft = 2;
    job.brush = brush.data();
    job.brushRow = 95;
    job.destStride = STRIDE;
    // Column 90 lies in the third 32-bit word, which begins at byte 8.
    job.dest = dest.data() + 8;
    job.inkRop = 0xF0;  // P
    RowPatternDest(job);
    std::vector<u8> want(size_t(2) * STRIDE, 0);
    SetBit(want, 95, true);               // line 0 uses brush line 95
    SetBit(want, 191, true);              // column 191 = 95 + 96
    SetBit(want, STRIDE * 8 + 96, true);  // line 1 uses brush line 0, column 96 -> 0
    SetBit(want, STRIDE * 8 + 192, true);
    EXPECT_EQ(dest, want);
}

TEST(RowHandlers, MissingOperandDrawsNothing) {
    std::vector<u8> dest(STRIDE, 0x5A);
    const std::vector<u8> before = dest;
    // Value initialisation leaves sourceBits and brush null, the condition under test. The
    // remaining fields describe a drawable row, so nothing else explains an unchanged destination.
    BlitJob job{};
    job.left = 3;
    job.right = 40;
    job.rows = job.rowsLeft = 1;
    job.destStride = STRIDE;
    job.dest = dest.data();
    job.sourceWords = 2;
    job.inkRop = 0xB8;
    RowSourceDest(job);
    RowPatternDest(job);
    RowPatternSourceDest(job);
    EXPECT_EQ(dest, before);
    job.inkRop = 0xFF;
    RowDestOnly(job);  // needs neither
    EXPECT_NE(dest, before);
}

TEST(CombineRop, AllCodesFollowPerBitRule) {
    std::mt19937 rng(99);
    for (u32 code = 0; code < 256; ++code)
        for (int trial = 0; trial < 8; ++trial) {
            const u32 s = rng(), p = rng(), d = rng();
            u32 want = 0;
            for (u32 bit = 0; bit < 32; ++bit) {
                // Same weights as in Reference, here for 32 pixels at once. Eight trials give 256
                // random bit positions per code to spread over the eight operand combinations.
                const u32 index = 4 * ((p >> bit) & 1) + 2 * ((s >> bit) & 1) + ((d >> bit) & 1);
                want |= ((code >> index) & 1) << bit;
            }
            ASSERT_EQ(CombineRop(u8(code), s, p, d), want) << "code " << code;
        }
}

TEST(CombineRop, InkCopyOfSourceOrDest) {
    EXPECT_EQ(CombineRop(0xEE, 0x0F, 0, 0xF0), 0xFFu);  // 0x88 in ink polarity: S or D
}

}  // namespace
}  // namespace drvfb
