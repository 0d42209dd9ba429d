// Band compression: exact payload bytes of the three methods, measured size =
// written size, round trips through the decoders, and the choice of method.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "band_decode.h"
#include "driver/pinfo.h"
#include "platform/platform.h"
#include "support/recording_printer.h"
#include "stream/codec_words.h"
#include "stream/printer_stream.h"
#include "stream/codec_simd.h"
#include "support/test_job.h"

namespace drvfb {
namespace {

using Bytes = std::vector<u8>;

// ---- Plain reference encoders, written straight from the format rules ------

Bytes RefByteRuns(const Bytes& band, u16 lines, u16 bpl) {
    // Lines are coded one by one, so no run or literal crosses a line end. Padding to a multiple
    // of 4 is added once, after the last line.
    Bytes out;
    for (u32 l = 0; l < lines; ++l) {
        const u8* b = band.data() + l * bpl;
        const u32 n = bpl;
        u32 p = 0;
        while (p < n) {
            const u32 left = n - p;
            // A single byte left at the line end can be neither a pair nor the start of a longer
            // literal, so it goes out as a literal of one, code 0x00.
            if (left == 1) {
                out.push_back(0x00);
                out.push_back(b[p]);
                break;
            }
            if (b[p] == b[p + 1]) {
                u32 len = 1;
                while (len < left && b[p + len] == b[p]) ++len;
                // Runs of 2 to 65 bytes take the codes 0x7F down to 0x40. From 66 on the count
                // needs two bytes: 66 gives 0xC000 + 0x3FFF - 64 = 0xFFBF.
                if (len <= 65) {
                    out.push_back(u8(0x81 - len));
                } else {
                    const u16 w = u16(0xC000 + (0x3FFF - (len - 2)));
                    out.push_back(u8(w >> 8));
                    out.push_back(u8(w));
                }
                out.push_back(b[p]);
                p += len;
                continue;
            }
            u32 len;
            if (left == 2) {
                len = 2;
            } else {
                // Looks for the byte where the literal stops. A pair is worth breaking out for
                // when it has a third equal byte or when at most one byte follows it on the line;
                // otherwise the pair is swallowed and the search goes on behind it.
                u32 j = p + 1;
                for (;;) {
                    // No further pair can start here, so the rest of the line is one literal. This
                    // test comes first because the next one reads b[j + 1].
                    if (j + 1 >= n) { len = left; break; }
                    if (b[j] != b[j + 1]) { ++j; continue; }
                    // The left side guards the read of b[j + 2]. In 1 2 3 3 4 one byte follows the
                    // pair, so the literal is 1 2; in 1 2 2 3 4 two bytes follow and differ from
                    // the pair, so all five stay in one literal.
                    if (n - (j + 2) <= 1 || b[j + 2] == b[j]) { len = j - p; break; }
                    j += 2;
                }
            }
            // Literals of up to 64 bytes store the length minus 1 in one byte. Longer ones set the
            // top bit of a 16-bit count: 100 bytes give 0x80, 0x63.
            if (len <= 64) {
                out.push_back(u8(len - 1));
            } else {
                out.push_back(u8((0x8000 + (len - 1)) >> 8));
                out.push_back(u8(len - 1));
            }
            out.insert(out.end(), b + p, b + p + len);
            p += len;
        }
    }
    while (out.size() % 4) out.push_back(0);
    return out;
}

// Pixel 0 of a line is the top bit of its first byte.
bool Bit(const Bytes& band, u16 bpl, u32 line, u32 x) { return band[line * bpl + x / 8] & (0x80 >> (x % 8)); }

// Empty result = rejected.
Bytes RefRunVectors(const Bytes& band, u16 lines, u16 bpl) {
    Bytes out;
    const s32 width = bpl * 8;
    s32 refLine = 0, refStart = 0;
    auto put16 = [&](u32 v) { out.push_back(u8(v >> 8)); out.push_back(u8(v)); };
    for (s32 l = 0; l < lines; ++l) {
        for (s32 x = 0; x < width;) {
            // Skips a whole blank byte. It applies only on a byte boundary, where the eight pixels
            // tested are the next eight.
            if (x % 8 == 0 && band[l * bpl + x / 8] == 0) { x += 8; continue; }
            if (!Bit(band, bpl, l, x)) { ++x; continue; }
            const s32 start = x;
            while (x < width && Bit(band, bpl, l, x)) ++x;
            // The column step runs from start to start and is negative when the new run begins
            // further left, which is common on a new line.
            const s32 length = x - start, count = l - refLine, delta = s16(start - refStart);
            if (count > 3 || length > 4095 || delta > 8191 || delta < -8192) {
                // The long form adds the lines as whole line widths and keeps 30 bits. On lines of
                // 9856 pixels, one line down and 8193 columns left is 9856 - 8193 = 1663 = 0x67F.
                const u32 d = 0xC0000000u + (u32(delta + count * width) & 0x3FFFFFFF);
                put16(d >> 16);
                put16(d & 0xFFFF);
                put16(0xC000 + length);
            } else if (count > 1 || length > 63 || delta > 127 || delta < -128) {
                // The medium form keeps 14 bits of the column step, so -129 becomes 0xBF7F with
                // the marker in the top two bits. The second word carries the line step, at most
                // 3, above a 12-bit length.
                put16(0x8000 + (delta & 0x3FFF));
                put16(0x8000 + (count << 12) + length);
            } else {
                // The short form has room for a line step of 0 or 1, a length of up to 63 and a
                // signed one-byte column step.
                out.push_back(u8((count << 6) + length));
                out.push_back(u8(delta));
            }
            refLine = l;
            refStart = start;
        }
        if (l % 5 == 4 && s32(out.size()) >= (l + 1) * bpl) return {};
    }
    // The 4 stands for the terminator with its padding. A band that does not end up smaller than
    // its raw size is rejected.
    if (s32(out.size()) + 4 >= s32(lines) * bpl) return {};
    // A zero word cannot be mistaken for a run, because a run has a length of at least 1. All
    // words are multiples of two bytes, so one more zero word is enough to reach a multiple of 4.
    put16(0);
    if (out.size() % 4) put16(0);
    return out;
}

Bytes RefBlockDictionary(const Bytes& band, u16 lines, u16 bpl) {
    // The band is read column by column, and groups of four are cut from that sequence. When the
    // line count is not a multiple of 4, a group spans the end of one column and the start of the
    // next.
    Bytes t;
    for (u32 c = 0; c < bpl; ++c)
        for (u32 l = 0; l < lines; ++l) t.push_back(band[l * bpl + c]);
    while (t.size() % 4) t.push_back(0);
    // Slots 0 to 252 can be sent; slot 253 is the search sentinel. The slots start as zero groups
    // and the recent list starts with slot 0 throughout, so a zero group is found before anything
    // has been stored.
    u8 dict[254][4] = {};
    u8 recent[8] = {};
    u32 ring = 0, next = 0;
    Bytes out;
    for (size_t k = 0; k < t.size(); k += 4) {
        const u8* g = &t[k];
        int slot = -1;
        auto same = [&](int s) {
            return dict[s][0] == g[0] && dict[s][1] == g[1] && dict[s][2] == g[2] && dict[s][3] == g[3];
        };
        for (u8 r : recent)
            if (same(r)) { slot = r; break; }
        if (slot < 0) {
            // The group is copied into the sentinel slot, so the search below needs no bound: it
            // stops at 253 at the latest, and that value means no slot holds the group.
            std::memcpy(dict[253], g, 4);
            int s = 0;
            while (!same(s)) ++s;
            if (s < 253) slot = s;
        }
        if (slot >= 0) {
            out.push_back(u8(slot));
            // A hit goes into the recent list as well, so the list holds the slots of the last
            // eight groups and may name a slot more than once.
            recent[ring] = u8(slot);
        } else {
            out.push_back(0xFE);
            out.insert(out.end(), g, g + 4);
            std::memcpy(dict[next], g, 4);
            recent[ring] = u8(next);
            // After slot 252 the next new group overwrites slot 0, so the 254th new group replaces
            // the first.
            next = next == 252 ? 0 : next + 1;
        }
        ring = (ring + 1) % 8;
    }
    out.push_back(0xFF);
    while (out.size() % 4) out.push_back(0);
    return out;
}

// ---- Bands -------------------------------------------------------------------

struct Band {
    // bytes holds the lines one after another, without padding, and starts out blank.
    u16 lines, bpl;
    Bytes bytes;
    Band(u16 l, u16 b) : lines(l), bpl(b), bytes(size_t(l) * b) {}
    // Sets pixels without clipping: start + length must not pass the line width, or the run
    // continues on the next line or leaves the buffer. Pixels already set stay set.
    void Run(u32 line, u32 start, u32 length) {
        for (u32 x = start; x < start + length; ++x) bytes[line * bpl + x / 8] |= u8(0x80 >> (x % 8));
    }
};

// Failure messages print a kind as its number, so the order here is needed to read them. A new
// kind also has to be added to the list below to be tested.
enum class Kind { EMPTY, DENSE, SPARSE, RUNS, UNIFORM_LINES, SOLID, HALFTONE, LONG_RUNS };
const Kind ALL_KINDS[] = {Kind::EMPTY, Kind::DENSE,    Kind::SPARSE,   Kind::RUNS,
                          Kind::UNIFORM_LINES, Kind::SOLID, Kind::HALFTONE, Kind::LONG_RUNS};

// Builds a band of the given kind from the caller's generator, so its content depends on the draws
// made before. SPARSE needs more than 8 lines and more than 16 pixels per line, since both limits
// are subtracted before a modulo.
Band MakeBand(Kind kind, u16 lines, u16 bpl, std::mt19937& rng) {
    Band b(lines, bpl);
    const u32 width = bpl * 8u;
    switch (kind) {
    case Kind::EMPTY: break;
    case Kind::DENSE:
        for (auto& v : b.bytes) v = u8(rng());
        break;
    case Kind::SPARSE:
        for (int k = int(rng() % 40); k > 0; --k) b.Run(rng() % lines, rng() % width, 1);
        for (int k = int(rng() % 8); k > 0; --k) {
            // The leftmost column leaves room for the worst case below: at most width - 17, plus
            // 3, plus a length of 12 ends at width - 2.
            const u32 x = rng() % (width - 16);
            const u32 l = rng() % (lines - 8);
            for (u32 y = 0; y < 8; ++y) b.Run(l + y, x + rng() % 4, 1 + rng() % 12);
        }
        break;
    case Kind::RUNS:
        for (u32 l = 0; l < lines; ++l)
            for (u32 x = rng() % 300; x < width; x += 1 + rng() % 300) {
                const u32 len = std::min<u32>(1 + rng() % 200, width - x);
                b.Run(l, x, len);
                x += len;
            }
        break;
    case Kind::UNIFORM_LINES:
        // About three lines in four are blank and the others repeat one random byte, which method
        // 6 codes as one run per line.
        for (u32 l = 0; l < lines; ++l) std::memset(&b.bytes[l * bpl], int(rng() % 4 ? 0 : rng()), bpl);
        break;
    case Kind::SOLID: std::fill(b.bytes.begin(), b.bytes.end(), 0xFF); break;
    case Kind::HALFTONE:
        for (u32 l = 0; l < lines; ++l)
            for (u32 c = 0; c < bpl; ++c) b.bytes[l * bpl + c] = (l % 4 == 0) ? 0x88 : (l % 4 == 2 ? 0x22 : 0);
        break;
    case Kind::LONG_RUNS:
        for (u32 l = 0; l < lines; l += 1 + rng() % 7) {
            const u32 x = rng() % width;
            // Runs of 3000 to 8999 pixels, cut at the line end, lie on both sides of 4095, the
            // longest length a medium word can hold.
            b.Run(l, x, std::min<u32>(width - x, 3000 + rng() % 6000));
        }
        break;
    }
    return b;
}

// Every band width the page geometry gives: the paper table at 600 dpi, its
// 300-dpi halves rounded up to whole words and the 1200-dpi doubles.
std::vector<std::pair<u16, u16>> Geometries() {
    // The set drops shapes that several paper rows share, so each is tested once.
    std::set<std::pair<u16, u16>> g;
    for (const DrvFBPaperRow& row : DRVFB_PAPER_TABLE) {
        g.insert({128, row.bytesPerLine});
        // Halving can leave a partial word: 596 bytes become 298, and (298 + 3) & ~3 rounds that
        // up to 300.
        g.insert({256, u16(((row.bytesPerLine / 2) + 3) & ~3)});
        g.insert({128, u16(row.bytesPerLine * 2)});
    }
    return {g.begin(), g.end()};
}

void CheckDecodes(u8 method, const Bytes& payload, const Band& b, const std::string& what) {
    // Decodes a payload and compares it with the whole band. A failed ASSERT leaves this helper
    // only; the calling test carries on.
    Bytes decoded(b.bytes.size());
    const tool::DecodeResult r =
        tool::DecodeBand(method, payload.data(), payload.size(), decoded.data(), b.lines, b.bpl);
    ASSERT_TRUE(r.ok) << what << ": method " << int(method) << " at " << r.offset << ": " << r.message;
    EXPECT_TRUE(decoded == b.bytes) << what << ": method " << int(method) << " decodes to other pixels";
}

// Runs all three encoders on a band: written = reference, measured = written,
// and the payload decodes to the band.
void CheckEncoders(const Band& b, const std::string& what, bool dictionaryReference = true) {
    // The filler 0xEE makes stray writes visible: in the first byte after a measuring call, and
    // past the raw size after method 4. The 64 extra bytes keep a small overrun inside the buffer
    // so it can be reported.
    Bytes area(PayloadAreaSize(b.lines, b.bpl) + 64, 0xEE);

    const u32 h = EncodeByteRuns(area.data(), b.bytes.data(), b.lines, b.bpl, true);
    EXPECT_EQ(area[0], 0xEE) << what << ": measuring wrote";
    const Bytes want6 = RefByteRuns(b.bytes, b.lines, b.bpl);
    EXPECT_EQ(h, want6.size()) << what;
    // Method 6 can grow a band beyond its payload area. In that case only the measured size is
    // compared and nothing is written.
    if (want6.size() <= PayloadAreaSize(b.lines, b.bpl)) {
        const u32 n = EncodeByteRuns(area.data(), b.bytes.data(), b.lines, b.bpl, false);
        ASSERT_EQ(n, h) << what;
        EXPECT_TRUE(Bytes(area.begin(), area.begin() + n) == want6) << what << ": method 6 bytes";
        CheckDecodes(6, want6, b, what);
    }

    std::fill(area.begin(), area.end(), 0xEE);
    const u32 v = EncodeRunVectors(area.data(), b.bytes.data(), b.lines, b.bpl, true);
    EXPECT_EQ(area[0], 0xEE) << what << ": measuring wrote";
    const Bytes want4 = RefRunVectors(b.bytes, b.lines, b.bpl);
    const u32 w = EncodeRunVectors(area.data(), b.bytes.data(), b.lines, b.bpl, false);
    EXPECT_EQ(w, v) << what;
    // Counts changed bytes from the raw size on. This holds for rejected bands too: the encoder
    // may have written part of its words before giving up, but not past the raw size.
    EXPECT_LE(std::count_if(area.begin() + std::min<size_t>(area.size(), b.bytes.size()), area.end(),
                            [](u8 x) { return x != 0xEE; }),
              0)
        << what << ": method 4 wrote past the raw size";
    // An empty reference means rejection. It cannot be confused with a blank band, which still
    // yields the 4 bytes of terminator and padding.
    if (want4.empty()) {
        EXPECT_EQ(v, RUN_VECTORS_REJECTED) << what;
    } else {
        ASSERT_EQ(v, want4.size()) << what;
        EXPECT_TRUE(Bytes(area.begin(), area.begin() + v) == want4) << what << ": method 4 bytes";
        CheckDecodes(4, want4, b, what);
    }

    std::fill(area.begin(), area.end(), 0xEE);
    // Method 16 has no measuring call; its size is known once it has written the payload.
    const u32 d = EncodeBlockDictionary(area.data(), b.bytes.data(), b.lines, b.bpl);
    EXPECT_LE(d, PayloadAreaSize(b.lines, b.bpl)) << what;
    const Bytes got16(area.begin(), area.begin() + d);
    if (dictionaryReference) {
        EXPECT_TRUE(got16 == RefBlockDictionary(b.bytes, b.lines, b.bpl)) << what << ": method 16 bytes";
    }
    CheckDecodes(16, got16, b, what);
}

// CompressBand (which measures only as far as it needs) makes the choice that
// the full measurements give.
void CheckChoice(const Band& b, const std::string& what) {
    // Measuring writes nothing, so the output pointer may be null.
    const u32 h = EncodeByteRuns(nullptr, b.bytes.data(), b.lines, b.bpl, true);
    const u32 v = EncodeRunVectors(nullptr, b.bytes.data(), b.lines, b.bpl, true);
    const bool marks = std::any_of(b.bytes.begin(), b.bytes.end(), [](u8 x) { return x != 0; });
    u8 want = ChooseBandMethod(h, v, u32(b.bytes.size()), b.lines, marks);
    // ChooseBandMethod sees sizes only. When it picks byte runs that do not fit the payload area,
    // the band is expected not to be sent.
    if (want == BAND_BYTE_RUNS && h > PayloadAreaSize(b.lines, b.bpl)) want = BAND_NOT_SENT;
    auto job = test::NewJob();  // channel closed: nothing is sent
    Bytes area(PayloadAreaSize(b.lines, b.bpl));
    EXPECT_EQ(CompressBand(*job, area.data(), b.bytes.data(), b.lines, b.bpl, 0), want) << what;
}

TEST(Compress, EveryEncoderRoundTripsOnEveryPaperWidth) {
    // Every kind on 20 lines (four every-fifth-line checks), the kinds that
    // method 4 does not reject early on the full band.
    std::mt19937 rng(20261218);
    for (auto [bandLines, bpl] : Geometries())
        for (Kind kind : ALL_KINDS) {
            const bool full = kind == Kind::SPARSE || kind == Kind::LONG_RUNS || kind == Kind::UNIFORM_LINES;
            const u16 lines = full ? bandLines : 20;
            const Band b = MakeBand(kind, lines, bpl, rng);
            // The plain dictionary search is slow: its bytes are compared on the short bands.
            CheckEncoders(b, "kind " + std::to_string(int(kind)) + ", " + std::to_string(lines) + " x " +
                                 std::to_string(bpl), !full);
            CheckChoice(b, "kind " + std::to_string(int(kind)));
        }
}

TEST(Compress, SmallRandomBandsAgreeWithTheReference) {
    // Short lines reach every line-end case of the byte-run literal rule.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Multiples of four lines make each column a whole number of dictionary groups.
        const u16 lines = u16(4 * (1 + rng() % 12));
        const u16 bpl = u16(1 + rng() % 40);
        Band b(lines, bpl);
        const u32 alphabet = 1 + rng() % 4;
        // With an alphabet of 1 each byte is random. With 4 about a quarter are random and the
        // rest are 0x00, 0x55, 0xAA or 0xFF, so pairs, triples and short runs are frequent.
        for (auto& v : b.bytes) v = u8(rng() % alphabet == 0 ? rng() : (rng() % alphabet) * 0x55);
        CheckEncoders(b, "round " + std::to_string(round));
        CheckChoice(b, "round " + std::to_string(round));
    }
}

// Lines built from blocks of equal bytes whose lengths sit at the rule
// boundaries (pairs, triples, runs of 65/66, literals of 64/65) anywhere in the
// line, and bands of pixel runs whose lengths, gaps and line steps sit at the
// word-form boundaries: the word-at-a-time scans give the reference bytes and
// CompressBand the choice of the full measurements, on narrow and wide lines.
Band BlockBand(u16 lines, u16 bpl, std::mt19937& rng) {
    static constexpr u32 LENGTHS[] = {1, 1, 1, 2, 2, 3, 4, 15, 16, 17, 63, 64, 65, 66, 67, 130};
    Band b(lines, bpl);
    for (u32 l = 0; l < lines; ++l) {
        const u32 alphabet = 2 + rng() % 3;
        u8 last = 0;
        for (u32 x = 0; x < bpl;) {
            const bool literal = rng() % 4 == 0;  // a stretch of unequal neighbours
            const u32 n = std::min<u32>(LENGTHS[rng() % std::size(LENGTHS)], bpl - x);
            for (u32 k = 0; k < n; ++k) {
                u8 v = literal || k == 0 ? u8(rng() % alphabet * 0x55) : last;
                if (literal && v == last) v = u8(v + 1);
                b.bytes[l * bpl + x + k] = last = v;
            }
            x += n;
        }
    }
    return b;
}

// Draws pixel runs with a step between lines of 1 to 6, so line steps above 3, which need a long
// word, occur as well.
Band RunBand(u16 lines, u16 bpl, std::mt19937& rng) {
    static constexpr u32 LENGTHS[] = {1, 2, 4, 30, 63, 64, 65, 4095, 4096, 4097};
    static constexpr u32 GAPS[] = {1, 2, 5, 40, 60, 64, 65, 126, 127, 128, 129, 8190, 8191, 8192, 8193};
    Band b(lines, bpl);
    const u32 width = bpl * 8u;
    const u32 density = 1 + rng() % 8;
    for (u32 l = 0; l < lines; l += 1 + (rng() % 3 == 0 ? rng() % 6 : 0))
        for (u32 x = rng() % 200; x < width;) {
            const u32 length = std::min<u32>(rng() % 3 ? 1 + rng() % 12 : LENGTHS[rng() % std::size(LENGTHS)], width - x);
            // One run in density, on average, is really drawn. The others leave their place blank,
            // which widens the gaps beyond the listed values.
            if (rng() % density == 0) b.Run(l, x, length);
            // At least one blank pixel follows each run, so neighbouring runs on a line do not
            // merge and their lengths stay as chosen.
            x += length + (rng() % 2 ? 1 + rng() % 40 : GAPS[rng() % std::size(GAPS)]);
        }
    return b;
}

TEST(Compress, WordScansAgreeWithTheReference) {
    std::mt19937 rng(20261218);
    const u16 widths[] = {1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 66, 127, 128, 129, 596, 1232, 2047, 4097};
    for (int round = 0; round < 120; ++round) {
        const u16 bpl = widths[rng() % std::size(widths)];
        const u16 lines = u16(bpl > 1000 ? 4 * (1 + rng() % 3) : 4 * (1 + rng() % 8));
        // The random rounds alternate between byte blocks and pixel runs. Lines too wide for
        // method 4 get byte blocks, since method 6 is the one compared on them.
        const bool blocks = round % 2 == 0 || bpl > RUN_VECTORS_MAX_BYTES_PER_LINE;
        const Band b = blocks ? BlockBand(lines, bpl, rng) : RunBand(lines, bpl, rng);
        const std::string what = std::string(blocks ? "blocks" : "runs") + " round " + std::to_string(round) +
                                 ", " + std::to_string(lines) + " x " + std::to_string(bpl);
        if (bpl > RUN_VECTORS_MAX_BYTES_PER_LINE) {  // method 4 rejects such lines; method 6 goes code by code
            EXPECT_EQ(EncodeByteRuns(nullptr, b.bytes.data(), lines, bpl, true),
                      RefByteRuns(b.bytes, lines, bpl).size()) << what;
            continue;
        }
        // The dictionary bytes are not compared with the slow reference here, but the payload
        // still has to decode to the band.
        CheckEncoders(b, what, false);
        CheckChoice(b, what);
    }
}

// ---- Method 6 ----------------------------------------------------------------

struct LineCase {
    // One line of input and the exact payload for it, padding included.
    const char* why;
    Bytes line;
    Bytes want;
};

// The vector store of a short method 6 code writes the portable 16 bytes.
TEST(Compress, ShortByteRunCodeStoresAgree) {
    std::mt19937 rng(9);
    for (int round = 0; round < 100; ++round) {
        u8 bytes[16];
        for (u8& v : bytes) v = u8(rng());
        const bool run = round % 2 == 0;
        const u16 runCode = u16(rng());
        const u8 header = u8(rng() % 15);
        u8 vector[16], portable[16];
        StoreShortByteRunCode(vector, bytes, run, runCode, header);
        StoreShortByteRunCodePortable(portable, bytes, run, runCode, header);
        EXPECT_EQ(0, std::memcmp(vector, portable, 16)) << round;
        EXPECT_EQ(portable[0], run ? u8(runCode) : header);
    }
}

// The portable neighbour scan gives the same masks as the vector one.
TEST(Compress, PortableNeighbourScanAgrees) {
    std::mt19937 rng(5);
    for (u32 n : {0u, 1u, 2u, 15u, 16u, 17u, 63u, 64u, 65u, 130u, 596u, 1231u}) {
        std::vector<u8> line(n + 16);
        for (u8& v : line) v = u8(rng() % 3 == 0 ? 0 : rng() % 4);
        // Both mask buffers start with all bits set and have a spare word. Comparing them whole
        // also shows that the two scans write the same words and leave the same ones alone.
        std::vector<u64> a((n + 63) / 64 + 1, ~0ull), b(a);
        EqualNeighbours(a.data(), line.data(), n);
        EqualNeighboursPortable(b.data(), line.data(), n);
        EXPECT_EQ(a, b) << n << " bytes";
    }
}

// The run count that bounds method 4 before the choice: every maximal run of
// set pixels of every line, and at least `enough` when it stops early.
TEST(Compress, RunCountsAgreeWithAPixelCount) {
    std::mt19937 rng(18);
    for (u16 bpl : {1, 7, 8, 9, 17, 64, 596, 2047})
        for (Kind kind : ALL_KINDS) {
            // Built at least 24 bytes wide because the sparse kind subtracts 16 from the width in
            // pixels. Narrower bands are cut from it below, with different line strides on the two
            // sides of the copy.
            const Band b = MakeBand(kind, 16, std::max<u16>(bpl, 24), rng);
            // Narrow lines: the band's first bpl bytes of each line, re-laid.
            Band n(16, bpl);
            for (u32 l = 0; l < 16; ++l) std::memcpy(&n.bytes[l * bpl], &b.bytes[l * b.bpl], bpl);
            u32 want = 0;
            for (u32 l = 0; l < 16; ++l)
                for (u32 x = 0; x < bpl * 8u; ++x) {
                    const auto pixel = [&](u32 at) { return (n.bytes[l * bpl + at / 8] >> (7 - at % 8)) & 1; };
                    // Counts a run at its first pixel: a set pixel at the line start or after a
                    // blank one. A run that reaches the line end and goes on in the next line
                    // counts twice.
                    want += pixel(x) && (x == 0 || !pixel(x - 1));
                }
            const std::string what = std::to_string(bpl) + " bytes, kind " + std::to_string(int(kind));
            EXPECT_EQ(CountRuns(n.bytes.data(), 16, bpl), want) << what;
            if (want > 1) {
                // With a limit the count may stop early. It must then have reached the limit and
                // may not exceed the true count; the exact value is left open.
                const u32 early = CountRuns(n.bytes.data(), 16, bpl, want / 2);
                EXPECT_GE(early, want / 2) << what;
                EXPECT_LE(early, want) << what;
            }
        }
}

// The vector compare and push of a dictionary bucket's ways give the
// portable masks and ways (groups and stamps near each other, ages on both
// sides of the life), and the vector transposition of a 16 x 16 block the
// portable bytes.
TEST(Compress, BlockDictionaryWordHelpersAgree) {
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        GroupWays w;
        const u32 clock = 300 + rng() % 1000;  // every stamp at most clock, none wrapped
        for (u32 r = 0; r < DICTIONARY_WAYS; ++r) {
            w.group[r] = rng() % 4 == 0 ? 0 : rng() % 5;
            w.stamp[r] = rng() % 3 == 0 ? 0 : clock - rng() % 300;
        }
        const u32 g = rng() % 6;
        for (u32 after : {clock - 1, clock - 252, clock - 253})
            EXPECT_EQ(LiveGroupMask(w, g, MakeStampFloor(after)), LiveGroupMaskPortable(w, g, after)) << round;
        GroupWays vector = w, portable = w;
        PushGroup(vector, g, clock + 1);
        PushGroupPortable(portable, g, clock + 1);
        EXPECT_EQ(0, std::memcmp(&vector, &portable, sizeof w)) << round;
        EXPECT_EQ(portable.group[1], w.group[0]);
        EXPECT_EQ(portable.stamp[0], clock + 1);
    }
    for (u32 inStride : {16u, 17u, 596u})
        for (u32 outStride : {16u, 128u, 256u}) {
            Bytes in(16 * inStride);
            for (u8& v : in) v = u8(rng());
            Bytes vector(16 * outStride, 0xEE), portable(16 * outStride, 0xEE);
            TransposeBlock16(vector.data(), outStride, in.data(), inStride);
            TransposeBlock16Portable(portable.data(), outStride, in.data(), inStride);
            EXPECT_EQ(vector, portable) << inStride << " to " << outStride;
            EXPECT_EQ(portable[5 * outStride + 9], in[9 * inStride + 5]);
        }
}

// Blank bands: the shapes that CompressBand settles by one read (and that
// plane emission then skips) send nothing; every shape keeps the choice of
// the full measurements (a blank band too wide for method 4 goes out).
TEST(Compress, BlankBandsOfEveryShape) {
    struct Shape { u16 lines, bpl; bool skipped; };
    const Shape shapes[] = {{128, 596, true}, {256, 2047, true}, {4, 4, true}, {4, 3, false}, {4, 1, false},
                            {3, 100, false}, {128, 2048, false}, {128, 2384, false}};
    for (const Shape& shape : shapes) {
        const Band b(shape.lines, shape.bpl);
        const std::string what = std::to_string(shape.lines) + " x " + std::to_string(shape.bpl);
        // Where the shape is marked false, the band is not settled by the one read. The test then
        // asks only that CompressBand agrees with the full measurements.
        EXPECT_EQ(BlankBandIsNotSent(shape.lines, shape.bpl), shape.skipped) << what;
        CheckChoice(b, what);
        if (shape.skipped) {
            auto job = test::NewJob();
            Bytes area(PayloadAreaSize(b.lines, b.bpl));
            EXPECT_EQ(CompressBand(*job, area.data(), b.bytes.data(), b.lines, b.bpl, 0), BAND_NOT_SENT) << what;
        }
    }
}

// Bands that are part photo, part text: the bounds that let CompressBand skip
// method 4 (or measure method 6 first) give the choice of the full
// measurements, and the stream decodes.
TEST(Compress, PartPhotoBandsChooseAsTheFullMeasurements) {
    std::mt19937 rng(2026);
    for (u16 photoLines : {0, 1, 4, 12, 24, 40, 64, 100, 128})
        for (Kind photo : {Kind::DENSE, Kind::HALFTONE, Kind::RUNS}) {
            Band b = MakeBand(Kind::SPARSE, 128, 596, rng);
            const Band p = MakeBand(photo, 128, 596, rng);
            const u32 at = rng() % (128 - photoLines + 1);
            std::memcpy(&b.bytes[at * 596], &p.bytes[at * 596], size_t(photoLines) * 596);
            const std::string what = std::to_string(photoLines) + " lines of kind " + std::to_string(int(photo));
            CheckChoice(b, what);
            // Of the listed counts this is true for 0 and 24, so the costly check of the encoders
            // runs on two block sizes and the choice check on all.
            if (photoLines % 24 == 0) CheckEncoders(b, what, false);
        }
}

TEST(Compress, ByteRunLines) {
    const LineCase cases[] = {
        {"one byte", {0x42}, {0x00, 0x42, 0, 0}},
        {"two different bytes", {1, 2}, {0x01, 1, 2, 0}},
        {"run of 65", Bytes(65, 7), {0x40, 7, 0, 0}},
        {"run of 66", Bytes(66, 7), {0xFF, 0xBF, 7, 0}},
        {"literal then a run of 2 at the line end", {1, 2, 3, 3}, {0x01, 1, 2, 0x7F, 3, 0, 0, 0}},
        {"a pair followed by one byte ends the literal", {1, 2, 3, 3, 4}, {0x01, 1, 2, 0x7F, 3, 0x00, 4, 0}},
        {"a pair inside a literal stays in it", {1, 2, 2, 3, 4}, {0x04, 1, 2, 2, 3, 4, 0, 0}},
        {"three equal bytes end the literal", {1, 2, 2, 2, 4}, {0x00, 1, 0x7E, 2, 0x00, 4, 0, 0}},
    };
    // Each case is a single line, so the payload is that line's codes plus the padding, and
    // measuring has to give the same size as writing.
    for (const LineCase& c : cases) {
        Band b(1, u16(c.line.size()));
        b.bytes = c.line;
        Bytes area(PayloadAreaSize(1, b.bpl) + 16);
        const u32 n = EncodeByteRuns(area.data(), b.bytes.data(), 1, b.bpl, false);
        EXPECT_EQ(Bytes(area.begin(), area.begin() + n), c.want) << c.why;
        EXPECT_EQ(EncodeByteRuns(area.data(), b.bytes.data(), 1, b.bpl, true), n) << c.why;
    }
    // A literal of more than 64 bytes takes the two-byte count.
    Band wide(1, 100);
    for (u32 i = 0; i < 100; ++i) wide.bytes[i] = u8(i);
    Bytes area(200);
    // A two-byte count and 100 data bytes make 102, padded to 104. The bytes 0 to 99 differ from
    // each other, so nothing breaks the literal.
    ASSERT_EQ(EncodeByteRuns(area.data(), wide.bytes.data(), 1, 100, false), 104u);
    EXPECT_EQ(area[0], 0x80);
    EXPECT_EQ(area[1], 99);
}

TEST(Compress, LinesOfOneValueTakeTwoOrThreeBytes) {
    for (u16 bpl : {u16(3), u16(40), u16(65), u16(66), u16(596)}) {
        Band b(128, bpl);
        for (u32 l = 0; l < 128; ++l) std::memset(&b.bytes[l * bpl], int(l * 37 % 256), bpl);
        // A line of one value is one run: a code and a value up to 65 bytes, a two-byte code and a
        // value from 66. Over 128 lines that is 256 or 384 bytes, which need no padding.
        EXPECT_EQ(EncodeByteRuns(nullptr, b.bytes.data(), 128, bpl, true), (bpl <= 65 ? 2u : 3u) * 128) << bpl;
    }
}

// ---- Method 4 ----------------------------------------------------------------

struct RunCase {
    // The band is drawn from the runs, and want is the full payload with terminator and padding.
    const char* why;
    u16 lines, bpl;
    std::vector<std::array<u32, 3>> runs;  // line, start, length
    Bytes want;
};

// The cases sit on both sides of each limit between the forms. A word moves to the next larger
// form as soon as one of its three fields does not fit, so each case lets a single field decide
// where possible.
TEST(Compress, RunVectorWordForms) {
    const RunCase cases[] = {
        {"length 63: short", 4, 16, {{0, 0, 63}}, {0x3F, 0x00, 0, 0}},
        {"length 64: medium", 4, 16, {{0, 0, 64}}, {0x80, 0x00, 0x80, 0x40, 0, 0, 0, 0}},
        {"delta 127: short", 4, 32, {{0, 127, 1}}, {0x01, 0x7F, 0, 0}},
        {"delta 128: medium", 4, 32, {{0, 128, 1}}, {0x80, 0x80, 0x80, 0x01, 0, 0, 0, 0}},
        {"delta -128: short", 4, 32, {{0, 200, 1}, {1, 72, 1}}, {0x80, 0xC8, 0x80, 0x01, 0x41, 0x80, 0, 0}},
        {"delta -129: medium", 4, 32, {{0, 200, 1}, {1, 71, 1}},
         {0x80, 0xC8, 0x80, 0x01, 0xBF, 0x7F, 0x90, 0x01, 0, 0, 0, 0}},
        {"length 4095: medium", 4, 616, {{0, 0, 4095}}, {0x80, 0x00, 0x8F, 0xFF, 0, 0, 0, 0}},
        {"length 4096: long", 4, 616, {{0, 0, 4096}}, {0xC0, 0x00, 0x00, 0x00, 0xD0, 0x00, 0, 0}},
        {"delta 8191: medium", 4, 1232, {{0, 8191, 1}}, {0x9F, 0xFF, 0x80, 0x01, 0, 0, 0, 0}},
        {"delta 8192: long", 4, 1232, {{0, 8192, 1}}, {0xC0, 0x00, 0x20, 0x00, 0xC0, 0x01, 0, 0}},
        {"delta 8193, then -8193 one line down: long", 4, 1232, {{0, 1, 1}, {0, 8194, 1}, {1, 1, 1}},
         {0x01, 0x01, 0xC0, 0x00, 0x20, 0x01, 0xC0, 0x01, 0xC0, 0x00, 0x06, 0x7F, 0xC0, 0x01, 0, 0}},
        {"3 lines down: medium", 8, 4, {{0, 0, 1}, {3, 0, 1}}, {0x01, 0x00, 0x80, 0x00, 0xB0, 0x01, 0, 0}},
        {"4 lines down: long", 8, 4, {{0, 0, 1}, {4, 0, 1}},
         {0x01, 0x00, 0xC0, 0x00, 0x00, 0x80, 0xC0, 0x01, 0, 0, 0, 0}},
        {"run to the line end, next line from its start", 4, 4, {{0, 30, 2}, {1, 0, 2}},
         {0x02, 0x1E, 0x42, 0xE2, 0, 0, 0, 0}},
        {"no marks", 4, 4, {}, {0, 0, 0, 0}},
    };
    for (const RunCase& c : cases) {
        Band b(c.lines, c.bpl);
        // The runs are drawn into pixels first, so the encoder has to find them again; they are
        // not handed to it as a list.
        for (const auto& r : c.runs) b.Run(r[0], r[1], r[2]);
        Bytes area(PayloadAreaSize(c.lines, c.bpl));
        const u32 n = EncodeRunVectors(area.data(), b.bytes.data(), c.lines, c.bpl, false);
        ASSERT_NE(n, RUN_VECTORS_REJECTED) << c.why;
        EXPECT_EQ(Bytes(area.begin(), area.begin() + n), c.want) << c.why;
        EXPECT_EQ(EncodeRunVectors(nullptr, b.bytes.data(), c.lines, c.bpl, true), n) << c.why;
        CheckDecodes(4, c.want, b, c.why);
    }
}

// Lines 0 .. i-1 with 7 one-pixel runs (14 bytes of 16 per line), line i with
// `last` runs: the words reach (i + 1) x 16 bytes after line i when last >= i + 8.
Band RejectionBand(u32 i, u32 last) {
    Band b(128, 16);
    // The runs are one pixel wide and two apart, so their steps fit a short word of two bytes. A
    // following line starts at column 0 again, a step of -12, which also fits.
    for (u32 l = 0; l <= i; ++l)
        for (u32 k = 0; k < (l < i ? 7 : last); ++k) b.Run(l, 2 * k, 1);
    return b;
}

TEST(Compress, RunVectorsRejectEveryFifthLine) {
    for (u32 i : {4u, 9u, 14u}) {
        const Band reject = RejectionBand(i, i + 8);
        EXPECT_EQ(EncodeRunVectors(nullptr, reject.bytes.data(), 128, 16, true), RUN_VECTORS_REJECTED) << i;
        Bytes area(PayloadAreaSize(128, 16));
        EXPECT_EQ(EncodeRunVectors(area.data(), reject.bytes.data(), 128, 16, false), RUN_VECTORS_REJECTED) << i;
        const Band keep = RejectionBand(i, i + 7);
        // Total size of the short words, two bytes for each of the 7 * i + (i + 7) runs. For i = 4
        // that is 78, just under the 5 * 16 = 80 raw bytes at the check, and the terminator brings
        // the payload to 80.
        const u32 words = 2 * (7 * i + i + 7);
        EXPECT_EQ(EncodeRunVectors(nullptr, keep.bytes.data(), 128, 16, true), (words + 2 + 3) & ~3u) << i;
    }
    // After the last line: rejected once the words + 4 reach the raw size.
    Band six(4, 4), five(4, 4);
    // Four lines do not reach an every-fifth-line check, so the final rule decides. Six runs give
    // 12 + 4 = 16, the raw size, and are rejected. Five give 10 + 4 = 14 and are kept, as 10 bytes
    // of words and the terminator.
    for (u32 k = 0; k < 6; ++k) six.Run(0, 2 * k, 1);
    for (u32 k = 0; k < 5; ++k) five.Run(0, 2 * k, 1);
    EXPECT_EQ(EncodeRunVectors(nullptr, six.bytes.data(), 4, 4, true), RUN_VECTORS_REJECTED);
    EXPECT_EQ(EncodeRunVectors(nullptr, five.bytes.data(), 4, 4, true), 12u);
}

// ---- Every code path of method 4 ---------------------------------------------

// The code levels this processor has: the portable one, and AVX2 and
// AVX-512 where it has them (each forced by limiting the processor features
// the codecs see).
struct CodeLevel {
    const char* name;
    u32 features;
};
std::vector<CodeLevel> CodeLevels() {
    std::vector<CodeLevel> levels{{"portable", 0}};
    const u32 has = PlatformCpuFeatures();
    if (has & CPU_AVX2) levels.push_back({"AVX2", CPU_AVX2});
    if (has & CPU_AVX512) levels.push_back({"AVX-512", CPU_AVX2 | CPU_AVX512});
    return levels;
}

// Bands for the vector scan and word batches: runs at and across the 64-bit
// and 512-bit lane edges, runs to the line end, long and dense stretches,
// word counts per line around the batch size, and lines of words whose
// total sits within a few words of the rejection bounds; runs that end or
// begin at the 512-pixel vector edges next to blank vectors; word counts
// around the 16- and 32-word batches with a long word at or after a batch's
// first; bytes of one, two and three or more edges side by side at the
// 32-byte and 64-byte edges, in vectors that hold no byte of three edges
// and in ones that do; five-line groups of runs that come to just under
// 512 and then a line whose first run is still open at a vector's end, and
// groups of lines 2, 3 and 4 apart.
enum class PathKind {
    LANE_EDGES, LINE_ENDS, DENSE, TEXT, LONG, NEAR_FIFTH_LINE, NEAR_RAW_SIZE, FORMS, VECTOR_EDGES, BATCH_EDGES,
    BYTE_EDGES, GROUP_PIECES
};
constexpr PathKind PATH_KINDS[] = {PathKind::LANE_EDGES,    PathKind::LINE_ENDS,       PathKind::DENSE,
                                   PathKind::TEXT,          PathKind::LONG,            PathKind::NEAR_FIFTH_LINE,
                                   PathKind::NEAR_RAW_SIZE, PathKind::FORMS,           PathKind::VECTOR_EDGES,
                                   PathKind::BATCH_EDGES,   PathKind::BYTE_EDGES,      PathKind::GROUP_PIECES};

Band PathBand(PathKind kind, u16 lines, u16 bpl, std::mt19937& rng) {
    Band b(lines, bpl);
    const u32 width = bpl * 8u;
    auto run = [&](u32 l, u32 x, u32 length) {
        if (x < width) b.Run(l, x, std::min(length, width - x));
    };
    // Runs of 1-pixel gaps: `words` short words on the line (2 bytes each).
    auto shortWords = [&](u32 l, u32 words) {
        for (u32 k = 0; k < words && 2 * k < width; ++k) run(l, 2 * k, 1);
    };
    for (u32 l = 0; l < lines; ++l) {
        switch (kind) {
        case PathKind::LANE_EDGES:
            for (u32 edge = 64; edge < width + 64; edge += 64)
                if (rng() % 3 == 0) run(l, edge - 1 - rng() % 3, 1 + rng() % (rng() % 4 ? 5 : 600));
            break;
        case PathKind::LINE_ENDS:
            if (rng() % 2) run(l, width - 1 - rng() % std::min<u32>(width, 70), width);
            if (rng() % 3 == 0) run(l, 0, 1 + rng() % 9);
            break;
        case PathKind::DENSE:
            for (u32 c = 0; c < bpl; ++c) b.bytes[l * bpl + c] = u8(rng());
            break;
        case PathKind::TEXT:
            for (u32 x = rng() % 100; x < width; x += 1 + rng() % (rng() % 8 ? 12 : 400)) {
                const u32 length = 1 + rng() % 9;
                run(l, x, length);
                x += length;
            }
            break;
        case PathKind::LONG:
            if (rng() % 3 == 0) run(l, rng() % width, 1 + rng() % 9000);
            break;
        case PathKind::NEAR_FIFTH_LINE:  // about bpl bytes of words a line
            shortWords(l, bpl / 2 + 2 - rng() % 5);
            break;
        case PathKind::NEAR_RAW_SIZE:  // about raw - 4 bytes of words, none rejected by the fifth lines
            shortWords(l, l + 1 < lines ? (bpl - 1) / 2 : (bpl - 1) / 2 + 2 - rng() % 5);
            break;
        case PathKind::VECTOR_EDGES:  // mostly blank vectors, runs to and from their edges
            for (u32 edge = 512; edge <= width + 64; edge += 512) {
                const u32 length = 1 + rng() % (rng() % 4 ? 70 : 1100);
                switch (rng() % 5) {
                case 0: run(l, edge - std::min(edge, length), length); break;  // ends at the edge
                case 1: run(l, edge, length); break;                            // begins there
                case 2: run(l, edge - 1 - rng() % 3, 2 + rng() % 4); break;     // across it
                default: break;
                }
            }
            break;
        case PathKind::BATCH_EDGES: {
            static constexpr u32 WORDS[] = {1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65};
            static constexpr u32 LONG_AT[] = {0, 1, 15, 16, 17, 31, 32, 33};
            if (rng() % 3 == 0) break;  // blank lines: first words of every count
            const u32 words = WORDS[rng() % std::size(WORDS)];
            const u32 longAt = rng() % 2 ? LONG_AT[rng() % std::size(LONG_AT)] : ~0u;
            const bool far = rng() % 2;  // a start 8192 pixels on, else a run of 4096
            for (u32 k = 0, x = rng() % 3; k < words && x < width; ++k) {
                if (k == longAt && far) x += 8192;
                const u32 length = k == longAt && !far ? 4096 : 1 + rng() % 2;
                run(l, x, length);
                x += length + 1 + rng() % 2;
            }
            break;
        }
        case PathKind::BYTE_EDGES: {
            // One edge or two (a start and an end), then three or more (two
            // starts or two ends), the last only now and then.
            static constexpr u8 VALUES[] = {0x80, 0x01, 0xFF, 0x3C, 0x81, 0x7E, 0x0F, 0xF0,
                                            0x5F, 0xFA, 0xA5, 0x5A, 0xAA, 0x55, 0x4C, 0x32};
            static constexpr u32 AT[] = {0, 1, 30, 31, 32, 33, 62, 63};  // bytes from a vector's start
            for (u32 c = 0; c < bpl; c += 64)
                for (u32 at : AT)
                    if (c + at < bpl && rng() % 3)
                        b.bytes[l * bpl + c + at] = VALUES[rng() % (rng() % 6 ? 8 : std::size(VALUES))];
            break;
        }
        case PathKind::GROUP_PIECES:
            if (l / 5 % 2 == 0) {
                if (l % 5 == 0) {
                    for (u32 k = 0, runs = 505 + rng() % 8; k < runs; ++k) run(l, 4 * k + 1, 1 + rng() % 2);
                } else if (l % 5 == 1) {
                    run(l, rng() % 4, 500 + rng() % 200);
                    run(l, 1000 + rng() % 50, 1 + rng() % 9);
                } else if (rng() % 2) {
                    run(l, rng() % width, 1 + rng() % 9);
                }
            } else if (l % 5 == 0 || (l / 10 % 2 ? l % 5 == 4 : l % 5 == 2 || l % 5 == 3)) {
                for (u32 k = 0, runs = 1 + rng() % 20; k < runs; ++k) run(l, rng() % width, 1 + rng() % 9);
            }
            break;
        case PathKind::FORMS: {  // gaps and lengths at the form bounds, words every few lines
            static constexpr u32 LENGTHS[] = {1, 63, 64, 4095, 4096};
            static constexpr u32 GAPS[] = {0, 126, 127, 128, 8190, 8191, 8192};
            if (rng() % 4) break;
            for (u32 x = rng() % 130; x < width;) {
                const u32 length = LENGTHS[rng() % std::size(LENGTHS)];
                run(l, x, length);
                x += length + 1 + GAPS[rng() % std::size(GAPS)];
            }
            break;
        }
        }
    }
    return b;
}

// Method 4 at every level on tall bands whose second line of runs lies
// 2047 to 4100 lines below the first: long words whose count is far above
// the short and medium ones'.
TEST(Compress, RunsFarBelowTheOneBeforeAgreeWithTheReference) {
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (u32 gap : {2047u, 2048u, 2049u, 4100u}) {
            Band b(u16(gap + 8), 4);
            b.Run(0, 3, 5);
            b.Run(gap, 7, 2);
            b.Run(gap, 12, 3);
            b.Run(gap + 2, 1, 1);
            b.Run(gap + 2, 5, 1);  // 16 bytes of words: a long word measured as medium is not padded away
            const std::string what = std::string(level.name) + ", gap " + std::to_string(gap);
            const Bytes want = RefRunVectors(b.bytes, b.lines, 4);
            ASSERT_FALSE(want.empty()) << what;
            EXPECT_EQ(EncodeRunVectors(nullptr, b.bytes.data(), b.lines, 4, true), want.size()) << what;
            Bytes area(PayloadAreaSize(b.lines, 4), 0xEE);
            const u32 written = EncodeRunVectors(area.data(), b.bytes.data(), b.lines, 4, false);
            EXPECT_TRUE(written == want.size() && Bytes(area.begin(), area.begin() + written) == want) << what;
        }
    }
    PlatformLimitCpuFeatures(~0u);
}

// Method 4, the run count and method 6 on every path.
TEST(Compress, VectorPathsAgreeWithTheReference) {
    std::mt19937 rng(20270102);
    const u16 widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 63, 64, 65, 127, 128, 129, 596, 620, 1232, 2047};
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (PathKind kind : PATH_KINDS)
            for (u16 bpl : widths)
                for (u16 lines : {u16(128), u16(256)}) {
                    const Band b = PathBand(kind, lines, bpl, rng);
                    const std::string what = std::string(level.name) + ", kind " +
                                             std::to_string(int(kind)) + ", " + std::to_string(lines) + " x " +
                                             std::to_string(bpl);
                    const Bytes want = RefRunVectors(b.bytes, lines, bpl);
                    const u32 measured = EncodeRunVectors(nullptr, b.bytes.data(), lines, bpl, true);
                    EXPECT_EQ(measured, want.empty() ? RUN_VECTORS_REJECTED : u32(want.size())) << what;
                    // Nothing written from raw size - 4 on.
                    const size_t raw = b.bytes.size();
                    Bytes area(PayloadAreaSize(lines, bpl), 0xEE);
                    const u32 written = EncodeRunVectors(area.data(), b.bytes.data(), lines, bpl, false);
                    ASSERT_EQ(written, measured) << what;
                    if (!want.empty()) {
                        EXPECT_TRUE(Bytes(area.begin(), area.begin() + written) == want) << what;
                    }
                    EXPECT_TRUE(std::all_of(area.begin() + std::min(area.size(), raw - std::min<size_t>(raw, 4)),
                                            area.end(), [](u8 x) { return x == 0xEE; }))
                        << what << ": wrote past raw size - 4";
                    const Bytes want6 = RefByteRuns(b.bytes, lines, bpl);
                    EXPECT_EQ(EncodeByteRuns(nullptr, b.bytes.data(), lines, bpl, true), want6.size()) << what;
                    if (want6.size() <= area.size()) {
                        const u32 n = EncodeByteRuns(area.data(), b.bytes.data(), lines, bpl, false);
                        EXPECT_TRUE(Bytes(area.begin(), area.begin() + n) == want6) << what << ": method 6 bytes";
                    }
                    const u32 runs = CountRuns(b.bytes.data(), lines, bpl);
#ifdef DRV_CODECS_AVX512
                    if (level.features & CPU_AVX512) {
                        EXPECT_EQ(CountRunsAvx512(b.bytes.data(), lines, bpl, 0xFFFFFFFF), runs) << what;
                        EXPECT_EQ(CountRunsAvx512(b.bytes.data(), lines, bpl, runs / 2),
                                  CountRuns(b.bytes.data(), lines, bpl, runs / 2)) << what;
                        // Method 6's bound taken on the way: each line 1 and
                        // its unequal neighbour pairs, less at most one pair
                        // for each blank vector skipped.
                        u32 exact = 0;
                        for (u32 l = 0; l < lines; ++l) {
                            exact += 1;
                            for (u32 i = 0; i + 1 < bpl; ++i)
                                exact += b.bytes[l * bpl + i] != b.bytes[l * bpl + i + 1];
                        }
                        for (bool write : {false, true}) {
                            u32 least6 = 0;
                            if (RunVectorsAvx512(write ? area.data() : nullptr, b.bytes.data(), lines, bpl, write,
                                                 least6) == RUN_VECTORS_REJECTED)
                                continue;
                            EXPECT_LE(least6, exact) << what << ": method 6 bound";
                            EXPECT_GE(least6 + lines * ((bpl + 63) / 64), exact) << what << ": method 6 bound";
                        }
                    } else if (level.features & CPU_AVX2) {
                        EXPECT_EQ(CountRunsAvx2(b.bytes.data(), lines, bpl, 0xFFFFFFFF), runs) << what;
                        EXPECT_EQ(CountRunsAvx2(b.bytes.data(), lines, bpl, runs / 2),
                                  CountRuns(b.bytes.data(), lines, bpl, runs / 2)) << what;
                    }
#endif
                    CheckChoice(b, what);
                }
    }
    PlatformLimitCpuFeatures(~0u);
}

// Method 6 written at every level on lines of blocks whose edges fall at,
// just before and just after the 64-byte word edges (each line of a band
// shifts the pattern by a byte): codes of 64 to 66 bytes, a long code as a
// word's last, codes crossing an edge, pairs ending a line. Every width from
// 1 to 130 bytes and wide ones; the payload area is exactly
// PayloadAreaSize, so that a store past it is caught.
TEST(Compress, ByteRunWritersAgreeAtWordEdgesOnEveryLevel) {
    struct Block { u32 length; bool run; };
    struct EdgeCase { const char* why; std::vector<Block> blocks; };  // repeated along each line
    const EdgeCase cases[] = {
        {"literals of 64 and 65 before triples", {{64, false}, {3, true}, {65, false}, {3, true}}},
        {"runs of 65 and 66", {{65, true}, {1, false}, {66, true}, {2, false}}},
        {"a long literal as a word's last code", {{60, false}, {3, true}, {200, false}, {4, true}}},
        {"a long run as a word's last code", {{62, false}, {130, true}}},
        {"halftone: runs of 2 to 4 between short literals",
         {{2, true}, {3, false}, {4, true}, {1, false}, {3, true}, {5, false}, {2, true}, {2, false}}},
        {"one-byte literals between triples", {{1, false}, {3, true}}},
        {"pairs inside literals", {{5, false}, {2, true}, {6, false}, {2, true}, {3, true}}},
    };
    std::vector<u16> widths;
    for (u16 w = 1; w <= 130; ++w) widths.push_back(w);
    for (u16 w : {u16(513), u16(514), u16(596), u16(620), u16(2047), u16(4096), u16(4097)}) widths.push_back(w);
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const EdgeCase& c : cases)
            for (u16 bpl : widths) {
                constexpr u16 LINES = 4;
                Band b(LINES, bpl);
                u32 value = 0;  // every byte differs from the one before but within a run
                for (u32 l = 0; l < LINES; ++l)
                    for (u32 x = 0, k = 0, shift = l; x < bpl; ++k) {
                        const Block& block = c.blocks[k % c.blocks.size()];
                        const u32 n = std::min<u32>(shift ? shift : block.length, bpl - x);
                        ++value;
                        for (u32 i = 0; i < n; ++i) b.bytes[l * bpl + x + i] = u8(10 + (block.run && !shift ? value : value++) % 200);
                        x += n;
                        if (shift) shift = 0, --k;
                    }
                // Line 1 ends in a pair and one byte, line 3 in a pair (the
                // pattern's bytes are 10 and above).
                const Bytes tails[] = {{9, 8, 8, 7}, {9, 8, 8}};
                for (u32 t = 0; t < 2; ++t) {
                    const u32 l = 1 + 2 * t, n = std::min<u32>(u32(tails[t].size()), bpl);
                    std::copy(tails[t].end() - n, tails[t].end(), b.bytes.begin() + (l + 1) * bpl - n);
                }
                const std::string what = std::string(level.name) + ", " + c.why + ", " + std::to_string(bpl) + " bytes";
                const Bytes want = RefByteRuns(b.bytes, LINES, bpl);
                EXPECT_EQ(EncodeByteRuns(nullptr, b.bytes.data(), LINES, bpl, true), want.size()) << what;
                Bytes area(PayloadAreaSize(LINES, bpl));
                if (want.size() > area.size()) continue;
                const u32 n = EncodeByteRuns(area.data(), b.bytes.data(), LINES, bpl, false);
                EXPECT_TRUE(n == want.size() && std::equal(want.begin(), want.end(), area.begin())) << what;
            }
    }
    PlatformLimitCpuFeatures(~0u);
}

// Method 6 written at every level with a word's last code (a run or a
// literal of 63 to 67 bytes) starting at each of the word's 64 positions,
// one position a line: the lengths about the short codes' bound (a run of
// 65, a literal of 64) decide how the word is written. Runs of 3 to 5 lead
// to the code and runs of 3 follow it, so that it starts and ends exactly
// there.
TEST(Compress, ByteRunWritersAgreeOnEveryPlaceOfAWordsLastCode) {
    struct LastCode { bool run; u32 length; };
    const LastCode cases[] = {{true, 63}, {true, 64}, {true, 65}, {true, 66}, {true, 67},
                              {false, 63}, {false, 64}, {false, 65}, {false, 66}, {false, 67}};
    constexpr u16 LINES = 64;
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const LastCode& c : cases)
            for (u16 bpl : {u16(200), u16(256)}) {
                Band b(LINES, bpl);
                u32 value = 0;
                for (u32 l = 0; l < LINES; ++l) {
                    u8* line = &b.bytes[l * bpl];
                    auto fill = [&](u32 from, u32 to, u32 block) {  // runs of `block`, a new value each
                        for (u32 x = from; x < to; x += block) std::fill(line + x, line + std::min(to, x + block), u8(10 + value++ % 200));
                    };
                    const u32 at = 64 + l;  // in word 1
                    const u32 threes = at / 3 - 1;
                    fill(0, 3 * threes, 3);
                    fill(3 * threes, at, at - 3 * threes);  // one run of 3 to 5
                    const u32 end = at + c.length;
                    if (c.run)
                        fill(at, end, c.length);
                    else
                        for (u32 x = at; x < end; ++x) line[x] = u8(10 + value++ % 200);
                    fill(end, bpl, 3);
                }
                const std::string what = std::string(level.name) + ", " + (c.run ? "run of " : "literal of ") +
                                         std::to_string(c.length) + ", " + std::to_string(bpl) + " bytes";
                const Bytes want = RefByteRuns(b.bytes, LINES, bpl);
                Bytes area(PayloadAreaSize(LINES, bpl));
                ASSERT_LE(want.size(), area.size()) << what;
                EXPECT_EQ(EncodeByteRuns(nullptr, b.bytes.data(), LINES, bpl, true), want.size()) << what;
                const u32 n = EncodeByteRuns(area.data(), b.bytes.data(), LINES, bpl, false);
                EXPECT_TRUE(n == want.size() && std::equal(want.begin(), want.end(), area.begin())) << what;
            }
    }
    PlatformLimitCpuFeatures(~0u);
}

TEST(Compress, RunVectorsRejectBandsTooWideForTheirWords) {
    // A full line of 2048 bytes is a run of 16384 pixels, one more than the 14 bits for a length
    // can hold. The limit is on the line width, so even a single marked pixel is rejected.
    Band b(4, 2048);
    b.Run(0, 0, 1);
    EXPECT_EQ(EncodeRunVectors(nullptr, b.bytes.data(), 4, 2048, true), RUN_VECTORS_REJECTED);
}

// ---- Method 16 ---------------------------------------------------------------

TEST(Compress, BlockDictionaryReusesSlot0ForThe254thNewGroup) {
    // 4 lines, so column c is group c. Columns 0..253 are new groups.
    Band b(4, 260);
    // Spreads the id over two bytes and adds a fixed third one, so no such column equals the zero
    // group that the empty slots hold at the start.
    auto setColumn = [&](u32 c, u32 id) {
        b.bytes[0 * 260 + c] = u8(id);
        b.bytes[1 * 260 + c] = u8(id >> 8);
        b.bytes[2 * 260 + c] = 0x5A;
    };
    for (u32 c = 0; c < 254; ++c) setColumn(c, c + 1);
    setColumn(254, 254);  // the 254th group, now in slot 0
    setColumn(255, 3);    // still in slot 2
    setColumn(256, 1);    // the first group: gone from slot 0, new again (into slot 1)
    setColumn(257, 1);    // now slot 1
    // Columns 258, 259 zero: no slot holds zero any more, so new, into slot 2.
    Bytes area(PayloadAreaSize(4, 260));
    const u32 n = EncodeBlockDictionary(area.data(), b.bytes.data(), 4, 260);
    ASSERT_EQ(n, RefBlockDictionary(b.bytes, 4, 260).size());
    // The first 254 columns are new groups of 5 bytes each: the marker 0xFE and four data bytes.
    // The interesting codes begin behind them.
    const u8* tail = area.data() + 254 * 5;
    // Columns 254 and 255 give slots 0 and 2, column 256 is sent anew and column 257 finds it in
    // slot 1. The zero group is then new as well, and column 259 finds it in slot 2 before the end
    // byte.
    const u8 want[] = {0x00, 0x02, 0xFE, 0x01, 0x00, 0x5A, 0x00, 0x01, 0xFE, 0, 0, 0, 0, 0x02, 0xFF};
    EXPECT_EQ(0, std::memcmp(tail, want, sizeof want));
    EXPECT_EQ(area[253 * 5], 0xFE);
    EXPECT_EQ(n % 4, 0u);
    CheckDecodes(16, Bytes(area.begin(), area.begin() + n), b, "rotation");
}

TEST(Compress, BlockDictionaryZeroGroupsUseTheRecentList) {
    // An all-zero band: every group is found in slot 0 via the recent list.
    Band b(8, 4);
    Bytes area(PayloadAreaSize(8, 4));
    // 8 lines of 4 bytes make 8 groups, each coded in one byte. The end byte and three bytes of
    // padding bring the payload to 12.
    ASSERT_EQ(EncodeBlockDictionary(area.data(), b.bytes.data(), 8, 4), 12u);
    const u8 want[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(area.data(), want, sizeof want));
}

// Bands whose raw size is not a multiple of 4 pad their last group: the
// worst case (every group new) still fits the payload area, held here in a
// block of exactly that size so that a write past it is caught.
TEST(Compress, PayloadAreaHoldsTheWorstCaseOfAnyBandSize) {
    std::mt19937 rng(11);
    const std::pair<u16, u16> sizes[] = {{5, 9}, {1, 1}, {3, 7}, {7, 13}, {128, 596}};
    for (const auto& [lines, bpl] : sizes) {
        Band b(lines, bpl);
        for (u8& v : b.bytes) v = u8(rng());  // random groups: (almost) every one new
        const u32 areaBytes = PayloadAreaSize(lines, bpl);
        std::unique_ptr<u8[]> area(new u8[areaBytes]);
        const u32 n = EncodeBlockDictionary(area.get(), b.bytes.data(), lines, bpl);
        SCOPED_TRACE(std::to_string(lines) + " x " + std::to_string(bpl));
        ASSERT_GT(n, 0u);
        EXPECT_LE(n, areaBytes);
        EXPECT_EQ(n, RefBlockDictionary(b.bytes, lines, bpl).size());
    }
    // 45 raw bytes need 12 groups, the last one padded. If each is new they take 60 bytes, and the
    // end byte with its padding takes 4 more.
    EXPECT_GE(PayloadAreaSize(5, 9), 5u * 12 + 4) << "12 groups of 5 bytes, the end code and padding";
}

// Bands of full height, whose columns go through the 16 x 16 blocks, with
// groups drawn from pools of every size around the 253 slots: the slot
// rotation over several rounds, found and new groups, zero before and after
// the first round, widths that leave columns outside the blocks.
Band PoolBand(u16 lines, u16 bpl, u32 pool, u32 zeroPercent, std::mt19937& rng) {
    std::vector<u32> groups(pool);
    for (u32& g : groups) g = u32(rng()) | 1;  // never zero
    Band b(lines, bpl);
    for (u32 c = 0; c < bpl; ++c)
        for (u32 l = 0; l < lines; l += 4) {
            const u32 g = rng() % 100 < zeroPercent ? 0 : groups[rng() % pool];
            for (u32 k = 0; k < 4; ++k) b.bytes[(l + k) * bpl + c] = u8(g >> (8 * k));
        }
    return b;
}

TEST(Compress, BlockDictionaryAgreesWithTheReferenceOnFullBands) {
    struct PoolCase { u16 lines, bpl; u32 pool, zeroPercent; };
    const PoolCase cases[] = {
        {128, 596, 1, 50},    {128, 596, 40, 5},  {256, 596, 253, 0},  {128, 17, 254, 10},
        {256, 31, 300, 30},   {128, 600, 2000, 0}, {256, 1232, 5000, 1}, {128, 16, 260, 90},
        {16, 2047, 400, 20},  {32, 48, 100000, 0}, {272, 40, 300, 10},  {20, 300, 600, 5},
    };
    std::mt19937 rng(16);
    for (const PoolCase& c : cases) {
        const Band b = PoolBand(c.lines, c.bpl, c.pool, c.zeroPercent, rng);
        const std::string what = std::to_string(c.lines) + " x " + std::to_string(c.bpl) + ", pool " +
                                 std::to_string(c.pool) + ", " + std::to_string(c.zeroPercent) + " % zero";
        const Bytes want = RefBlockDictionary(b.bytes, c.lines, c.bpl);
        for (const CodeLevel& level : CodeLevels()) {  // each level's transposition
            PlatformLimitCpuFeatures(level.features);
            Bytes area(PayloadAreaSize(c.lines, c.bpl));
            const u32 n = EncodeBlockDictionary(area.data(), b.bytes.data(), c.lines, c.bpl);
            EXPECT_TRUE(Bytes(area.begin(), area.begin() + n) == want) << what << ", " << level.name;
        }
        PlatformLimitCpuFeatures(~0u);
    }
}

// Groups that all fall into one bucket of the dictionary's index, more than
// its ways hold (a few, and more than the dictionary's slots, so that nearly
// every live group is beyond the ways), mixed with others over several
// rounds of slots: the groups beyond the ways are found, and leave, as the
// others.
TEST(Compress, BlockDictionaryGroupsBeyondABucketsWays) {
    std::mt19937 rng(8);
    std::vector<u32> everyCrowd;
    const u32 bucket = DictionaryBucket(0x01020304u);
    while (everyCrowd.size() < 260) {  // beyond the 253 slots
        const u32 g = u32(rng());
        if (g != 0 && DictionaryBucket(g) == bucket) everyCrowd.push_back(g);
    }
    for (size_t crowdSize : {size_t(3 * DICTIONARY_WAYS), everyCrowd.size()})
    for (u32 others : {0u, 20u, 400u}) {
        const std::vector<u32> crowd(everyCrowd.begin(), everyCrowd.begin() + crowdSize);
        std::vector<u32> pool = crowd;
        for (u32 k = 0; k < others; ++k) pool.push_back(u32(rng()));
        Band b(4, 3000);  // column c is group c
        for (u32 c = 0; c < 3000; ++c) {
            const u32 g = c < crowd.size() ? crowd[c] : pool[rng() % pool.size()];
            for (u32 k = 0; k < 4; ++k) b.bytes[k * 3000 + c] = u8(g >> (8 * k));
        }
        Bytes area(PayloadAreaSize(4, 3000));
        const u32 n = EncodeBlockDictionary(area.data(), b.bytes.data(), 4, 3000);
        EXPECT_TRUE(Bytes(area.begin(), area.begin() + n) == RefBlockDictionary(b.bytes, 4, 3000))
            << crowdSize << " in one bucket, " << others << " others";
    }
}

// The encoder takes no memory: with allocations failing, a dense band still
// goes out with method 16, as the reference.
TEST(Compress, BlockDictionaryNeedsNoMemory) {
    std::mt19937 rng(3);
    const Band b = MakeBand(Kind::DENSE, 128, 596, rng);
    Bytes area(PayloadAreaSize(128, 596));
    PlatformTestFailAlloc(1);
    const u32 n = EncodeBlockDictionary(area.data(), b.bytes.data(), 128, 596);
    PlatformTestFailAlloc(0);
    EXPECT_TRUE(Bytes(area.begin(), area.begin() + n) == RefBlockDictionary(b.bytes, 128, 596));
}

// ---- Choice of method ----------------------------------------------------------

struct ChoiceCase {
    // h is the size measured for method 6, v the one for method 4 and raw the uncompressed size of
    // the band.
    const char* why;
    u32 h, v, raw;
    u16 lines;
    u8 want;       // for a band with marks
    u8 wantEmpty;  // for a band without marks
};

// The smaller size wins and a tie goes to method 4, but a winner at or above 70 % of the raw size
// gives way to method 16. A band without marks is dropped when the winner is tiny: method 6 below
// 3 bytes per line, 384 here, or method 4 below 8 bytes.
TEST(Compress, ChoiceOfMethod) {
    constexpr u32 RAW = 128 * 100;  // t = 8960
    constexpr u32 R = RUN_VECTORS_REJECTED;
    const ChoiceCase cases[] = {
        {"h smaller, under 70 %", 1000, 2000, RAW, 128, BAND_BYTE_RUNS, BAND_BYTE_RUNS},
        {"h smaller, at 70 %", 8960, 9000, RAW, 128, BAND_BLOCK_DICTIONARY, BAND_BLOCK_DICTIONARY},
        {"h smaller, just under 70 %", 8959, R, RAW, 128, BAND_BYTE_RUNS, BAND_BYTE_RUNS},
        {"h under 3 bytes per line", 383, 500, RAW, 128, BAND_BYTE_RUNS, BAND_NOT_SENT},
        {"h at 3 bytes per line", 384, 500, RAW, 128, BAND_BYTE_RUNS, BAND_BYTE_RUNS},
        {"v rejected, h small", 300, R, RAW, 128, BAND_BYTE_RUNS, BAND_NOT_SENT},
        {"tie goes to method 4", 1000, 1000, RAW, 128, BAND_RUN_VECTORS, BAND_RUN_VECTORS},
        {"tie at 70 % goes to 16", 8960, 8960, RAW, 128, BAND_BLOCK_DICTIONARY, BAND_BLOCK_DICTIONARY},
        {"tie, tiny", 6, 6, RAW, 128, BAND_RUN_VECTORS, BAND_NOT_SENT},
        {"v 4 (empty band)", 384, 4, RAW, 128, BAND_RUN_VECTORS, BAND_NOT_SENT},
        {"v 6", 384, 6, RAW, 128, BAND_RUN_VECTORS, BAND_NOT_SENT},
        {"v 8", 384, 8, RAW, 128, BAND_RUN_VECTORS, BAND_RUN_VECTORS},
        {"v smaller, at 70 %", 9000, 8960, RAW, 128, BAND_BLOCK_DICTIONARY, BAND_BLOCK_DICTIONARY},
        {"both rejected-large", 20000, R, RAW, 128, BAND_BLOCK_DICTIONARY, BAND_BLOCK_DICTIONARY},
    };
    for (const ChoiceCase& c : cases) {
        // The same sizes are judged twice. The marks flag matters for tiny results only, where it
        // keeps a marked band from being dropped.
        EXPECT_EQ(ChooseBandMethod(c.h, c.v, c.raw, c.lines, true), c.want) << c.why;
        EXPECT_EQ(ChooseBandMethod(c.h, c.v, c.raw, c.lines, false), c.wantEmpty) << c.why;
    }
}

// ---- CompressBand: what reaches the printer -----------------------------------

struct Sent {
    // One band record as read back from the printer; width is in pixels, not bytes.
    u16 index;
    u8 method;
    u16 lines, width;
    Bytes payload;
};

// Splits a printer stream of band records.
std::vector<Sent> ParseBands(const std::string& s) {
    std::vector<Sent> out;
    size_t p = 0;
    // Reads an n-byte number with its most significant byte first.
    auto be = [&](size_t at, int n) {
        u32 v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | u8(s[at + k]);
        return v;
    };
    // A record has a 12-byte head: length, index, method, a zero byte, lines and width. The length
    // counts what follows its own four bytes, so a payload of 8 bytes has length 16 and the next
    // record starts 20 bytes on.
    while (p + 12 <= s.size()) {
        const u32 length = be(p, 4);
        Sent b{u16(be(p + 4, 2)), u8(s[p + 6]), u16(be(p + 8, 2)), u16(be(p + 10, 2)), {}};
        EXPECT_EQ(s[p + 7], 0);
        EXPECT_GE(length, 8u);
        // A record cut off at the end stops the loop without moving p, and the check of p below
        // then fails.
        if (p + 4 + length > s.size()) break;
        b.payload.assign(s.begin() + p + 12, s.begin() + p + 4 + length);
        out.push_back(std::move(b));
        p += 4 + length;
    }
    EXPECT_EQ(p, s.size()) << "bytes that are no band record";
    return out;
}

struct CompressBandTest : ::testing::Test {
    test::JobPtr job = test::NewJob();
    test::RecordingPrinter printer;
    void SetUp() override {
        // Opens the job's channel onto the recording printer. CheckChoice uses a job without this
        // step, so there the method is compared but nothing goes out.
        job->channel.spoolOpen = 1;
        job->channel.printerHandle = printer.handle;
    }
    std::vector<Sent> Send(const Band& b, u16 index, u8 wantMethod) {
        Bytes area(PayloadAreaSize(b.lines, b.bpl));
        EXPECT_EQ(CompressBand(*job, area.data(), b.bytes.data(), b.lines, b.bpl, index), wantMethod);
        // The flush has to come before the parse, since records may still be waiting in the spool
        // buffer. The result covers all bytes the printer has received so far, not just this band.
        SpoolFlush(*job);
        return ParseBands(printer.AllBytes());
    }
};

// Bands of many runs (method 4's lower bound above an eighth of the raw
// size): one where method 6 wins below that bound and is sent as written
// while measuring, one whose method 6 lower bound already rules it out;
// the payload is the reference encoder's at every level.
TEST_F(CompressBandTest, BandsOfManyRunsSendTheReferencePayloadAtEveryLevel) {
    struct Case {
        const char* name;
        std::vector<u8> period;  // repeated along every line
        u8 method;
    };
    const Case cases[] = {
        {"stripes", {0xF0, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, BAND_BYTE_RUNS},
        {"runs across bytes", {1, 0x80, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 1, 0x80, 0, 0, 0}, BAND_RUN_VECTORS},
    };
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const Case& c : cases) {
            Band b(128, 596);
            for (size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = c.period[(i % 596) % c.period.size()];
            printer.calls.clear();
            printer.documents.assign(1, {});
            const auto sent = Send(b, 3, c.method);
            ASSERT_EQ(sent.size(), 1u) << level.name << ", " << c.name;
            const Bytes want = c.method == BAND_BYTE_RUNS ? RefByteRuns(b.bytes, 128, 596)
                                                          : RefRunVectors(b.bytes, 128, 596);
            EXPECT_TRUE(sent[0].payload == want) << level.name << ", " << c.name;
        }
    }
    PlatformLimitCpuFeatures(~0u);
}

// Bands whose first 16 lines look like text of many runs (which then goes
// to method 4 at once) or like a grey of many runs (method 6 written first),
// or are blank, so that the last 16 are looked at, while the rest may be
// anything: the band still gets the choice of the full measurements and the
// reference payload, at every level.
TEST_F(CompressBandTest, BandsJudgedByAFewLinesGetTheChoiceOfTheFullMeasurements) {
    std::mt19937 rng(1701);
    enum class Look { TEXT, GREY, BLANK, OTHER };
    auto paint = [&rng](Band& b, Look look, u32 from, u32 to) {
        for (u32 l = from; l < to; ++l)
            if (look == Look::TEXT) {
                for (u32 x = rng() % 40; l % 4 != 3 && x < b.bpl * 8u - 16; x += 4 + rng() % 80) {
                    const u32 length = 1 + rng() % 6;
                    b.Run(l, x, length);
                    x += length;
                }
            } else if (look == Look::GREY) {
                for (u32 c = 0; c < b.bpl; ++c) b.bytes[l * b.bpl + c] = c % 16 < 3 ? 0xF0 : 0;
            }
    };
    struct Case {
        const char* name;
        Look top, rest;
        Kind kind;                // of the rest when OTHER (the top then blank)
        Look end = Look::OTHER;   // the last 16 lines, when not as the rest
    };
    const Case cases[] = {{"text", Look::TEXT, Look::TEXT, Kind::EMPTY},
                          {"text, then blank", Look::TEXT, Look::OTHER, Kind::EMPTY},
                          {"text, then halftone", Look::TEXT, Look::OTHER, Kind::HALFTONE},
                          {"text, then dense", Look::TEXT, Look::OTHER, Kind::DENSE},
                          {"text, then solid", Look::TEXT, Look::OTHER, Kind::SOLID},
                          {"text, then runs", Look::TEXT, Look::OTHER, Kind::RUNS},
                          {"text, then grey", Look::TEXT, Look::GREY, Kind::EMPTY},
                          {"grey", Look::GREY, Look::GREY, Kind::EMPTY},
                          {"grey, then text", Look::GREY, Look::TEXT, Kind::EMPTY},
                          {"grey, then blank", Look::GREY, Look::OTHER, Kind::EMPTY},
                          {"grey, then dense", Look::GREY, Look::OTHER, Kind::DENSE},
                          {"grey, then halftone", Look::GREY, Look::OTHER, Kind::HALFTONE},
                          {"blank, then text", Look::OTHER, Look::TEXT, Kind::EMPTY},
                          {"blank, then grey", Look::OTHER, Look::GREY, Kind::EMPTY},
                          {"blank, then halftone", Look::OTHER, Look::OTHER, Kind::HALFTONE},
                          {"blank, then dense", Look::OTHER, Look::OTHER, Kind::DENSE},
                          {"blank, then runs", Look::OTHER, Look::OTHER, Kind::RUNS},
                          {"blank, grey, then text", Look::OTHER, Look::GREY, Kind::EMPTY, Look::TEXT},
                          {"blank, text, then grey", Look::OTHER, Look::TEXT, Kind::EMPTY, Look::GREY},
                          {"blank, halftone, then text", Look::OTHER, Look::OTHER, Kind::HALFTONE, Look::TEXT},
                          {"blank, halftone, then blank", Look::OTHER, Look::OTHER, Kind::HALFTONE, Look::BLANK}};
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const Case& c : cases) {
            const std::string what = std::string(level.name) + ", " + c.name;
            Band b = MakeBand(c.kind, 128, 596, rng);
            std::fill(b.bytes.begin(), b.bytes.begin() + 16 * 596, 0);
            paint(b, c.top, 0, 16);
            paint(b, c.rest, 16, 128);
            if (c.end != Look::OTHER) {
                std::fill(b.bytes.begin() + 112 * 596, b.bytes.end(), 0);
                paint(b, c.end, 112, 128);
            }
            const u32 h = EncodeByteRuns(nullptr, b.bytes.data(), 128, 596, true);
            const u32 v = EncodeRunVectors(nullptr, b.bytes.data(), 128, 596, true);
            const u8 want = ChooseBandMethod(h, v, 128 * 596, 128);
            printer.calls.clear();
            printer.documents.assign(1, {});
            const auto sent = Send(b, 0, want);
            ASSERT_EQ(sent.size(), 1u) << what;
            const Bytes ref = want == BAND_BYTE_RUNS     ? RefByteRuns(b.bytes, 128, 596)
                              : want == BAND_RUN_VECTORS ? RefRunVectors(b.bytes, 128, 596)
                                                         : RefBlockDictionary(b.bytes, 128, 596);
            EXPECT_TRUE(sent[0].payload == ref) << what << ": method " << int(want);
        }
    }
    PlatformLimitCpuFeatures(~0u);
}

// One set bit anywhere, also in the last bytes that the blank test reads
// outside its wide steps, keeps a band from being dropped, at every level.
TEST(Compress, OneMarkAnywhereIsSent) {
    struct Shape { u16 lines, bpl; };
    const Shape shapes[] = {{4, 4}, {4, 37}, {5, 61}, {128, 597}, {128, 596}};
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const Shape& shape : shapes) {
            const u32 raw = u32(shape.lines) * shape.bpl;
            for (u32 at : {0u, 63u, 64u, 255u, 256u, raw - 65, raw - 64, raw - 1}) {
                if (at >= raw) continue;
                Band b(shape.lines, shape.bpl);
                b.bytes[at] = 0x01;
                const std::string what = std::string(level.name) + ", " + std::to_string(shape.lines) + " x " +
                                         std::to_string(shape.bpl) + ", byte " + std::to_string(at);
                auto job = test::NewJob();
                Bytes area(PayloadAreaSize(b.lines, b.bpl));
                EXPECT_NE(CompressBand(*job, area.data(), b.bytes.data(), b.lines, b.bpl, 0), BAND_NOT_SENT) << what;
            }
        }
    }
    PlatformLimitCpuFeatures(~0u);
}

// Lines of one value, two of them marked far down the band: method 6 takes
// exactly 2 bytes a line, which is what its bound taken on method 4's way
// gives (each line 1 and its unequal pairs, and a byte more), and method 4
// just a little more than that. A bound of even a byte a line too much would
// send these bands with method 4.
TEST(Compress, MethodSixJustBelowMethodFourAfterSparseFirstLines) {
    struct Case { u16 bpl; u8 value; };
    const Case cases[] = {{16, 0xAA}, {64, 0x80}, {65, 0x80}};
    for (const CodeLevel& level : CodeLevels()) {
        PlatformLimitCpuFeatures(level.features);
        for (const Case& c : cases) {
            Band b(128, c.bpl);
            std::fill(b.bytes.begin() + 60 * c.bpl, b.bytes.begin() + 62 * c.bpl, c.value);
            const std::string what = std::string(level.name) + ", " + std::to_string(c.bpl) + " bytes a line";
            const u32 h = EncodeByteRuns(nullptr, b.bytes.data(), b.lines, b.bpl, true);
            const u32 v = EncodeRunVectors(nullptr, b.bytes.data(), b.lines, b.bpl, true);
            ASSERT_EQ(h, 2u * b.lines) << what;
            ASSERT_TRUE(h < v && v <= h + b.lines) << what << ": v " << v;
            CheckChoice(b, what);
        }
    }
    PlatformLimitCpuFeatures(~0u);
}

TEST_F(CompressBandTest, EmptyBandSendsNothing) {
    Band b(128, 596);
    // A blank band still measures 4 bytes, the terminator and its padding. It is the missing marks
    // that keep it from being sent, and the printer must see no call at all, even after the flush.
    EXPECT_EQ(EncodeRunVectors(nullptr, b.bytes.data(), 128, 596, true), 4u);
    EXPECT_TRUE(Send(b, 0, BAND_NOT_SENT).empty());
    EXPECT_TRUE(printer.calls.empty());
}

TEST_F(CompressBandTest, OneRunOf64PixelsIsSentWithMethod4) {
    Band b(128, 596);
    b.Run(0, 100, 64);
    // Length 64 is one more than a short word holds, so the run takes a medium word of 4 bytes,
    // followed by the terminator and its padding.
    EXPECT_EQ(EncodeRunVectors(nullptr, b.bytes.data(), 128, 596, true), 8u);
    const auto sent = Send(b, 7, BAND_RUN_VECTORS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, 7);
    EXPECT_EQ(sent[0].lines, 128);
    EXPECT_EQ(sent[0].width, 596 * 8);
    EXPECT_EQ(sent[0].payload.size(), 8u);
    CheckDecodes(4, sent[0].payload, b, "64-pixel run");
}

TEST_F(CompressBandTest, OneShortMarkIsSentAfterAll) {
    // The size rules alone would drop this band (v = 4).
    for (u32 line : {0u, 1u}) {
        // The printer keeps what earlier rounds sent, so it is emptied first; otherwise the second
        // round would find two records.
        printer.calls.clear();
        printer.documents = {""};
        Band b(128, 596);
        b.Run(line, 90, 20);
        const u32 v = EncodeRunVectors(nullptr, b.bytes.data(), 128, 596, true);
        const u32 h = EncodeByteRuns(nullptr, b.bytes.data(), 128, 596, true);
        ASSERT_EQ(v, 4u);
        ASSERT_EQ(ChooseBandMethod(h, v, 128 * 596, 128, false), BAND_NOT_SENT);
        const auto sent = Send(b, 0, BAND_RUN_VECTORS);
        ASSERT_EQ(sent.size(), 1u);
        CheckDecodes(BAND_RUN_VECTORS, sent[0].payload, b, "short mark");
    }
}

TEST_F(CompressBandTest, NarrowSolidBandIsSentWithMethod6) {
    // 2 bytes per line by method 6, under the 3-byte rule, below method 4's size.
    Band b(128, 8);
    std::fill(b.bytes.begin(), b.bytes.end(), 0xFF);
    const u32 h = EncodeByteRuns(nullptr, b.bytes.data(), 128, 8, true);
    const u32 v = EncodeRunVectors(nullptr, b.bytes.data(), 128, 8, true);
    ASSERT_EQ(h, 256u);
    // Each line is a run of 64 pixels, one too long for a short word. Method 4 therefore needs 4
    // bytes per line, 516 with the terminator and padding, against 256.
    ASSERT_LT(h, v);
    ASSERT_EQ(ChooseBandMethod(h, v, 128 * 8, 128, false), BAND_NOT_SENT);
    const auto sent = Send(b, 3, BAND_BYTE_RUNS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 256u);
    CheckDecodes(BAND_BYTE_RUNS, sent[0].payload, b, "solid narrow band");
}

TEST_F(CompressBandTest, ChosenMethodOverTheKinds) {
    std::mt19937 rng(11);
    // Halftone and solid lines hold one byte value each, so method 6 needs 3 bytes per line, 384
    // in all. A solid line is 4768 pixels long, which takes a 6-byte long word in method 4.
    struct KindCase { Kind kind; u8 want; };
    const KindCase cases[] = {
        {Kind::DENSE, BAND_BLOCK_DICTIONARY},
        {Kind::SPARSE, BAND_RUN_VECTORS},
        {Kind::HALFTONE, BAND_BYTE_RUNS},
        {Kind::SOLID, BAND_BYTE_RUNS},
    };
    u16 index = 0;
    std::vector<Band> bands;
    for (const KindCase& c : cases) {
        Band b = MakeBand(c.kind, 128, 596, rng);
        if (c.kind == Kind::SPARSE) b.Run(5, 10, 30);  // at least one mark
        Bytes area(PayloadAreaSize(128, 596));
        EXPECT_EQ(CompressBand(*job, area.data(), b.bytes.data(), 128, 596, index++), c.want)
            << int(c.kind);
        bands.push_back(std::move(b));
    }
    // One flush after the last band: the records are expected in the order of the calls, with the
    // index counting up from 0.
    SpoolFlush(*job);
    const auto sent = ParseBands(printer.AllBytes());
    ASSERT_EQ(sent.size(), bands.size());
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(sent[k].index, u16(k));
        EXPECT_EQ(sent[k].payload.size() % 4, 0u);
        CheckDecodes(sent[k].method, sent[k].payload, bands[k], "kind " + std::to_string(k));
    }
}

TEST_F(CompressBandTest, DenseBandGoesOutWithMethod16WhileAllocationsFail) {
    std::mt19937 rng(5);
    const Band b = MakeBand(Kind::DENSE, 128, 596, rng);
    Bytes area(PayloadAreaSize(128, 596));
    PlatformTestFailAlloc(1);
    const u8 method = CompressBand(*job, area.data(), b.bytes.data(), 128, 596, 0);
    PlatformTestFailAlloc(0);
    EXPECT_EQ(method, BAND_BLOCK_DICTIONARY);
    SpoolFlush(*job);
    const auto sent = ParseBands(printer.AllBytes());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].payload == RefBlockDictionary(b.bytes, 128, 596));
}

}  // namespace
}  // namespace drvfb
