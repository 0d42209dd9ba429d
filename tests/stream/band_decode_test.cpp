// The band payload decoders against hand-built payloads, valid and faulty.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "band_decode.h"

namespace drvfb::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// One payload with the band shape it is decoded for and the expected outcome. The text in why
// starts with the method number and is printed when a check fails. For faulty payloads, offset is
// the byte position in the payload that the decoder has to report.
struct DecodeCase {
    const char* why;
    uint8_t method;
    uint16_t lines, bytesPerLine;
    Bytes payload;
    bool ok;
    size_t offset;  // of the violation
};

// Methods 4 and 16 with 4 lines of 2 or 4 bytes, method 6 with short lines.
const DecodeCase CASES[] = {
    // ---- method 6 ----
    {"6: a run of 4 per line", 6, 4, 4, {0x7D, 0xAA, 0x7D, 0xAA, 0x7D, 0xAA, 0x7D, 0xAA}, true, 0},
    {"6: literal and run", 6, 1, 4, {0x01, 1, 2, 0x7F, 9, 0, 0, 0}, true, 0},
    {"6: long run of 100", 6, 1, 100, {0xFF, 0x9D, 0x55, 0}, true, 0},
    {"6: long literal crossing the line", 6, 1, 100, {0x80, 0x64, 0x55}, false, 0},
    {"6: run crossing the line end", 6, 2, 4, {0x7C, 0xAA, 0x7D, 0xAA}, false, 0},
    {"6: literal crossing the line end", 6, 2, 4, {0x7E, 0xAA, 0x02, 1, 2, 3}, false, 2},
    {"6: payload ends inside a literal", 6, 1, 4, {0x03, 1, 2}, false, 0},
    {"6: payload ends inside a run", 6, 1, 4, {0x7D}, false, 0},
    {"6: payload ends inside a long code", 6, 1, 100, {0xFF}, false, 0},
    {"6: payload ends inside a line", 6, 2, 4, {0x7D, 0xAA}, false, 2},
    {"6: length not a multiple of 4", 6, 1, 4, {0x7D, 0xAA, 0}, false, 3},
    {"6: padding not zero", 6, 1, 4, {0x7D, 0xAA, 0, 1}, false, 3},
    {"6: bytes after the band", 6, 1, 4, {0x7D, 0xAA, 0, 0, 0, 0, 0, 0}, false, 4},
    // ---- method 4 (4 lines of 32 pixels, or 128 pixels for 16 bytes) ----
    {"4: one short word", 4, 4, 4, {0x03, 0x02, 0, 0}, true, 0},
    {"4: two words, padded", 4, 4, 16, {0x03, 0x02, 0x03, 0x08, 0, 0, 0, 0}, true, 0},
    {"4: medium word", 4, 4, 16, {0x03, 0x02, 0x80, 0x0A, 0x80, 0x40, 0, 0}, true, 0},
    {"4: long word, 4 lines down", 4, 8, 4, {0x03, 0x02, 0xC0, 0x00, 0x00, 0x80, 0xC0, 0x03, 0, 0, 0, 0},
     true, 0},
    {"4: terminator missing", 4, 4, 4, {0x03, 0x02}, false, 2},
    {"4: nothing at all", 4, 4, 4, {}, false, 0},
    {"4: run crossing the line end", 4, 4, 4, {0x0A, 0x1E, 0, 0}, false, 0},
    {"4: run left of the line", 4, 4, 4, {0x03, 0xFE, 0, 0}, false, 0},
    {"4: run below the band", 4, 4, 4, {0xC0, 0x00, 0x00, 0xA0, 0xC0, 0x01, 0, 0}, false, 0},
    {"4: long word before the band", 4, 4, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x01, 0, 0}, false, 0},
    {"4: run of length 0", 4, 4, 4, {0x40, 0x00, 0, 0}, false, 0},
    {"4: short word of length 0", 4, 4, 4, {0x00, 0x05, 0, 0}, false, 0},
    {"4: medium second half not 10", 4, 4, 4, {0x80, 0x05, 0xC0, 0x03, 0, 0, 0, 0}, false, 2},
    {"4: long second half not 11", 4, 8, 4, {0xC0, 0x00, 0x00, 0x80, 0x80, 0x03, 0, 0}, false, 4},
    {"4: medium word cut off", 4, 4, 4, {0x80, 0x05, 0x80}, false, 0},
    {"4: long word cut off", 4, 4, 4, {0xC0, 0, 0, 0x80, 0xC0}, false, 0},
    {"4: runs overlapping", 4, 4, 4, {0x03, 0x02, 0x03, 0x00, 0, 0, 0, 0}, false, 2},
    {"4: runs touching", 4, 4, 4, {0x03, 0x02, 0x03, 0x03, 0, 0, 0, 0}, false, 2},
    {"4: runs out of order", 4, 4, 4, {0x43, 0x02, 0xFF, 0xFF, 0xFF, 0xEA, 0xC0, 0x03, 0, 0, 0, 0}, false, 2},
    {"4: medium where short will do", 4, 4, 4, {0x80, 0x02, 0x80, 0x03, 0, 0}, false, 0},
    {"4: long where medium will do", 4, 4, 4, {0xC0, 0, 0, 0x02, 0xC0, 0x03, 0, 0}, false, 0},
    {"4: padding missing", 4, 4, 16, {0x03, 0x02, 0x03, 0x08, 0, 0}, false, 6},
    {"4: padding not zero", 4, 4, 16, {0x03, 0x02, 0x03, 0x08, 0, 0, 0, 1}, false, 7},
    // ---- method 16 (4 lines of 2 bytes: 2 groups) ----
    {"16: new group, then its slot", 16, 4, 2, {0xFE, 1, 2, 3, 4, 0x00, 0xFF, 0}, true, 0},
    {"16: initial zero slots", 16, 4, 2, {0x05, 0xFC, 0xFF, 0}, true, 0},
    {"16: byte 0xFD", 16, 4, 2, {0x00, 0xFD, 0xFF, 0}, false, 1},
    {"16: too few groups", 16, 4, 2, {0xFE, 1, 2, 3, 4, 0xFF, 0, 0}, false, 5},
    {"16: too many groups", 16, 4, 2, {0x00, 0x00, 0x00, 0xFF}, false, 2},
    {"16: end byte missing", 16, 4, 2, {0x00, 0x00}, false, 2},
    {"16: new group cut off", 16, 4, 2, {0x00, 0xFE, 1, 2}, false, 1},
    {"16: padding not zero", 16, 4, 2, {0x00, 0x00, 0xFF, 1}, false, 3},
    {"16: length not a multiple of 4", 16, 4, 2, {0x00, 0x00, 0xFF}, false, 3},
    {"bad method", 5, 4, 4, {0, 0, 0, 0}, false, 0},
};

TEST(BandDecode, HandBuiltPayloads) {
    for (const DecodeCase& c : CASES) {
        // The band has one byte more than the decoder is told about. That guard byte holds 0xEE
        // and must survive, also when the payload is rejected half way through.
        std::vector<uint8_t> band(size_t(c.lines) * c.bytesPerLine + 1, 0xEE);
        const DecodeResult r =
            DecodeBand(c.method, c.payload.data(), c.payload.size(), band.data(), c.lines, c.bytesPerLine);
        EXPECT_EQ(r.ok, c.ok) << c.why << ": " << r.message;
        // The offset and the message are compared for rejected payloads only, so the offset column
        // has no effect in rows that decode.
        if (!c.ok) {
            EXPECT_EQ(r.offset, c.offset) << c.why << ": " << r.message;
            EXPECT_FALSE(r.message.empty()) << c.why;
        }
        EXPECT_EQ(band.back(), 0xEE) << c.why << ": wrote past the band";
    }
}

TEST(BandDecode, DecodedPixels) {
    // The buffer is deliberately left unset: the comparison with want4 also needs the zero pixels,
    // so the decoder has to clear the band itself before it draws runs.
    uint8_t band[16];
    // A short word holds the line step in its top two bits, the length in the next six and a
    // signed column step in the second byte. 0x43, 0x08 means one line down, length 3, 8 columns
    // right of the previous start at 2. The step counts from the start of the previous run, not
    // from its end.
    const Bytes m4 = {0x03, 0x02, 0x43, 0x08, 0, 0, 0, 0};  // line 0 x 2..4, line 1 x 10..12
    ASSERT_TRUE(DecodeRunVectors(m4.data(), m4.size(), band, 4, 4).ok);
    const uint8_t want4[16] = {0x38, 0, 0, 0, 0, 0x38, 0, 0};
    EXPECT_EQ(0, std::memcmp(band, want4, 16));

    // In a long word the line step is folded into the pixel distance. Lines are 32 pixels wide, so
    // 0x80 = 128 pixels means four lines down in the same column; the length 3 follows in the last
    // 16 bits.
    const Bytes longWord = {0x03, 0x02, 0xC0, 0x00, 0x00, 0x80, 0xC0, 0x03, 0, 0, 0, 0};
    uint8_t tall[32];
    ASSERT_TRUE(DecodeRunVectors(longWord.data(), longWord.size(), tall, 8, 4).ok);
    EXPECT_EQ(tall[0], 0x38);
    EXPECT_EQ(tall[16], 0x38);  // line 4, same columns

    // A group of four bytes goes down one column over four lines, not along a line. The bytes 1 to
    // 4 therefore land at offsets 0, 2, 4 and 6 of a band with 2 bytes per line.
    const Bytes m16 = {0xFE, 1, 2, 3, 4, 0xFE, 5, 6, 7, 8, 0xFF, 0};
    uint8_t b16[8];
    ASSERT_TRUE(DecodeBlockDictionary(m16.data(), m16.size(), b16, 4, 2).ok);
    const uint8_t want16[8] = {1, 5, 2, 6, 3, 7, 4, 8};  // column 0 = 1 2 3 4
    EXPECT_EQ(0, std::memcmp(b16, want16, 8));

    // 0x01 announces a literal of two bytes and 0x7F a run of 0x81 - 0x7F = 2 bytes. The codes
    // take 5 bytes, so three zero bytes pad the payload to 8.
    const Bytes m6 = {0x01, 1, 2, 0x7F, 9, 0, 0, 0};
    uint8_t b6[4];
    ASSERT_TRUE(DecodeByteRuns(m6.data(), m6.size(), b6, 1, 4).ok);
    const uint8_t want6[4] = {1, 2, 9, 9};
    EXPECT_EQ(0, std::memcmp(b6, want6, 4));
}

TEST(BandDecode, Method16RotatesOverSlot0After253NewGroups) {
    // 254 new groups: the 254th lands in slot 0, so slot 0 then names it.
    Bytes payload;
    // The groups hold the values 1 to 254 and fill slots 0 to 252 in order. Slot numbering then
    // wraps, so the group with value 254 overwrites value 1 in slot 0.
    for (uint32_t k = 0; k < 254; ++k) {
        payload.push_back(0xFE);
        for (int b = 0; b < 4; ++b) payload.push_back(uint8_t(k + 1));
    }
    // Two references after the wrap: slot 0 has been overwritten and slot 1 has not, which pins
    // the wrap to exactly 253 slots.
    payload.push_back(0x00);
    payload.push_back(0x01);
    payload.push_back(0xFF);
    while (payload.size() % 4) payload.push_back(0);
    // With one byte per line there is a single column, so group k occupies bytes 4k to 4k + 3 and
    // can be checked by its first byte.
    std::vector<uint8_t> band(256 * 4);
    // 256 groups of one column: 1024 lines of 1 byte.
    ASSERT_TRUE(DecodeBlockDictionary(payload.data(), payload.size(), band.data(), 1024, 1).ok);
    EXPECT_EQ(band[254 * 4], 254);  // slot 0 now holds the 254th group
    EXPECT_EQ(band[255 * 4], 2);    // slot 1 still the second
}

TEST(BandDecode, RandomPayloadsNeverEscapeTheirBuffers) {
    std::mt19937 rng(17);
    // The seed is fixed, so a failing round repeats on the next run. Shapes go from 0 to 8 lines
    // and bytes, and an empty band or an empty payload is a valid input here.
    for (int round = 0; round < 3000; ++round) {
        const uint16_t lines = uint16_t(rng() % 9);
        const uint16_t bpl = uint16_t(rng() % 9);
        Bytes payload(rng() % 40);
        // About a third of the bytes are forced to zero, because terminators and padding are zero
        // and would be rare in purely random payloads.
        for (auto& b : payload) b = uint8_t(rng() % 3 == 0 ? 0 : rng());
        // The band has exactly the decoded size with no guard byte, so a write past it leaves the
        // heap block, where a memory checker can report it. The test itself asserts no pixels.
        std::vector<uint8_t> band(size_t(lines) * bpl);
        for (uint8_t method : {4, 6, 16}) {
            const DecodeResult r = DecodeBand(method, payload.data(), payload.size(), band.data(), lines, bpl);
            if (!r.ok) {
                // The offset may equal the payload size, which is how a missing terminator or end
                // byte is reported.
                EXPECT_LE(r.offset, payload.size());
            }
        }
    }
}

}  // namespace
}  // namespace drvfb::tool
