// Band compression: the choice of method and the three payload encoders
// (byte runs, run vectors, block dictionary).
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "platform/platform.h"
#include "stream/codec_words.h"
#include "stream/printer_stream.h"
#include "stream/codec_simd.h"
#include "stream/run_vector_words.h"

#ifdef DRV_CODECS_AVX512
// GCC 12 takes the undefined first operand of some of its own AVX-512
// intrinsics for an uninitialised variable: not in the intrinsics' own
// lines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace drvfb {

namespace {

// ---- Run tables ------------------------------------------------------------
// For a value whose set bits form one contiguous group: the clear bits before
// the group (counted from the most significant bit), the group's length and
// whether it reaches bit 0. Zero: (bits, 0, 0). More than one group: (0, 0,
// bit 0 of the value).
// The method 4 scan itself goes 64 pixels at a time by the edges of the runs
// and needs no per-byte lookup; the tables stay as the statement of a byte's
// run structure.
struct RunEntry {
    u8 lead;
    u8 length;
    u8 endsAtBit0;
};

template <unsigned BITS>
struct RunTable {
    RunEntry entry[1u << BITS];
    constexpr const RunEntry& operator[](unsigned v) const { return entry[v]; }
};

template <unsigned BITS>
constexpr RunTable<BITS> MakeRunTable() {
    RunTable<BITS> table{};
    for (unsigned v = 0; v < (1u << BITS); ++v) {
        if (v == 0) {
            table.entry[v] = {u8(BITS), 0, 0};
            continue;
        }
        unsigned lead = 0;
        while (!(v & (1u << (BITS - 1 - lead)))) ++lead;
        unsigned length = 0;
        while (lead + length < BITS && (v & (1u << (BITS - 1 - lead - length)))) ++length;
        const unsigned group = ((1u << length) - 1) << (BITS - lead - length);
        table.entry[v] = group == v ? RunEntry{u8(lead), u8(length), u8(v & 1)}
                                    : RunEntry{0, 0, u8(v & 1)};
    }
    return table;
}

constexpr RunTable<8> BYTE_RUN_TABLE = MakeRunTable<8>();
constexpr RunTable<4> NIBBLE_RUN_TABLE = MakeRunTable<4>();

template <unsigned BITS>
constexpr unsigned SingleGroupEntries(const RunTable<BITS>& t) {
    unsigned n = 0;
    for (const RunEntry& e : t.entry) n += e.length != 0;
    return n;
}
static_assert(BYTE_RUN_TABLE[0x00].lead == 8 && BYTE_RUN_TABLE[0x00].length == 0);
static_assert(BYTE_RUN_TABLE[0xFF].lead == 0 && BYTE_RUN_TABLE[0xFF].length == 8 &&
              BYTE_RUN_TABLE[0xFF].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x3C].lead == 2 && BYTE_RUN_TABLE[0x3C].length == 4 &&
              BYTE_RUN_TABLE[0x3C].endsAtBit0 == 0);
static_assert(BYTE_RUN_TABLE[0x01].lead == 7 && BYTE_RUN_TABLE[0x01].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x81].length == 0 && BYTE_RUN_TABLE[0x81].endsAtBit0 == 1);
static_assert(BYTE_RUN_TABLE[0x42].length == 0 && BYTE_RUN_TABLE[0x42].endsAtBit0 == 0);
static_assert(SingleGroupEntries(BYTE_RUN_TABLE) == 36, "8 + 7 + ... + 1 one-group bytes");
static_assert(SingleGroupEntries(NIBBLE_RUN_TABLE) == 10, "4 + 3 + 2 + 1 one-group nibbles");
static_assert(NIBBLE_RUN_TABLE[0x5].length == 0 && NIBBLE_RUN_TABLE[0x9].length == 0 &&
              NIBBLE_RUN_TABLE[0xA].length == 0 && NIBBLE_RUN_TABLE[0xB].length == 0 &&
              NIBBLE_RUN_TABLE[0xD].length == 0);
static_assert(NIBBLE_RUN_TABLE[0x6].lead == 1 && NIBBLE_RUN_TABLE[0x6].length == 2);

// ---- Word helpers ----------------------------------------------------------
constexpr u64 BYTES_01 = 0x0101010101010101ull;
constexpr u64 BYTES_80 = 0x8080808080808080ull;

// Index of the first zero byte of x in memory order, 8 when there is none.
inline unsigned FirstZeroByte(u64 x) {
    const u64 z = (x - BYTES_01) & ~x & BYTES_80;
    return z ? unsigned(std::countr_zero(z)) >> 3 : 8;
}

#ifdef DRV_CODECS_AVX512
// 256 bytes a step on AVX-512.
DRV_AVX512 bool BandHasMarksAvx512(const u8* band, u32 raw) {
    u32 i = 0;
    for (; i + 256 <= raw; i += 256) {
        const __m512i a = _mm512_or_si512(_mm512_loadu_si512(band + i), _mm512_loadu_si512(band + i + 64));
        const __m512i b = _mm512_or_si512(_mm512_loadu_si512(band + i + 128), _mm512_loadu_si512(band + i + 192));
        const __m512i any = _mm512_or_si512(a, b);
        if (_mm512_test_epi64_mask(any, any)) return true;
    }
    for (; i < raw; i += 64) {
        const u32 left = raw - i;
        const __m512i bytes = _mm512_maskz_loadu_epi8(left >= 64 ? ~0ull : _bzhi_u64(~0ull, left), band + i);
        if (_mm512_test_epi64_mask(bytes, bytes)) return true;
    }
    return false;
}
#endif

// Blank bands (most of a sparse page) are read 64 bytes a step, one test
// each.
bool BandHasMarks(const u8* band, u32 raw) {
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512) return BandHasMarksAvx512(band, raw);
#endif
    u32 i = 0;
    for (; i + 64 <= raw; i += 64) {
        u64 w[8];
        std::memcpy(w, band + i, 64);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return true;
    }
    for (; i + 8 <= raw; i += 8) {
        u64 w;
        std::memcpy(&w, band + i, 8);
        if (w) return true;
    }
    for (; i < raw; ++i)
        if (band[i]) return true;
    return false;
}

// True when all n bytes at p equal p[0]. No early exit, so that it runs on
// vector registers: blank lines are the common case.
inline bool LineIsUniform(const u8* p, u32 n) {
    const u64 pattern = u64(p[0]) * BYTES_01;
    u64 diff = 0;
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        diff |= w ^ pattern;
    }
    for (; i < n; ++i) diff |= u64(p[i] ^ p[0]);
    return diff == 0;
}

// ---- Method 6: byte runs ---------------------------------------------------
constexpr u32 MAX_LITERAL = 0x4000;      // 14-bit count + 1
constexpr u32 MAX_RUN = 0x3FFF + 2;

// Length of the run of s[0] (at most left), at least 1.
inline u32 RunLength(const u8* s, u32 left) {
    const u64 pattern = u64(s[0]) * BYTES_01;
    u32 k = 1;
    while (k + 8 <= left) {
        const u64 x = LoadMemoryOrder64(s + k) ^ pattern;
        if (x) return k + (unsigned(std::countr_zero(x)) >> 3);
        k += 8;
    }
    while (k < left && s[k] == s[0]) ++k;
    return k;
}

// Literal length at p of a line of n bytes (p + 1 < n, bytes p and p + 1
// differ): up to the first pair of equal bytes that is followed by a third
// equal byte or that ends the line (at most one byte after it).
inline u32 LiteralLength(const u8* line, u32 p, u32 n) {
    if (n - p == 2) return 2;
    u32 j = p + 1;
    for (;;) {
        // Skip 8 pairs at a time while no neighbours are equal.
        while (j + 9 <= n) {
            const unsigned k = FirstZeroByte(LoadMemoryOrder64(line + j) ^ LoadMemoryOrder64(line + j + 1));
            j += k;
            if (k < 8) break;
        }
        if (j + 1 >= n) return n - p;
        if (line[j] != line[j + 1]) {
            ++j;
            continue;
        }
        if (n - (j + 2) <= 1 || line[j + 2] == line[j]) return j - p;
        j += 2;
    }
}

// Lines of up to this many bytes are measured, and written, by masks over
// their byte positions (below); wider lines code by code.
constexpr u32 MASK_LINE_MAX = 4096;
constexpr u32 MASK_WORDS = MASK_LINE_MAX / 64;
static_assert(MASK_LINE_MAX <= MAX_LITERAL && MASK_LINE_MAX <= MAX_RUN, "no code is split on a masked line");

// A run code of `length` (2 .. MAX_RUN) bytes of `value` at out; its size.
template <bool WRITE>
[[gnu::always_inline]] inline u32 PutRun(u8* out, u32 length, u8 value) {
    if (length <= 65) {
        if (WRITE) out[0] = u8(0x81 - length), out[1] = value;
        return 2;
    }
    if (WRITE) {
        PutBe16(out, u16(0xC000 + (0x3FFF - (length - 2))));
        out[2] = value;
    }
    return 3;
}

u32 WriteByteRunLineByMasks(u8* out, const u8* line, u32 n);

template <bool WRITE>
u32 EncodeByteRunLine(u8* out, const u8* line, u32 n) {
    if (n >= 2 && n <= MAX_RUN && LineIsUniform(line, n)) return PutRun<WRITE>(out, n, line[0]);
    if (WRITE && n >= 2 && n <= MASK_LINE_MAX) return WriteByteRunLineByMasks(out, line, n);
    u32 size = 0;
    u32 p = 0;
    while (p < n) {
        if (n - p == 1) {
            if (WRITE) out[size] = 0x00, out[size + 1] = line[p];
            return size + 2;
        }
        if (line[p] == line[p + 1]) {
            u32 length = RunLength(line + p, n - p);
            if (length > MAX_RUN) length = MAX_RUN;
            size += PutRun<WRITE>(out + (WRITE ? size : 0), length, line[p]);
            p += length;
        } else {
            u32 length = LiteralLength(line, p, n);
            if (length > MAX_LITERAL) length = MAX_LITERAL;
            if (length <= 64) {
                if (WRITE) out[size] = u8(length - 1);
                size += 1;
            } else {
                if (WRITE) PutBe16(out + size, u16(0x8000 + (length - 1)));
                size += 2;
            }
            if (WRITE) std::memcpy(out + size, line + p, length);
            size += length;
            p += length;
        }
    }
    return size;
}

// Measuring: the same size from masks over the line's byte positions (bit i
// of word w is byte 64w + i), without walking code by code. The codes follow
// from the blocks of equal bytes: a block of 3 or more, or a pair that leaves
// at most one byte after it ("strong"), is always a run; a pair elsewhere
// ("weak") is a run when it follows a run or starts the line, since a literal
// only ends before a strong block; every other byte is in a literal, and a
// literal runs from one run to the next.

// Bits lo .. hi (positions, inclusive) that fall into word w.
inline u64 PositionRange(u32 w, s32 lo, s32 hi) {
    const s32 a = lo - s32(64 * w) < 0 ? 0 : lo - s32(64 * w);
    const s32 b = hi - s32(64 * w) > 63 ? 63 : hi - s32(64 * w);
    return a > b ? 0 : (~0ull >> (63 - (b - a))) << a;
}

// Spans of at least 65 set positions in m (m[words] is 0). Such a span holds
// a whole aligned 32-bit half word, so only those are looked at.
u32 LongSpans(const u64* m, u32 words) {
    u32 spans = 0;
    u32 from = 0;  // spans before this position are counted
    for (u32 w = 0; w < words; ++w) {
        if (u32(m[w]) != 0xFFFFFFFFu && u32(m[w] >> 32) != 0xFFFFFFFFu) continue;
        for (u32 half = 0; half < 2; ++half) {
            const u32 pos = 64 * w + 32 * half;
            if (u32(m[w] >> (32 * half)) != 0xFFFFFFFFu || pos < from) continue;
            u32 start = 0;
            const u64 below = ~m[w] & ((u64(1) << (32 * half)) - 1);
            if (below) {
                start = 64 * w + 64 - unsigned(std::countl_zero(below));
            } else {
                for (u32 k = w; k-- > 0;)
                    if (~m[k]) {
                        start = 64 * k + 64 - unsigned(std::countl_zero(~m[k]));
                        break;
                    }
            }
            u32 k = w;
            u64 above = ~m[k] >> (32 * half) << (32 * half);
            while (!above) above = ~m[++k];
            const u32 end = 64 * k + unsigned(std::countr_zero(above));
            spans += end - start >= 65;
            from = end;
        }
    }
    return spans;
}

// The bytes of a line of n bytes, word w (bytes 64w .. 64w + 63) at a time,
// from its masks of equal neighbours e (EqualNeighbours, e[words] = 0): the
// bytes in runs, the bytes in literals, and the bytes equal to the one
// before. The scan carries from word to word.
struct ByteRunClasses {
    u64 prevE = 0, prevT3 = 0, prevStrong = 0, carry = 0;
    u64 eqBefore = 0, runBytes = 0, literal = 0;  // of the word last classified
};

DRV_ALWAYS_INLINE inline void ClassifyByteRunWord(ByteRunClasses& c, const u64* e, u32 w, u32 words, u32 n) {
    const u64 eq = e[w];
    const u64 eqBefore = eq << 1 | c.prevE >> 63;                 // byte equals the one before
    const u64 t3 = eq & (eq >> 1 | e[w + 1] << 63);               // three equal bytes start here
    // Strong blocks: covered by a triple, or a pair starting at n - 3 or n - 2.
    u64 strong = t3 | t3 << 1 | t3 << 2 | c.prevT3 >> 63 | c.prevT3 >> 62;
    if (w + 2 >= words)  // the last 3 positions lie in the last two words
        strong |= (eq & PositionRange(w, s32(n) - 3, s32(n) - 2)) | (eqBefore & PositionRange(w, s32(n) - 2, s32(n) - 1));
    const u64 weak = (eq | eqBefore) & ~strong;
    // Weak pairs right after a strong block (or at the line start) are
    // runs, and so is every weak pair that follows them without a gap:
    // the addition carries through exactly those stretches.
    const u64 starts = weak & (strong << 1 | c.prevStrong >> 63 | (w == 0 ? 1 : 0));
    const u64 sum1 = weak + starts;
    const u64 sum = sum1 + c.carry;
    c.carry = u64(sum1 < weak) | u64(sum < sum1);
    const u64 runBytes = strong | (weak & ~sum);
    const u64 valid = w + 1 < words || n % 64 == 0 ? ~0ull : ~0ull >> (64 - n % 64);
    c.eqBefore = eqBefore;
    c.runBytes = runBytes & valid;
    c.literal = valid & ~runBytes;
    c.prevE = eq;
    c.prevT3 = t3;
    c.prevStrong = strong;
}

// Exact method 6 size of a line of 2 .. MASK_LINE_MAX bytes from its masks
// of equal neighbours (EqualNeighbours; e has room for one word more).
DRV_ALWAYS_INLINE inline u32 MeasureByteRunMasks(u64* e, u32 n) {
    u64 lit[MASK_WORDS + 1];
    const u32 words = (n + 63) / 64;
    e[words] = 0;
    lit[words] = 0;

    ByteRunClasses c;
    u64 prevLit = 0;
    u32 literalBytes = 0, literals = 0, runs = 0;
    for (u32 w = 0; w < words; ++w) {
        ClassifyByteRunWord(c, e, w, words, n);
        const u64 literal = c.literal;
        runs += Ones((c.runBytes & ~c.eqBefore));
        literals += Ones((literal & ~(literal << 1 | prevLit >> 63)));
        literalBytes += Ones((literal));
        lit[w] = literal;
        prevLit = literal;
    }
    // Runs of 66 bytes or more (65 equal neighbours) and literals of 65 bytes
    // or more take one byte more.
    const u32 longRuns = LongSpans(e, words);
    const u32 longLiterals = literalBytes >= 65 ? LongSpans(lit, words) : 0;
    return literalBytes + literals + longLiterals + 2 * runs + longRuns;
}

// Writing a line of 2 .. MASK_LINE_MAX bytes that is not one run: the run
// bytes found as for the measurement, then one code from each code start to
// the next. A run starts at a run byte that differs from the one before, a
// literal at a byte after a run byte (or at the line start) that is none.
// The short codes (runs of up to 65 bytes, literals of up to 15, whose 16
// bytes from the code start lie within the line) are built in a line buffer
// by one 16-byte store each, made the same way for both kinds; the buffer
// then goes to out.
constexpr u32 LINE_CODES_MAX = 2 * MASK_LINE_MAX;  // a code of L bytes takes at most L + 2 <= 2L (L >= 2), or 2 (L = 1)
constexpr u32 SHORT_LITERAL_MAX = 15;

// The line's masks of equal neighbours given in e (with room for one word
// more).
u32 WriteByteRunLineFromMasks(u8* out, const u8* line, u32 n, u64* e) {
    u64 runs[MASK_WORDS];
    u64 codeStarts[MASK_WORDS];
    const u32 words = (n + 63) / 64;
    e[words] = 0;
    ByteRunClasses c;
    u64 prevRuns = ~0ull;  // the line start counts as after a run
    for (u32 w = 0; w < words; ++w) {
        ClassifyByteRunWord(c, e, w, words, n);
        const u64 runAfter = c.runBytes << 1 | prevRuns >> 63;
        runs[w] = c.runBytes;
        codeStarts[w] = (c.runBytes & ~c.eqBefore) | (c.literal & runAfter);
        prevRuns = c.runBytes;
    }

    alignas(16) u8 codes[LINE_CODES_MAX + 16];
    u32 size = 0;
    u32 p = 0;  // the start of the pending code
    auto code = [&](u32 q) DRV_ALWAYS_INLINE {
        const u32 length = q - p;
        const bool run = runs[p / 64] >> (p % 64) & 1;
        if ((run ? length <= 65 : length <= SHORT_LITERAL_MAX) && p + 16 <= n) {
            StoreShortByteRunCode(codes + size, line + p, run, u16((0x81 - length) | u32(line[p]) << 8), u8(length - 1));
            size += run ? 2 : length + 1;
            p = q;
            return;
        }
        if (run) {
            size += PutRun<true>(codes + size, length, line[p]);
        } else {
            if (length <= 64) {
                codes[size++] = u8(length - 1);
            } else {
                PutBe16(codes + size, u16(0x8000 + (length - 1)));
                size += 2;
            }
            std::memcpy(codes + size, line + p, length);
            size += length;
        }
        p = q;
    };
    for (u32 w = 0; w < words; ++w)
        for (u64 m = codeStarts[w] & (w == 0 ? ~1ull : ~0ull); m; m &= m - 1) code(64 * w + unsigned(std::countr_zero(m)));
    code(n);
    std::memcpy(out, codes, size);
    return size;
}

u32 WriteByteRunLineByMasks(u8* out, const u8* line, u32 n) {
    u64 e[MASK_WORDS + 1];
    EqualNeighbours(e, line, n);
    return WriteByteRunLineFromMasks(out, line, n, e);
}

// A lower bound of the method 6 size of lines of up to MASK_LINE_MAX bytes,
// taken line by line until it reaches `enough`: a code of L bytes takes at
// least L bytes less the equal neighbours within it (a run 2 or 3 for L - 1
// of them), so a line takes at least its bytes less all its equal
// neighbours. A scan goes on from where it stopped, so a band is bounded
// once however often the bound is raised.
struct LeastByteRunsScan {
    u32 lines = 0;  // lines bounded so far
    u32 least = 0;  // their bound
};

// The masks found by `neighbours` (EqualNeighbours or a wider form).
template <typename NEIGHBOURS>
DRV_ALWAYS_INLINE inline void LeastByteRunsWith(LeastByteRunsScan& s, const u8* band, u32 lines, u32 bytesPerLine,
                                                u32 enough, NEIGHBOURS neighbours) {
    u64 e[MASK_WORDS + 1];
    const u32 words = (bytesPerLine + 63) / 64;
    for (; s.lines < lines && s.least < enough; ++s.lines) {
        neighbours(e, band + size_t(s.lines) * bytesPerLine, bytesPerLine);
        u32 equal = 0;
        for (u32 w = 0; w < words; ++w) equal += Ones(e[w]);
        s.least += bytesPerLine - equal;
    }
}

u32 MeasureByteRunLine(const u8* line, u32 n) {
    u64 e[MASK_WORDS + 1];
    EqualNeighbours(e, line, n);
    return MeasureByteRunMasks(e, n);
}

// The least a line of method 6 takes: a line of 2 .. 65 bytes 2, a wider
// one 3 (one long run, or at least a literal of 2).
constexpr u32 LeastByteRunLine(u16 bytesPerLine) { return bytesPerLine == 0 ? 0 : bytesPerLine <= 65 ? 2 : 3; }

// The lines measured by `measureLine` (MeasureByteRunLine or a wider form).
template <bool WRITE, typename MEASURE_LINE>
DRV_ALWAYS_INLINE inline u32 ByteRunsWith(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt,
                                          MEASURE_LINE measureLine) {
    const u32 leastPerLine = LeastByteRunLine(bytesPerLine);
    u32 size = 0;
    for (u32 l = 0; l < lines; ++l) {
        const u8* line = band + l * bytesPerLine;
        if (WRITE || bytesPerLine < 2 || bytesPerLine > MASK_LINE_MAX)
            size += EncodeByteRunLine<WRITE>(out + (WRITE ? size : 0), line, bytesPerLine);
        else
            size += measureLine(line, bytesPerLine);
        // Measuring only: once the size must reach stopAt, the caller needs no more.
        const u32 least = size + leastPerLine * (lines - 1 - l);
        if (least >= stopAt) return least;
    }
    while (size & 3) {
        if (WRITE) out[size] = 0;
        ++size;
    }
    return size;
}

template <bool WRITE>
u32 ByteRuns(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt = 0xFFFFFFFF) {
    return ByteRunsWith<WRITE>(out, band, lines, bytesPerLine, stopAt, [](const u8* line, u32 n) DRV_ALWAYS_INLINE {
        if (LineIsUniform(line, n)) return n <= 65 ? 2u : 3u;  // one run
        return MeasureByteRunLine(line, n);
    });
}

#ifdef DRV_CODECS_AVX2
// Method 6 written with each line's equal neighbours found by `neighbours`
// (a vector form of EqualNeighbours) and the line then written from them;
// stops as ByteRuns does once the size must reach stopAt.
u32 WriteByteRunsBy(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt, LineNeighbours neighbours) {
    const u32 leastPerLine = LeastByteRunLine(bytesPerLine);
    u32 size = 0;
    u64 e[MASK_WORDS + 1];
    for (u32 l = 0; l < lines; ++l) {
        const u8* line = band + l * bytesPerLine;
        if (bytesPerLine < 2 || bytesPerLine > MASK_LINE_MAX) {
            size += EncodeByteRunLine<true>(out + size, line, bytesPerLine);
        } else if (neighbours(e, line, bytesPerLine)) {
            size += PutRun<true>(out + size, bytesPerLine, line[0]);
        } else {
            size += WriteByteRunLineFromMasks(out + size, line, bytesPerLine, e);
        }
        const u32 least = size + leastPerLine * (lines - 1 - l);
        if (least >= stopAt) return least;
    }
    while (size & 3) out[size++] = 0;
    return size;
}
#endif

#ifdef DRV_CODECS_AVX512
// Method 6 on AVX-512: 64 neighbour pairs by one compare, the counts by the
// population-count instruction, literals copied 64 bytes at a time.

// EqualNeighbours of a line of 2 .. MASK_LINE_MAX bytes; true when every
// pair is equal (a line of one value).
DRV_AVX512_INLINE bool EqualNeighboursAvx512(u64* e, const u8* line, u32 n) {
    u32 i = 0;
    u64 all = ~0ull;
    for (; i + 65 <= n; i += 64) {
        e[i / 64] = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(line + i), _mm512_loadu_si512(line + i + 1));
        all &= e[i / 64];
    }
    if (i < n) {  // 1 .. 64 bytes left, one pair fewer
        const u32 left = n - i;
        const u64 bytes = left >= 64 ? ~0ull : _bzhi_u64(~0ull, left);
        const u64 pairs = _bzhi_u64(~0ull, left - 1);
        e[i / 64] = pairs & _mm512_cmpeq_epi8_mask(_mm512_maskz_loadu_epi8(bytes, line + i),
                                                   _mm512_maskz_loadu_epi8(pairs, line + i + 1));
        all &= e[i / 64] | ~pairs;
    }
    return all == ~0ull;
}

// The classes of ClassifyByteRunWord for a whole line of 2 .. MASK_LINE_MAX
// bytes, 8 words at a time in the 64-bit lanes of a vector (lane i is word
// w + i): each lane finds its neighbours' masks by loads and lane shifts, and
// only the carry of the addition passes from word to word, through the lanes
// by an addition of their carry masks. `group(w, runStarts, literalStarts,
// literal)` takes the words w .. w + 7 (zero past the line): the first bytes
// of runs, those of literals, and the literal bytes. e has room for one word
// more, which is set to 0.
template <typename GROUP>
DRV_AVX512_INLINE void ClassifyByteRunLineAvx512(u64* e, u32 n, GROUP group) {
    const u32 words = (n + 63) / 64;
    e[words] = 0;
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1), ones = _mm512_set1_epi64(-1);
    // Bytes of the line from each lane's word on: n - 64 (w + i).
    __m512i left = _mm512_sub_epi64(_mm512_set1_epi64(n), _mm512_set_epi64(448, 384, 320, 256, 192, 128, 64, 0));
    __m512i prevE = zero, prevT3 = zero, prevStrong = zero, prevLiteral = zero;
    u32 carry = 0;
    for (u32 w = 0; w < words; w += 8) {
        const u32 here = words - w < 8 ? words - w : 8;
        const __m512i eq = _mm512_maskz_loadu_epi64(__mmask8(_bzhi_u32(0xFF, here)), e + w);
        const __m512i next = _mm512_maskz_loadu_epi64(__mmask8(_bzhi_u32(0xFF, words - w - 1)), e + w + 1);
        const __m512i eqBefore = _mm512_or_si512(_mm512_slli_epi64(eq, 1),
                                                 _mm512_srli_epi64(_mm512_alignr_epi64(eq, prevE, 7), 63));
        const __m512i t3 = _mm512_and_si512(eq, _mm512_or_si512(_mm512_srli_epi64(eq, 1), _mm512_slli_epi64(next, 63)));
        const __m512i t3Before = _mm512_alignr_epi64(t3, prevT3, 7);
        __m512i strong = _mm512_or_si512(_mm512_or_si512(t3, _mm512_slli_epi64(t3, 1)),
                                         _mm512_or_si512(_mm512_slli_epi64(t3, 2), _mm512_srli_epi64(t3Before, 62)));
        strong = _mm512_or_si512(strong, _mm512_srli_epi64(t3Before, 63));
        if (w + 8 >= words - 1) {  // pairs that leave at most one byte after them: n - 3, n - 2
            // A shift by a count of 64 or more (a negative one too) gives 0.
            const __m512i at2 = _mm512_sllv_epi64(one, _mm512_sub_epi64(left, _mm512_set1_epi64(2)));
            const __m512i pairs = _mm512_or_si512(_mm512_sllv_epi64(one, _mm512_sub_epi64(left, _mm512_set1_epi64(3))), at2);
            const __m512i seconds = _mm512_or_si512(at2, _mm512_sllv_epi64(one, _mm512_sub_epi64(left, one)));
            strong = _mm512_or_si512(strong, _mm512_or_si512(_mm512_and_si512(eq, pairs), _mm512_and_si512(eqBefore, seconds)));
        }
        const __m512i weak = _mm512_andnot_si512(strong, _mm512_or_si512(eq, eqBefore));
        const __m512i after = _mm512_or_si512(_mm512_slli_epi64(strong, 1),
                                              _mm512_srli_epi64(_mm512_alignr_epi64(strong, prevStrong, 7), 63));
        const __m512i lineStart = _mm512_maskz_mov_epi64(__mmask8(w == 0), one);
        const __m512i sum1 = _mm512_add_epi64(weak, _mm512_and_si512(weak, _mm512_or_si512(after, lineStart)));
        // A lane carries into the next when its own addition overflows, or
        // when it is all ones and a carry comes in: the carries into the
        // lanes are those of adding the masks (a + b, with a ^ b the lanes
        // that pass a carry on and a & b those that make one).
        const u32 makes = _mm512_cmplt_epu64_mask(sum1, weak), passes = _mm512_cmpeq_epi64_mask(sum1, ones);
        const u32 sum = (makes | passes) + makes + carry;
        carry = sum >> 8;
        const __m512i total = _mm512_mask_add_epi64(sum1, __mmask8(sum ^ passes), sum1, one);
        const __m512i valid = _mm512_srlv_epi64(ones, _mm512_max_epi64(_mm512_sub_epi64(_mm512_set1_epi64(64), left), zero));
        const __m512i runBytes = _mm512_and_si512(valid, _mm512_or_si512(strong, _mm512_andnot_si512(total, weak)));
        const __m512i literal = _mm512_andnot_si512(runBytes, valid);
        const __m512i literalBefore = _mm512_or_si512(_mm512_slli_epi64(literal, 1),
                                                      _mm512_srli_epi64(_mm512_alignr_epi64(literal, prevLiteral, 7), 63));
        group(w, _mm512_andnot_si512(eqBefore, runBytes), _mm512_andnot_si512(literalBefore, literal), literal);
        prevE = eq;
        prevT3 = t3;
        prevStrong = strong;
        prevLiteral = literal;
        left = _mm512_sub_epi64(left, _mm512_set1_epi64(512));
    }
}

// MeasureByteRunMasks on AVX-512, from ClassifyByteRunLineAvx512.
DRV_AVX512_INLINE u32 MeasureByteRunMasksAvx512(u64* e, u32 n) {
    u64 lit[MASK_WORDS + 8];
    const u32 words = (n + 63) / 64;
    __m512i runs = _mm512_setzero_si512(), literals = runs, literalBytes = runs;
    ClassifyByteRunLineAvx512(e, n, [&](u32 w, __m512i runStarts, __m512i literalStarts, __m512i literal) DRV_AVX512 DRV_ALWAYS_INLINE {
        runs = _mm512_add_epi64(runs, _mm512_popcnt_epi64(runStarts));
        literals = _mm512_add_epi64(literals, _mm512_popcnt_epi64(literalStarts));
        literalBytes = _mm512_add_epi64(literalBytes, _mm512_popcnt_epi64(literal));
        _mm512_storeu_si512(lit + w, literal);
    });
    lit[words] = 0;
    const u32 bytes = u32(_mm512_reduce_add_epi64(literalBytes));
    // Runs of 66 bytes or more and literals of 65 or more take a byte more.
    const u32 longRuns = LongSpans(e, words);
    const u32 longLiterals = bytes >= 65 ? LongSpans(lit, words) : 0;
    return bytes + u32(_mm512_reduce_add_epi64(literals)) + longLiterals + 2 * u32(_mm512_reduce_add_epi64(runs)) + longRuns;
}

DRV_AVX512 u32 MeasureByteRunLineAvx512(const u8* line, u32 n) {
    u64 e[MASK_WORDS + 1];
    if (EqualNeighboursAvx512(e, line, n)) return n <= 65 ? 2 : 3;  // one run
    return MeasureByteRunMasksAvx512(e, n);
}

// Writing a line a word (64 bytes) at a time, without a step per code. Of a
// word's bytes, those that go out are kept: the literal bytes and each run's
// first; a code start (a kept byte) goes out after its header. So a word's
// output is its kept bytes, compressed together, with the headers of its
// code starts put in between by two expansions. A code's length is the
// distance to the next start, found for all starts of the word at once; only
// a word's last code may reach beyond it, and a long one (a literal of more
// than 64 bytes, a run of more than 65) is written on its own. Every store
// is of 64 bytes: at most that many past the line's codes (the slack).
constexpr u32 AVX512_LINE_SLACK = 64;
static_assert(AVX512_LINE_SLACK == sizeof(__m512i), "one store past the codes at most");

constexpr u64 EVEN_BITS = 0x5555555555555555ull;
constexpr u64 ODD_BITS = 0xAAAAAAAAAAAAAAAAull;

// The bytes `keep` of v, each of those in `starts` (a subset of keep) after
// the next of `headers` (taken in order from lane 0), at out: 64 bytes
// stored. The count, keep's and starts' bytes together, must be at most 64.
DRV_AVX512_INLINE u32 PutKeptBytesAvx512(u8* out, __m512i v, u64 keep, u64 starts, __m512i headers) {
    const u32 kept = u32(_mm_popcnt_u64(keep));
    // Two places for each byte of v, its header (when it starts a code) and
    // itself (when kept): the places in use, in order, are the bytes out;
    // `data` marks those that are kept bytes.
    u64 data;
    if (kept <= 32) {
        // Two places for each kept byte instead (the 64 bits hold 32), of
        // which the first is in use when the byte starts a code; marks past
        // the kept bytes only mark bytes past the codes.
        data = _pext_u64(ODD_BITS, _pdep_u64(_pext_u64(starts, keep), EVEN_BITS) | ODD_BITS);
    } else {
        // In each half of the places. All 64 out from the low half leaves
        // none from the high one (and the shift by 64 & 63 shifts nothing
        // there).
        const u64 usedLow = _pdep_u64(starts, EVEN_BITS) | _pdep_u64(keep, ODD_BITS);
        const u64 usedHigh = _pdep_u64(starts >> 32, EVEN_BITS) | _pdep_u64(keep >> 32, ODD_BITS);
        const u32 low = u32(_mm_popcnt_u64(usedLow));
        data = _pext_u64(ODD_BITS, usedLow) | _pext_u64(ODD_BITS, usedHigh) << (low & 63);
    }
    const __m512i bytes = _mm512_maskz_compress_epi8(keep, v);
    _mm512_storeu_si512(out, _mm512_mask_expand_epi8(_mm512_maskz_expand_epi8(~data, headers), data, bytes));
    return kept + u32(_mm_popcnt_u64(starts));
}

// PutKeptBytesAvx512 for any count: a word of more than 64 bytes out in its
// two halves (a byte gives at most 2, so a half at most 64).
DRV_AVX512_INLINE u32 PutWordAvx512(u8* out, __m512i v, u64 keep, u64 starts, __m512i headers) {
    if (_mm_popcnt_u64(keep) + _mm_popcnt_u64(starts) <= 64) return PutKeptBytesAvx512(out, v, keep, starts, headers);
    constexpr u64 LOW = 0xFFFFFFFFull;
    const u32 size = PutKeptBytesAvx512(out, v, keep & LOW, starts & LOW, headers);
    const __m512i rest = _mm512_maskz_compress_epi8(~_bzhi_u64(~0ull, u32(_mm_popcnt_u64(starts & LOW))), headers);
    return size + PutKeptBytesAvx512(out + size, v, keep & ~LOW, starts & ~LOW, rest);
}

// Lines are classified for writing 8 at a time, transposed: lane i of the
// vectors is line i of the batch, and each step takes the same word of all
// 8 lines. So every neighbour a step needs is in its own lane (the word
// before is the step before's, the word after the next step's) and the
// scan's carry stays in its lane, with nothing to pass between lanes; and a
// line of 10 words takes 10 lanes of work, not two groups of 8.
constexpr u32 BATCH_LINES = 8;

// A batch of up to BATCH_LINES lines of 2 .. MASK_LINE_MAX bytes as their
// writing needs them: which are one value, and for the others, word w of
// line i at [w][i], the code starts (a run's first byte, a literal's first),
// the literal bytes and the first code start after the word (n for none)
// counted from the word's first byte; and which words are plain: they start
// a code, their last code is short and all their codes come to at most 64
// bytes (one store, PutKeptBytesAvx512).
struct ByteRunBatchClasses {
    u32 oneValue;  // bit i: line i of the batch is one value
    u64 starts[MASK_WORDS][BATCH_LINES];
    u64 literal[MASK_WORDS][BATCH_LINES];
    u64 next[MASK_WORDS][BATCH_LINES];
    u8 plain[MASK_WORDS];  // bit i: word w of line i is plain
};

// EqualNeighboursAvx512 of `count` (1 .. BATCH_LINES) lines of n bytes from
// lines, word w of line i at e[w][i] (lanes from count on left as they
// are); bit i of the result: line i is one value.
DRV_AVX512_INLINE u32 EqualNeighboursBatchAvx512(u64 (*e)[BATCH_LINES], const u8* lines, u32 count, u32 n) {
    const u32 full = (n - 1) / 64;  // words with all 64 pairs
    const u32 left = n - 64 * full;  // 1 .. 64 bytes after them, one pair fewer
    const u64 bytes = left >= 64 ? ~0ull : _bzhi_u64(~0ull, left);
    const u64 pairs = _bzhi_u64(~0ull, left - 1);
    u32 oneValue = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* line = lines + size_t(i) * n;
        __mmask64 all = ~0ull;
        for (u32 w = 0; w < full; ++w) {
            const __mmask64 eq = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(line + 64 * w), _mm512_loadu_si512(line + 64 * w + 1));
            e[w][i] = eq;
            all = _kand_mask64(all, eq);
        }
        const __mmask64 eq = _mm512_mask_cmpeq_epi8_mask(pairs, _mm512_maskz_loadu_epi8(bytes, line + 64 * full),
                                                         _mm512_maskz_loadu_epi8(pairs, line + 64 * full + 1));
        e[full][i] = eq;
        all = _kand_mask64(all, _kor_mask64(eq, __mmask64(~pairs)));
        oneValue |= u32(_kortestc_mask64_u8(all, all)) << i;
    }
    return oneValue;
}

// The classes of ClassifyByteRunWord for a batch of `count` (1 ..
// BATCH_LINES) lines of 2 .. MASK_LINE_MAX bytes from lines, into c.
DRV_AVX512_INLINE void ClassifyByteRunBatchAvx512(ByteRunBatchClasses& c, const u8* lines, u32 count, u32 n) {
    u64 e[MASK_WORDS][BATCH_LINES];
    c.oneValue = EqualNeighboursBatchAvx512(e, lines, count, n);
    if (c.oneValue == _bzhi_u32(0xFF, count)) return;
    const __mmask8 lanes = __mmask8(_bzhi_u32(0xFF, count));
    const u32 words = (n + 63) / 64;
    const __m512i zero = _mm512_setzero_si512();
    // The word before the first: nothing equal, no triple, no literal, and
    // a strong block ending just before it, which makes the line start count
    // as after a run.
    __m512i prevE = zero, prevT3 = zero, prevLiteral = zero, prevStrong = _mm512_set1_epi64(s64(1ull << 63));
    __m512i carry = zero;
    __m512i eq = _mm512_maskz_loadu_epi64(lanes, e[0]);
    for (u32 w = 0; w < words; ++w) {
        const __m512i next = w + 1 < words ? _mm512_maskz_loadu_epi64(lanes, e[w + 1]) : zero;
        const __m512i eqBefore = _mm512_shldi_epi64(eq, prevE, 1);  // byte equals the one before
        const __m512i t3 = _mm512_and_si512(eq, _mm512_shrdi_epi64(eq, next, 1));  // three equal bytes start here
        // Strong blocks: covered by a triple, or a pair starting at n - 3 or n - 2.
        __m512i strong = _mm512_or_si512(t3, _mm512_or_si512(_mm512_shldi_epi64(t3, prevT3, 1), _mm512_shldi_epi64(t3, prevT3, 2)));
        if (w + 2 >= words)  // the last 3 positions lie in the last two words
            strong = _mm512_or_si512(strong, _mm512_or_si512(
                _mm512_and_si512(eq, _mm512_set1_epi64(s64(PositionRange(w, s32(n) - 3, s32(n) - 2)))),
                _mm512_and_si512(eqBefore, _mm512_set1_epi64(s64(PositionRange(w, s32(n) - 2, s32(n) - 1))))));
        const __m512i weak = _mm512_andnot_si512(strong, _mm512_or_si512(eq, eqBefore));
        // Weak pairs right after a strong block are runs, and so is every
        // weak pair that follows them without a gap (ClassifyByteRunWord).
        const __m512i starts = _mm512_and_si512(weak, _mm512_shldi_epi64(strong, prevStrong, 1));
        const __m512i sum1 = _mm512_add_epi64(weak, starts);
        const __m512i sum = _mm512_add_epi64(sum1, carry);
        // The carries out: of weak + starts (starts is within weak), then of
        // adding the 0 or 1 carried in.
        carry = _mm512_srli_epi64(_mm512_or_si512(_mm512_or_si512(starts, _mm512_andnot_si512(sum1, weak)),
                                                  _mm512_andnot_si512(sum, sum1)), 63);
        const u64 inLine = w + 1 < words || n % 64 == 0 ? ~0ull : ~0ull >> (64 - n % 64);
        const __m512i valid = _mm512_set1_epi64(s64(inLine));
        const __m512i runBytes = _mm512_and_si512(valid, _mm512_or_si512(strong, _mm512_andnot_si512(sum, weak)));
        const __m512i literal = _mm512_andnot_si512(runBytes, valid);
        const __m512i literalBefore = _mm512_shldi_epi64(literal, prevLiteral, 1);
        _mm512_storeu_si512(c.starts[w], _mm512_or_si512(_mm512_andnot_si512(eqBefore, runBytes),
                                                         _mm512_andnot_si512(literalBefore, literal)));
        _mm512_storeu_si512(c.literal[w], literal);
        prevE = eq;
        prevT3 = t3;
        prevStrong = strong;
        prevLiteral = literal;
        eq = next;
    }
    // The first code start after each word, from the last word back: the
    // next word's first (its lowest start bit, found as the count of the
    // bits below it), or the one after that word when it has none.
    //
    // With it the word's last code is short when a start lies at most 64
    // bytes before the next start, or 65 bytes before it and is the last
    // and a run's (a literal of 65 takes a longer header).
    const __m512i one = _mm512_set1_epi64(1);
    __m512i after = _mm512_set1_epi64(n);
    for (u32 w = words; w-- > 0;) {
        const __m512i next = _mm512_sub_epi64(after, _mm512_set1_epi64(64 * w));
        _mm512_storeu_si512(c.next[w], next);
        const __m512i starts = _mm512_loadu_si512(c.starts[w]);
        const __m512i literal = _mm512_loadu_si512(c.literal[w]);
        // Starts from `within` on lie at most 64 bytes before the next (all
        // of the last word's when the line ends within 64 bytes of it).
        const __m512i within = _mm512_max_epi64(_mm512_sub_epi64(next, _mm512_set1_epi64(64)), zero);
        const __m512i at65 = _mm512_sub_epi64(within, one);  // all ones for none
        const __mmask8 lastShort =
            _mm512_test_epi64_mask(_mm512_srlv_epi64(starts, within), _mm512_srlv_epi64(starts, within)) |
            _mm512_mask_testn_epi64_mask(_mm512_cmpeq_epi64_mask(_mm512_srlv_epi64(starts, at65), one),
                                         _mm512_srlv_epi64(literal, at65), one);
        const __m512i bytes = _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_or_si512(starts, literal)), _mm512_popcnt_epi64(starts));
        c.plain[w] = u8(lastShort & _mm512_cmple_epu64_mask(bytes, _mm512_set1_epi64(64)));
        const __m512i below = _mm512_popcnt_epi64(_mm512_andnot_si512(starts, _mm512_sub_epi64(starts, one)));
        after = _mm512_mask_add_epi64(after, _mm512_test_epi64_mask(starts, starts), below, _mm512_set1_epi64(64 * w));
    }
}

// The headers of a word's codes, in order from lane 0, from its code starts
// s, its literal bytes and the first start after its last code (`next`,
// from the word's first byte): each code's length is from its start to the
// next one. The last code's end may lie beyond the word; taken modulo 256
// here, its header is still exact whenever the code is short.
DRV_AVX512_INLINE __m512i CodeHeadersAvx512(u64 s, u64 lit, u32 next) {
    const __m512i lanes = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                          44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                          25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                          5, 4, 3, 2, 1, 0);
    // The starts, and after them the next one (a word holds at most 43
    // starts: two adjacent bytes both start a code only when the first is a
    // literal of 1, which a run follows); each lane's length is the lane
    // after it less itself.
    const __m512i at = _mm512_mask_compress_epi8(_mm512_set1_epi8(char(next)), s, lanes);
    const __m512i length = _mm512_sub_epi8(_mm512_alignr_epi8(_mm512_alignr_epi32(_mm512_setzero_si512(), at, 4), at, 1), at);
    return _mm512_mask_blend_epi8(_pext_u64(lit, s), _mm512_sub_epi8(_mm512_set1_epi8(char(0x81)), length),
                                  _mm512_sub_epi8(length, _mm512_set1_epi8(1)));
}

// The codes of a line of 2 .. MASK_LINE_MAX bytes that is not one value,
// from its classes (line i of the batch c): every run is a block of equal
// bytes, every literal a stretch of literal bytes, and no code is split.
// Returns the size; stores up to AVX512_LINE_SLACK bytes past the codes.
DRV_AVX512_INLINE u32 PutByteRunLineAvx512(u8* out, const u8* line, u32 n, const ByteRunBatchClasses& c, u32 i) {
    const u32 words = (n + 63) / 64;
    u32 size = 0;
    for (u32 w = 0; w < words; ++w) {
        const u32 left = n - 64 * w;
        const __m512i v = left >= 64 ? _mm512_loadu_si512(line + 64 * w)
                                     : _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, left), line + 64 * w);
        const u64 s = c.starts[w][i];
        const u64 lit = c.literal[w][i];
        const u64 keep = lit | s;
        if (c.plain[w] >> i & 1) {  // the common case: one store
            size += PutKeptBytesAvx512(out + size, v, keep, s, CodeHeadersAvx512(s, lit, u32(c.next[w][i])));
            continue;
        }
        if (!s) {  // within one code: a literal's bytes (all kept) or a run's (none)
            _mm512_storeu_si512(out + size, v);
            size += u32(_mm_popcnt_u64(keep));
            continue;
        }
        const u32 last = 63 - u32(std::countl_zero(s));
        const u32 next = u32(c.next[w][i]);
        const u32 lastLength = next - last;
        const bool lastLiteral = lit >> last & 1;
        const __m512i headers = CodeHeadersAvx512(s, lit, next);
        if (lastLength <= 65u - lastLiteral) {
            size += PutWordAvx512(out + size, v, keep, s, headers);
            continue;
        }
        // The last code is long: the codes before it, then its two-byte
        // header and what of it lies in this word.
        const u64 before = _bzhi_u64(~0ull, last);
        size += PutWordAvx512(out + size, v, keep & before, s & before, headers);
        if (lastLiteral) {
            PutBe16(out + size, u16(0x8000 + (lastLength - 1)));
            _mm512_storeu_si512(out + size + 2, _mm512_maskz_compress_epi8(keep & ~before, v));
            size += 2 + u32(_mm_popcnt_u64(keep & ~before));
        } else {
            size += PutRun<true>(out + size, lastLength, line[64 * w + last]);
        }
    }
    return size;
}

// Method 6 written on AVX-512; stops as ByteRuns does once the size must
// reach stopAt. The lines are classified a batch at a time, then written.
// out is a payload area of PayloadAreaSize(lines, bytesPerLine) bytes: a
// line is written straight into it while that leaves room for the line's
// most (LINE_CODES_MAX) and the slack, and otherwise into a line buffer and
// copied.
DRV_AVX512 u32 WriteByteRunsAvx512(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt) {
    if (bytesPerLine < 2 || bytesPerLine > MASK_LINE_MAX) return ByteRuns<true>(out, band, lines, bytesPerLine, stopAt);
    const u32 n = bytesPerLine;
    const u32 leastPerLine = LeastByteRunLine(bytesPerLine);
    const u32 area = PayloadAreaSize(lines, bytesPerLine);
    ByteRunBatchClasses classes;
    alignas(64) u8 spill[LINE_CODES_MAX + AVX512_LINE_SLACK];
    u32 size = 0;
    for (u32 first = 0; first < lines; first += BATCH_LINES) {
        const u32 count = lines - first < BATCH_LINES ? lines - first : BATCH_LINES;
        const u8* batch = band + size_t(first) * n;
        ClassifyByteRunBatchAvx512(classes, batch, count, n);
        for (u32 i = 0; i < count; ++i) {
            const u8* line = batch + size_t(i) * n;
            if (classes.oneValue >> i & 1) {
                size += PutRun<true>(out + size, n, line[0]);
            } else if (size + 2 * n + AVX512_LINE_SLACK <= area) {
                size += PutByteRunLineAvx512(out + size, line, n, classes, i);
            } else {
                const u32 codes = PutByteRunLineAvx512(spill, line, n, classes, i);
                std::memcpy(out + size, spill, codes);
                size += codes;
            }
            const u32 least = size + leastPerLine * (lines - 1 - (first + i));
            if (least >= stopAt) return least;
        }
    }
    while (size & 3) out[size++] = 0;
    return size;
}

DRV_AVX512 u32 MeasureByteRunsAvx512(const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt) {
    return ByteRunsWith<false>(nullptr, band, lines, bytesPerLine, stopAt,
                               [](const u8* line, u32 n) DRV_ALWAYS_INLINE { return MeasureByteRunLineAvx512(line, n); });
}
#endif


// ByteRuns writing, on the processor's widest vectors.
u32 WriteByteRuns(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt = 0xFFFFFFFF) {
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512)
        return WriteByteRunsAvx512(out, band, lines, bytesPerLine, stopAt);
#endif
#ifdef DRV_CODECS_AVX2
    if (PlatformCpuFeatures() & CPU_AVX2)
        return WriteByteRunsBy(out, band, lines, bytesPerLine, stopAt, EqualNeighboursAvx2);
#endif
    return ByteRuns<true>(out, band, lines, bytesPerLine, stopAt);
}

#ifdef DRV_CODECS_AVX512
DRV_AVX512 void LeastByteRunsAvx512(LeastByteRunsScan& s, const u8* band, u32 lines, u32 bytesPerLine, u32 enough) {
    // A line's bound is its bytes less its equal neighbours: 1 and its
    // unequal neighbour pairs (for a line of at least one byte).
    for (; s.lines < lines && s.least < enough; ++s.lines) {
        const u8* line = band + size_t(s.lines) * bytesPerLine;
        u32 unequal = 0, i = 0;
        for (; i + 65 <= bytesPerLine; i += 64)
            unequal += u32(_mm_popcnt_u64(
                _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(line + i), _mm512_loadu_si512(line + i + 1))));
        if (i + 1 < bytesPerLine) {  // 2 .. 64 bytes left, one pair fewer
            const u32 left = bytesPerLine - i;
            const u64 pairs = _bzhi_u64(~0ull, left - 1);
            unequal += u32(_mm_popcnt_u64(_mm512_mask_cmpneq_epi8_mask(pairs, _mm512_maskz_loadu_epi8(pairs, line + i),
                                                                       _mm512_maskz_loadu_epi8(pairs, line + i + 1))));
        }
        s.least += 1 + unequal;
    }
}
#endif

// LeastByteRuns on the processor's widest vectors: the scan s taken on over
// the first `lines` lines until its bound reaches `enough`; the bound.
u32 LeastByteRuns(LeastByteRunsScan& s, const u8* band, u32 lines, u32 bytesPerLine, u32 enough) {
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512) {
        LeastByteRunsAvx512(s, band, lines, bytesPerLine, enough);
        return s.least;
    }
#endif
#ifdef DRV_CODECS_AVX2
    if (PlatformCpuFeatures() & CPU_AVX2) {
        LeastByteRunsWith(s, band, lines, bytesPerLine, enough, EqualNeighboursAvx2);
        return s.least;
    }
#endif
    LeastByteRunsWith(s, band, lines, bytesPerLine, enough,
                      [](u64* e, const u8* line, u32 n) DRV_ALWAYS_INLINE { EqualNeighbours(e, line, n); });
    return s.least;
}

// ByteRuns measuring, on the processor's widest vectors.
u32 MeasureByteRuns(const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt = 0xFFFFFFFF) {
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512) return MeasureByteRunsAvx512(band, lines, bytesPerLine, stopAt);
#endif
#ifdef DRV_CODECS_AVX2
    if (PlatformCpuFeatures() & CPU_AVX2) return MeasureByteRunsBy(band, lines, bytesPerLine, stopAt, EqualNeighboursAvx2);
#endif
    return ByteRuns<false>(nullptr, band, lines, bytesPerLine, stopAt);
}

// ---- Method 4: run vectors ---------------------------------------------------

// The most a 64-pixel chunk can add: 32 words of 6 bytes, and the 8-byte
// store of the last one.
constexpr s32 CHUNK_BYTES = 32 * 6 + 8;

// Entry: bytesPerLine <= 2047, so run lengths fit 14 bits and start
// differences 16 bits. Rejects as soon as a rejection has become certain (the
// words reach raw size - 4, or the bound of the coming every-fifth-line
// check), so the writing pass never writes more than raw size - 4 bytes.
template <bool WRITE>
u32 RunVectors(u8* out, const u8* band, u16 lines, u16 bytesPerLine) {
    if (bytesPerLine > RUN_VECTORS_MAX_BYTES_PER_LINE) return RUN_VECTORS_REJECTED;
    const s32 raw = s32(lines) * bytesPerLine;
    const s32 limit = raw - 4;
    const u32 width = u32(bytesPerLine) * 8;
    const u32 chunks = (bytesPerLine + 7) / 8;  // the last one maybe partial
    s32 bytes = 0;  // code-word bytes so far
    s32 refLine = 0;
    s32 refStart = 0;

    for (s32 line = 0; line < lines; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        const s32 lineLimit = RunVectorLineLimit(line, lines, bytesPerLine, limit);
        s32 count = line - refLine;  // for the line's first word; 0 after it
        s32 runStart = 0;

        // The word for the run [start, end); false when it rejects the band.
        // Checked: near the bound, where each word is tested and written
        // byte by byte; elsewhere one 8-byte store.
        auto word = [&](auto checked, s32 start, s32 end) DRV_ALWAYS_INLINE {
            const s32 length = end - start;
            const s32 delta = s16(start - refStart);
            // Most words of text are short ones on the same line.
            if (!decltype(checked)::value && ((count == 0) & (u32(length) <= 63) & (u32(delta + 128) <= 255))) {
                if constexpr (WRITE) {
                    const u16 v = u16(length << 8 | (delta & 0xFF));
                    PutBe16(out + bytes, v);
                }
                bytes += 2;
                refStart = start;
                return true;
            }
            // The form, without branches (text mixes words of every form):
            // each bound is tested by the sign of a difference. Long implies
            // medium.
            const s32 mid = delta + 128, far = delta + 8192;
            const u32 isMedium = u32((1 - count) | (63 - length) | mid | (255 - mid)) >> 31;
            const u32 isLong = u32((3 - count) | (4095 - length) | far | (16383 - far)) >> 31;
            const s32 size = s32(2 + 2 * isMedium + 2 * isLong);
            if constexpr (decltype(checked)::value) {
                if (bytes + size >= lineLimit) return false;
            }
            if constexpr (WRITE) {
                const u64 shortWord = u64(u32(count << 6) + u32(length)) << 56 | u64(u8(delta)) << 48;
                const u64 mediumWord = u64(0x8000u + (u32(delta) & 0x3FFFu)) << 48 |
                                       u64(0x8000u + (u32(count) << 12) + u32(length)) << 32;
                const u32 distance = u32(delta) + u32(count) * width;
                const u64 longWord = u64(0xC0000000u + (distance & 0x3FFFFFFFu)) << 32 |
                                     u64(0xC000u + u32(length)) << 16;
                u64 v = shortWord ^ ((shortWord ^ mediumWord) & (0 - u64(isMedium)));
                v ^= (v ^ longWord) & (0 - u64(isLong));
                if constexpr (decltype(checked)::value) {
                    for (s32 k = 0; k < size; ++k) out[bytes + k] = u8(v >> (56 - 8 * k));
                } else {
                    StoreBe64(out + bytes, v);
                }
            }
            bytes += size;
            refLine = line;
            refStart = start;
            count = 0;
            return true;
        };

        // The runs that end or begin in the 64 pixels from x, with bit j
        // pixel x + j (so that the edges come lowest bit first, by a count of
        // trailing zeros): edges pair up as start and end, a lone start runs
        // on.
        auto chunk = [&](auto checked, u64 e, bool pending, s32 x) DRV_ALWAYS_INLINE {
            if (pending) {  // the first edge ends the pending run
                const s32 k = std::countr_zero(e);
                e &= e - 1;
                if (!word(checked, runStart, x + k)) return false;
            }
            while (e) {
                const s32 k1 = std::countr_zero(e);
                e &= e - 1;
                if (!e) {
                    runStart = x + k1;
                    break;
                }
                const s32 k2 = std::countr_zero(e);
                e &= e - 1;
                if (!word(checked, x + k1, x + k2)) return false;
            }
            return true;
        };

        u64 inRun = 0;  // 1 when the pixel before the chunk is set
        auto step = [&](u64 w, u32 c) DRV_ALWAYS_INLINE {
            const u64 e = w ^ (w << 1 | inRun);
            const bool pending = inRun != 0;
            inRun = w >> 63;
            if (!e) return true;  // solid within a run
            return bytes + CHUNK_BYTES < lineLimit ? chunk(std::false_type{}, e, pending, s32(64 * c))
                                                   : chunk(std::true_type{}, e, pending, s32(64 * c));
        };
        const u32 whole = bytesPerLine / 8;
        for (u32 c = 0; c < whole;) {
            // Blank stretches (the most of a text line) 32 bytes at a time.
            if (inRun == 0 && c + 4 <= whole) {
                u64 q[4];
                std::memcpy(q, p + 8 * c, 32);
                if ((q[0] | q[1] | q[2] | q[3]) == 0) {
                    c += 4;
                    continue;
                }
            }
            u64 raw8;
            std::memcpy(&raw8, p + 8 * c, 8);
            if ((raw8 | inRun) != 0 && !step(PixelOrder64(p + 8 * c), c)) return RUN_VECTORS_REJECTED;
            ++c;
        }
        if (whole < chunks) {  // the partial last chunk, clear after the line end
            u64 w = 0;
            if (bytesPerLine >= 8) {
                w = PixelOrder64(p + bytesPerLine - 8) >> (64 - 8 * (bytesPerLine & 7));
            } else {
                for (u32 k = 0; k < bytesPerLine; ++k) w |= u64(p[k]) << (8 * k);
                w = ReverseBitsInBytes(w);
            }
            if (!step(w, whole)) return RUN_VECTORS_REJECTED;
        }
        // A run to the line end ends there.
        if (inRun && !word(std::true_type{}, runStart, s32(width))) return RUN_VECTORS_REJECTED;

        if (line % 5 == 4 && bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
    }
    return EndRunVectors<WRITE>(out, bytes, raw);
}

// ---- Method 16: block dictionary -----------------------------------------------
constexpr u32 DICTIONARY_SLOTS = 253;
constexpr u8 GROUP_NEW = 0xFE;
constexpr u8 GROUP_END = 0xFF;
static_assert(DICTIONARY_SLOTS - 1 < 0xFD, "slot bytes stay below the reserved 0xFD");

// The dictionary as an index over the groups taken into it.
//
// A group is only taken in when no slot holds it, so the slots hold distinct
// groups, apart from the initial zeros of slots `taken` .. 252 during the
// first round (zero is never taken in then, since those slots hold it). The
// first slot holding a group is therefore the one slot holding it, or
// `taken` for zero in the first round; and that is also whatever the
// recent-list search of the format would find first, since a recent entry
// names a slot holding the group too. The recent list is not kept.
//
// The groups go into the slots in rounds: round r fills slots 0 .. 252 in
// turn, each group staying until the next round takes its slot. So the index
// keeps every group with a stamp, round * 253 + slot (the new groups counted
// on from 2 * 253), and never drops one: with `mark` the stamp that the next
// new group gets, a group is still in its slot exactly when its stamp is at
// least mark - 253 (a group of this round, or of the last one in a slot not
// yet taken again), whatever the index still says; and its slot is the stamp
// modulo 253. Rounds count from 2, so that a zero stamp is a group long
// gone; the first round is round 2.
//
// A new group goes into way 0 of its bucket; the bucket's last way leaves,
// and when its group is still live it goes to the stash (group in the upper
// half, stamp in the lower), which a miss searches while it may hold a live
// group. Every store of the index goes to an address known from the group
// alone, ahead of the lookups that follow.
constexpr u32 STAMP_ROUND = DICTIONARY_SLOTS;
constexpr u32 FIRST_MARK = 2 * STAMP_ROUND;

// The slot of a group of this stamp.
inline u8 StampSlot(u32 stamp) { return u8(stamp % STAMP_ROUND); }

// Whether a group of this stamp is in its slot, with `mark` the next new group's.
inline bool StampLive(u32 stamp, u32 mark) { return stamp + STAMP_ROUND >= mark; }

// Below this mark a miss may find its group in the stash, or be a zero of
// the first round.
inline u32 RareBelow(u32 stashLiveBelow) { return std::max(stashLiveBelow, FIRST_MARK + STAMP_ROUND); }

struct BlockDictionary {
    GroupWays bucket[DICTIONARY_BUCKETS];
    u64 stash[DICTIONARY_SLOTS];
    u32 stashed;          // entries in the stash, live or gone
    u32 stashLiveBelow;   // from this mark on every stashed group is gone
    u32 mark;             // the next new group's stamp: below 2^31, a band has fewer than 2^30 groups

    void Reset() {
        std::memset(bucket, 0, sizeof bucket);
        stashed = 0;
        stashLiveBelow = 0;
        mark = FIRST_MARK;
    }
    // The stamp of g's group in the stash if live there, else 0.
    u32 StashedStamp(u32 g, u32 mark) const {
        for (u32 i = 0; i < stashed; ++i)
            if (u32(stash[i] >> 32) == g && StampLive(u32(stash[i]), mark)) return u32(stash[i]);
        return 0;
    }
    // A live group leaving its bucket, into the stash; `mark` counts the new
    // group in already.
    void Stash(u32 g, u32 stamp, u32 mark) {
        u32 kept = 0;  // the stash without its gone groups
        for (u32 i = 0; i < stashed; ++i)
            if (StampLive(u32(stash[i]), mark)) stash[kept++] = stash[i];
        stash[kept] = u64(g) << 32 | stamp;  // at most 252 live ones besides the new group
        stashed = kept + 1;
        stashLiveBelow = std::max(stashLiveBelow, stamp + STAMP_ROUND + 1);
    }
};

// Codes for n groups of 4 bytes from `groups`, at out; the end of the codes.
// `push` takes a new group into way 0 of its bucket.
template <typename PUSH>
DRV_ALWAYS_INLINE inline u8* EncodeGroupsWith(BlockDictionary& d, u8* out, const u8* groups, u32 n, PUSH push) {
    // In registers: the stores to out may alias d.
    u32 mark = d.mark, stashLiveBelow = d.stashLiveBelow;
    u32 rareBelow = RareBelow(stashLiveBelow);
    StampFloor floor = MakeStampFloor(mark - STAMP_ROUND - 1);
    for (const u8* const end = groups + 4 * size_t(n); groups != end; groups += 4) {
        const u32 g = LoadMemoryOrder32(groups);
        GroupWays& w = *reinterpret_cast<GroupWays*>(reinterpret_cast<u8*>(d.bucket) + DictionaryBucketOffset(g));
        if (const u32 m = LiveGroupMask(w, g, floor)) [[unlikely]] {
            *out++ = StampSlot(w.stamp[std::countr_zero(m)]);
            continue;
        }
        // The stash and the first round's zeros, one test for both.
        if (mark < rareBelow) [[unlikely]] {
            if (mark < stashLiveBelow) {
                if (const u32 stamp = d.StashedStamp(g, mark)) {
                    *out++ = StampSlot(stamp);
                    continue;
                }
            }
            if (g == 0 && mark < FIRST_MARK + STAMP_ROUND) {  // in slot `taken` (the mark's) and the slots after it
                *out++ = StampSlot(mark);
                continue;
            }
        }
        std::memcpy(out + 1, groups, 4);  // the group's bytes as they stand
        out[0] = GROUP_NEW;
        out += 5;
        // The bucket's last way leaves: to the stash if still live.
        if (const u32 lastStamp = w.stamp[DICTIONARY_WAYS - 1]; StampLive(lastStamp, mark + 1)) [[unlikely]] {
            d.Stash(w.group[DICTIONARY_WAYS - 1], lastStamp, mark + 1);
            stashLiveBelow = d.stashLiveBelow;
            rareBelow = RareBelow(stashLiveBelow);
        }
        push(w, g, mark);
        mark += 1;
        floor = NextStampFloor(floor);
    }
    d.mark = mark;
    return out;
}

u8* EncodeGroups(BlockDictionary& d, u8* out, const u8* groups, u32 n) {
    return EncodeGroupsWith(d, out, groups, n, [](GroupWays& w, u32 g, u32 stamp) DRV_ALWAYS_INLINE { PushGroup(w, g, stamp); });
}

#ifdef DRV_CODECS_AVX512
// EncodeGroups on AVX-512: a new group's push in one register, the groups in
// lanes 0 .. 3 and the stamps in lanes 4 .. 7, each way one lane on.
struct PushGroupAvx512 {
    DRV_AVX512 void operator()(GroupWays& w, u32 g, u32 stamp) const {
        __m256i* p = reinterpret_cast<__m256i*>(&w);
        __m256i ways = _mm256_permutexvar_epi32(_mm256_setr_epi32(0, 0, 1, 2, 4, 4, 5, 6), _mm256_load_si256(p));
        ways = _mm256_mask_set1_epi32(ways, 0x01, int(g));
        _mm256_store_si256(p, _mm256_mask_set1_epi32(ways, 0x10, int(stamp)));
    }
};

DRV_AVX512 u8* EncodeGroupsAvx512(BlockDictionary& d, u8* out, const u8* groups, u32 n) {
    return EncodeGroupsWith(d, out, groups, n, PushGroupAvx512{});
}

// TransposeBlock16 on AVX-512: the 16 rows in four registers, row 4L + j in
// lane L of register j, so that two rounds of interleaving give every lane
// 4 columns of its 4 rows; one dword permute then gathers each column's 16
// bytes into one lane.
DRV_AVX512 void TransposeBlock16Avx512(u8* out, u32 outStride, const u8* in, u32 inStride) {
    __m512i z[4];
    for (u32 j = 0; j < 4; ++j) {
        const u8* row = in + size_t(j) * inStride;
        __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * size_t(inStride))), 1);
        v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * size_t(inStride))), 2);
        z[j] = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 12 * size_t(inStride))), 3);
    }
    const __m512i a0 = _mm512_unpacklo_epi8(z[0], z[1]), a1 = _mm512_unpackhi_epi8(z[0], z[1]);
    const __m512i a2 = _mm512_unpacklo_epi8(z[2], z[3]), a3 = _mm512_unpackhi_epi8(z[2], z[3]);
    // b[m], lane L, dword p: column 4m + p of rows 4L .. 4L + 3.
    const __m512i b[4] = {_mm512_unpacklo_epi16(a0, a2), _mm512_unpackhi_epi16(a0, a2), _mm512_unpacklo_epi16(a1, a3),
                          _mm512_unpackhi_epi16(a1, a3)};
    const __m512i columns = _mm512_set_epi32(15, 11, 7, 3, 14, 10, 6, 2, 13, 9, 5, 1, 12, 8, 4, 0);
    for (u32 m = 0; m < 4; ++m) {
        const __m512i o = _mm512_permutexvar_epi32(columns, b[m]);
        u8* column = out + size_t(4 * m) * outStride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column), _mm512_castsi512_si128(o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + outStride), _mm512_extracti32x4_epi32(o, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 2 * size_t(outStride)), _mm512_extracti32x4_epi32(o, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 3 * size_t(outStride)), _mm512_extracti32x4_epi32(o, 3));
    }
}
#endif

// Bytes [from, from + n) of the column-transposed band (byte (l, c) at
// c * lines + l), zero past its end.
void GatherTransposed(u8* out, const u8* band, u32 lines, u32 bytesPerLine, u32 from, u32 n) {
    u32 c = from / lines, l = from % lines;
    for (u32 i = 0; i < n; ++i) {
        out[i] = c < bytesPerLine ? band[size_t(l) * bytesPerLine + c] : 0;
        if (++l == lines) l = 0, ++c;
    }
}

// The band is transposed a strip of 16 columns at a time into a buffer in
// the first level cache and encoded from there: 16 x 16 blocks when the
// lines come in sixteens (every band shape the pages give), the columns
// left over and every other shape byte by byte.
constexpr u32 STRIP_COLUMNS = 16;
constexpr u32 STRIP_LINES_MAX = 256;
constexpr u32 STRIP_BYTES = STRIP_COLUMNS * STRIP_LINES_MAX;
static_assert(STRIP_BYTES % 4 == 0);

}  // namespace

// ---- Choice of method ------------------------------------------------------------
u8 ChooseBandMethod(u32 h, u32 v, u32 rawSize, u16 lines, bool hasMarks) {
    const u32 t = u32(u64(rawSize) * 70 / 100);
    if (h < v) {
        if (h >= t) return BAND_BLOCK_DICTIONARY;
        if (h < 3u * lines) return hasMarks ? BAND_BYTE_RUNS : BAND_NOT_SENT;
        return BAND_BYTE_RUNS;
    }
    if (v <= 6) return hasMarks ? BAND_RUN_VECTORS : BAND_NOT_SENT;
    if (v < t) return BAND_RUN_VECTORS;
    return BAND_BLOCK_DICTIONARY;
}

u32 EncodeByteRuns(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure) {
    return measure ? MeasureByteRuns(band, lines, bytesPerLine) : WriteByteRuns(payloadArea, band, lines, bytesPerLine);
}

namespace {
// Method 4 written, on the processor's widest vectors; least6 a lower bound
// of method 6 taken on the way where the level gives one, else 0.
u32 WriteRunVectors(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, u32& least6) {
    least6 = 0;
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512) return RunVectorsAvx512(payloadArea, band, lines, bytesPerLine, true, least6);
#endif
    return EncodeRunVectors(payloadArea, band, lines, bytesPerLine, false);
}
}  // namespace

u32 EncodeRunVectors(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine, bool measure) {
#ifdef DRV_CODECS_AVX512
    u32 least6 = 0;
    if (PlatformCpuFeatures() & CPU_AVX512)
        return RunVectorsAvx512(payloadArea, band, lines, bytesPerLine, !measure, least6);
#endif
#ifdef DRV_CODECS_AVX2
    if (PlatformCpuFeatures() & CPU_AVX2) return RunVectorsAvx2(payloadArea, band, lines, bytesPerLine, !measure);
#endif
    return measure ? RunVectors<false>(nullptr, band, lines, bytesPerLine)
                   : RunVectors<true>(payloadArea, band, lines, bytesPerLine);
}

u32 EncodeBlockDictionary(u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine) {
    const u32 raw = u32(lines) * bytesPerLine;
#ifdef DRV_CODECS_AVX512
    const bool avx512 = PlatformCpuFeatures() & CPU_AVX512;
    const auto transpose = avx512 ? TransposeBlock16Avx512 : TransposeBlock16;
    const auto encode = avx512 ? EncodeGroupsAvx512 : EncodeGroups;
#else
    const auto transpose = TransposeBlock16;
    const auto encode = EncodeGroups;
#endif
    BlockDictionary dictionary;
    dictionary.Reset();
    alignas(16) u8 strip[STRIP_BYTES];
    u8* out = payloadArea;
    u32 from = 0;  // transposed bytes encoded
    if (lines % 16 == 0 && lines <= STRIP_LINES_MAX) {
        for (u32 c = 0; c + STRIP_COLUMNS <= bytesPerLine; c += STRIP_COLUMNS) {
            for (u32 l = 0; l < lines; l += 16)
                transpose(strip + l, lines, band + size_t(l) * bytesPerLine + c, bytesPerLine);
            out = encode(dictionary, out, strip, STRIP_COLUMNS * lines / 4);
            from += STRIP_COLUMNS * lines;
        }
    }
    // The rest a piece at a time; a short last group is completed with zero bytes.
    while (from < raw) {
        const u32 n = raw - from < STRIP_BYTES ? raw - from : STRIP_BYTES;
        const u32 padded = (n + 3) & ~3u;
        GatherTransposed(strip, band, lines, bytesPerLine, from, padded);
        out = encode(dictionary, out, strip, padded / 4);
        from += n;
    }
    *out++ = GROUP_END;
    while ((out - payloadArea) & 3) *out++ = 0;
    return u32(out - payloadArea);
}

namespace {
// CountRuns on the processor's widest vectors.
u32 CountBandRuns(const u8* band, u32 lines, u32 bytesPerLine, u32 enough = 0xFFFFFFFF) {
#ifdef DRV_CODECS_AVX512
    if (PlatformCpuFeatures() & CPU_AVX512) return CountRunsAvx512(band, lines, bytesPerLine, enough);
#endif
#ifdef DRV_CODECS_AVX2
    if (PlatformCpuFeatures() & CPU_AVX2) return CountRunsAvx2(band, lines, bytesPerLine, enough);
#endif
    return CountRuns(band, lines, bytesPerLine, enough);
}
}  // namespace

// At least 4 lines, lines within method 4's reach, and a threshold above 6
// (so that v <= 6 and v >= t exclude each other).
bool BlankBandIsNotSent(u16 lines, u16 bytesPerLine) {
    return lines >= 4 && bytesPerLine >= 1 && bytesPerLine <= RUN_VECTORS_MAX_BYTES_PER_LINE &&
           u32(lines) * bytesPerLine >= 16;
}

u8 CompressBand(OutputChannel& channel, u8* payloadArea, const u8* band, u16 lines, u16 bytesPerLine,
                u16 bandIndex) {
    if (!payloadArea || !band) return BAND_NOT_SENT;
    const u32 raw = u32(lines) * bytesPerLine;
    const u32 t = u32(u64(raw) * 70 / 100);
    u32 h = 0;
    u32 v = RUN_VECTORS_REJECTED;
    u8 method = BAND_NOT_SENT;
    bool chosen = false;
    bool written6 = false;  // the payload area holds method 6 (complete when it is chosen)

    // Bands of the usual shapes: counting the runs (one read) settles a
    // blank band and bounds method 4 from below, 2 bytes a run and its
    // 2-byte end, which often settles the choice without building it.
    // Method 6's own lower bound is taken as far as each step needs it.
    const bool usualShape = BlankBandIsNotSent(lines, bytesPerLine);
    static_assert(RUN_VECTORS_MAX_BYTES_PER_LINE <= MASK_LINE_MAX, "the bound takes these lines");
    LeastByteRunsScan least6;
    bool settled6 = false;  // h is exact, or at least t (enough for any v)
    if (usualShape) {
        // No set bit: method 4 measures 4 (no word, 2 bytes of end and 2 of
        // padding, below the raw size) and method 6 at least 2 bytes a line,
        // so v <= h and v <= 6: not sent.
        if (!BandHasMarks(band, raw)) return BAND_NOT_SENT;
        // The first 8 lines tell what the band is like: by the runs on
        // them, whether it has runs enough for method 4's bound to matter,
        // and then, by method 6's bound on them beside method 4's, text
        // (method 6 above: method 4 follows at once, its runs not counted)
        // or a grey of many runs (method 6 below: it is written first, its
        // runs counted only as far as they must be). Other bands of many
        // runs have them counted in full.
        //
        // First lines of few runs tell little of the rest (a band that
        // starts in a margin or between paragraphs): the last 8 lines are
        // then looked at instead, which finds a grey or a photo beginning
        // within the band before method 4 is built over it.
        const u32 sample = lines < 8 ? lines : 8;
        u32 runs = CountBandRuns(band, sample, bytesPerLine);
        u64 sampleV = 2 * u64(runs) + 2;
        u64 bandV = sampleV * lines / sample;  // method 4's bound, as the sample goes
        const u8* sampled = band;
        if (bandV <= raw / 8 && lines >= 2 * sample) {
            const u8* last = band + size_t(lines - sample) * bytesPerLine;
            const u32 lastRuns = CountBandRuns(last, sample, bytesPerLine);
            if (lastRuns > runs) {
                runs = lastRuns;  // as much a lower bound of the band's runs
                sampleV = 2 * u64(runs) + 2;
                bandV = sampleV * lines / sample;
                sampled = last;
            }
        }
        // The runs of the whole band, counted until `enough`: the sample's
        // and those of the other lines (after the first ones, or before the
        // last ones).
        const u32 sampleRuns = runs;
        auto CountAllRuns = [&](u32 enough) {
            if (sampleRuns >= enough) return sampleRuns;
            const u8* others = sampled == band ? band + size_t(sample) * bytesPerLine : band;
            return sampleRuns + CountBandRuns(others, lines - sample, bytesPerLine, enough - sampleRuns);
        };
        bool text = false, grey = false;
        if (bandV > raw / 8 && bandV < t) {
            // The bound on the first lines is kept: it goes on from there.
            LeastByteRunsScan lastLines;
            const bool above = (sampled == band ? LeastByteRuns(least6, band, sample, bytesPerLine, 0xFFFFFFFF)
                                                : LeastByteRuns(lastLines, sampled, sample, bytesPerLine, 0xFFFFFFFF)) >=
                               sampleV;
            text = above;
            grey = !above;
        }
        // Method 6 is measured here by writing it, as far as a bound: when
        // it is chosen (h below the bound, so complete) the payload is then
        // ready; otherwise the chosen method overwrites it. The bound keeps
        // it within the payload area: below 70 % of the raw size, and one
        // line of at most 2 bytes a byte more (these bands have 4 lines or
        // more).
        if (grey) {
            // Written to t, h is exact below t. Then the runs are counted
            // only until method 4's bound passes h (h < v: method 6, or
            // with h >= t 16 either way).
            h = WriteByteRuns(payloadArea, band, lines, bytesPerLine, t);
            written6 = true;
            settled6 = true;
            const u32 beat = h < t ? h : t - 1;  // the bound must pass it
            runs = CountAllRuns(beat / 2);
            if (2 * u64(runs) + 2 > beat) {
                method = ChooseBandMethod(h, RUN_VECTORS_REJECTED, raw, lines, true);
                chosen = true;
            }
        } else if (!text) {  // text: method 4 below
            // The runs of all lines bound method 4 from below, counted until
            // the bound reaches t (2 runs + 2 >= t).
            if (bandV > raw / 8) runs = CountAllRuns((t - 2 + 1) / 2);
            const u64 leastV = 2 * u64(runs) + 2;
            if (leastV >= t) {
                // v >= t: when h < t then h < v, and otherwise 16 either
                // way. A dense band's h reaches t by its lower bound alone.
                h = LeastByteRuns(least6, band, lines, bytesPerLine, t);
                if (h < t) {
                    h = WriteByteRuns(payloadArea, band, lines, bytesPerLine, t);
                    written6 = true;
                }
                method = ChooseBandMethod(h, RUN_VECTORS_REJECTED, raw, lines, true);
                chosen = true;
            } else if (leastV > raw / 8 && LeastByteRuns(least6, band, lines, bytesPerLine, u32(leastV)) < leastV) {
                // Many runs for the band, and method 6's own lower bound
                // below method 4's: method 6 may be below method 4's bound,
                // which decides without method 4 (h < v).
                h = WriteByteRuns(payloadArea, band, lines, bytesPerLine, u32(leastV));
                written6 = true;
                if (h < leastV) {
                    method = ChooseBandMethod(h, RUN_VECTORS_REJECTED, raw, lines, true);
                    chosen = true;
                }
            }
        }
    }
    if (!chosen) {
        // Method 4 is measured by writing it: its length is the same, and
        // when it is chosen (the common case for text) the payload is then
        // ready.
        u32 least6OnTheWay = 0;
        v = WriteRunVectors(payloadArea, band, lines, bytesPerLine, least6OnTheWay);
        written6 = false;
        // Method 6 is needed only as far as the choice needs it: every h >= v
        // makes the same choice (it then depends on v alone), and when v > t
        // (and v > 6) so does every h >= t (16 either way); so an h written
        // to t serves. Otherwise its lower bound mostly gets there on text;
        // failing that the measurement stops there, and h is exact whenever
        // h < v.
        //
        // The bound taken on the way (0 where the level gives none) counts
        // each line 1 and its unequal neighbour pairs; a line takes a byte
        // more than that: every code takes 2 bytes more than the unequal
        // pairs within it (a run has none, a literal of L bytes at most
        // L - 1), and a line of k codes has k - 1 pairs between them.
        const u32 stop = v <= t || v <= 6 ? v : t;
        const u32 least6Lines = least6OnTheWay + lines;
        if (!settled6) {
            if (v != RUN_VECTORS_REJECTED && least6Lines >= stop)
                h = least6Lines;
            else if (usualShape && LeastByteRuns(least6, band, lines, bytesPerLine, stop) >= stop)
                h = least6.least;
            else
                h = MeasureByteRuns(band, lines, bytesPerLine, stop);
        }
        method = ChooseBandMethod(h, v, raw, lines, false);
        if (method == BAND_NOT_SENT && BandHasMarks(band, raw)) method = ChooseBandMethod(h, v, raw, lines, true);
    }
    if (method == BAND_NOT_SENT) return BAND_NOT_SENT;

    u32 length = 0;
    if (method == BAND_BLOCK_DICTIONARY) {
        length = EncodeBlockDictionary(payloadArea, band, lines, bytesPerLine);
    } else if (method == BAND_RUN_VECTORS) {
        length = v;
        if (length == RUN_VECTORS_REJECTED) return BAND_NOT_SENT;  // cannot happen: chosen only when v <= h
    } else if (method == BAND_BYTE_RUNS) {
        // Only ever larger than the payload area for lines of a few bytes.
        if (h > PayloadAreaSize(lines, bytesPerLine)) return BAND_NOT_SENT;
        length = written6 ? h : EncodeByteRuns(payloadArea, band, lines, bytesPerLine, false);
    }
    WriteBandHeader(channel, bandIndex, method, u16(bytesPerLine * 8), lines, length);
    SpoolWrite(channel, payloadArea, length);
    return method;
}

#ifdef DRV_CODECS_AVX2
u32 MeasureByteRunsBy(const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt, LineNeighbours neighbours) {
    return ByteRunsWith<false>(nullptr, band, lines, bytesPerLine, stopAt,
                               [neighbours](const u8* line, u32 n) DRV_ALWAYS_INLINE {
                                   u64 e[MASK_WORDS + 1];
                                   if (neighbours(e, line, n)) return n <= 65 ? 2u : 3u;  // one run
                                   return MeasureByteRunMasks(e, n);
                               });
}
#endif

}  // namespace drvfb
