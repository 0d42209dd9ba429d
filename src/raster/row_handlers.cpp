// Row handlers: one plane's rows of a blit under the current raster
// operation, 32 pixels per step, plus the per-word CombineRop.
//
// The operation is evaluated in its algebraic normal form over GF(2): the
// result is the XOR of those products of P, S and D whose coefficient is set.
// A code that ignores an operand has no term with it, so each row kind
// evaluates only the terms of its operands, with no branch on the code.
#include <cstring>

#include "raster/colour_state.h"

namespace drvfb {
namespace {

// term[i] is all ones when the product of the operands in i (bit 2 = P,
// bit 1 = S, bit 0 = D; i = 0 is the constant) belongs to the code.
struct RopTerms {
    u32 term[8];
};

constexpr RopTerms MakeTerms(u8 code) {
    u8 a[8] = {};
    for (u32 i = 0; i < 8; ++i) a[i] = u8((code >> i) & 1);
    for (u32 bit = 1; bit < 8; bit <<= 1)
        for (u32 i = 0; i < 8; ++i)
            if (i & bit) a[i] = u8(a[i] ^ a[i ^ bit]);
    RopTerms t{};
    for (u32 i = 0; i < 8; ++i) t.term[i] = a[i] ? ~0u : 0u;
    return t;
}

struct RopTermTable {
    RopTerms codes[256];
};

constexpr RopTermTable MakeTermTable() {
    RopTermTable table{};
    for (u32 c = 0; c < 256; ++c) table.codes[c] = MakeTerms(u8(c));
    return table;
}

constexpr RopTermTable ROP_TERMS = MakeTermTable();

// The normal form factored by operand: f = g(S, D) ^ P & h(S, D), with
// g = t0 ^ t1 D ^ S (t2 ^ t3 D) and h alike from t4 to t7.
template <bool USES_P, bool USES_S>
constexpr u32 Apply(const RopTerms& t, u32 p, u32 s, u32 d) {
    u32 g = t.term[0] ^ (t.term[1] & d);
    if constexpr (USES_S) g ^= s & (t.term[2] ^ (t.term[3] & d));
    if constexpr (USES_P) {
        u32 h = t.term[4] ^ (t.term[5] & d);
        if constexpr (USES_S) h ^= s & (t.term[6] ^ (t.term[7] & d));
        g ^= p & h;
    }
    return g;
}

constexpr bool TermsMatchTruthTables() {
    for (u32 c = 0; c < 256; ++c)
        for (u32 i = 0; i < 8; ++i) {
            const u32 p = (i & 4) ? ~0u : 0u, s = (i & 2) ? ~0u : 0u, d = (i & 1) ? ~0u : 0u;
            const u32 want = ((c >> i) & 1) ? ~0u : 0u;
            if (Apply<true, true>(ROP_TERMS.codes[c], p, s, d) != want) return false;
            // A kind's handler drops only terms that are zero for its codes.
            const RowKind kind = RopKind(u8(c));
            const bool usesP = kind == RowKind::PATTERN_DEST || kind == RowKind::PATTERN_SOURCE_DEST;
            const bool usesS = kind == RowKind::SOURCE_DEST || kind == RowKind::PATTERN_SOURCE_DEST;
            const RopTerms& t = ROP_TERMS.codes[c];
            if (!usesS && (t.term[2] | t.term[3] | t.term[6] | t.term[7])) return false;
            if (!usesP && (t.term[4] | t.term[5] | t.term[6] | t.term[7])) return false;
        }
    return true;
}
static_assert(TermsMatchTruthTables());

constexpr bool KindsClosedUnderPolarity() {
    for (u32 c = 0; c < 256; ++c)
        if (RopKind(u8(c)) != RopKind(InkPolarity(u8(c)))) return false;
    return true;
}
static_assert(KindsClosedUnderPolarity());

// Source bits for a destination word from the source words before and at
// its position (`shift` = left mod 32).
inline u32 Funnel(u32 hi, u32 lo, u32 shift) { return u32(((u64(hi) << 32) | lo) >> shift); }

inline u32 LoadNative(const u8* at) {
    u32 v;
    std::memcpy(&v, at, 4);
    return v;
}
inline void StoreNative(u8* at, u32 v) { std::memcpy(at, &v, 4); }

inline void StoreMasked(u8* at, u32 d, u32 r, u32 mask) { StoreBe32(at, (d & ~mask) | (r & mask)); }

// Whole middle words of a D-only row: the operation is 0, 1, D or NOT D,
// which is the same on words in either byte order.
inline void DestOnlyMiddle(u8* at, u32 words, u32 constant, u32 keep) {
    if (words == 0) return;
    if (keep == 0) {
        std::memset(at, int(constant & 0xFF), 4 * size_t(words));
    } else if (constant != 0) {
        u32 i = 0;
        for (; i + 2 <= words; i += 2) {
            u64 v;
            std::memcpy(&v, at + 4 * i, 8);
            v = ~v;
            std::memcpy(at + 4 * i, &v, 8);
        }
        if (i < words) StoreNative(at + 4 * i, ~LoadNative(at + 4 * i));
    }
}

// Whole middle words of a P-D row. Without a source every term is a
// bitwise function of words at the same position, so the words are taken in
// memory order; p0, p1, p2 are the brush words of the first three.
template <typename Op>
inline void PatternMiddle(u8* at, u32 words, u32 p0, u32 p1, u32 p2, Op op) {
    u32 i = 0;
    for (; i + 3 <= words; i += 3, at += 12) {
        StoreNative(at, op(p0, LoadNative(at)));
        StoreNative(at + 4, op(p1, LoadNative(at + 4)));
        StoreNative(at + 8, op(p2, LoadNative(at + 8)));
    }
    if (i < words) StoreNative(at, op(p0, LoadNative(at)));
    if (i + 1 < words) StoreNative(at + 4, op(p1, LoadNative(at + 4)));
}

// Whole middle words of an S-D row whose source bytes line up with the
// destination bytes (the source is shifted by whole bytes): every term is a
// bitwise function of bytes at the same position, so 8 bytes go at a time
// in memory order, and a copy is a copy.
inline void SourceMiddle(u8* at, const u8* src, u32 words, const RopTerms& t) {
    const size_t bytes = 4 * size_t(words);
    if ((t.term[0] | t.term[1] | t.term[3]) == 0 && t.term[2] != 0) {  // S
        std::memcpy(at, src, bytes);
        return;
    }
    const u64 t0 = u64(t.term[0]) << 32 | t.term[0], t1 = u64(t.term[1]) << 32 | t.term[1];
    const u64 t2 = u64(t.term[2]) << 32 | t.term[2], t3 = u64(t.term[3]) << 32 | t.term[3];
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        u64 s, d;
        std::memcpy(&s, src + i, 8);
        std::memcpy(&d, at + i, 8);
        d = t0 ^ (t1 & d) ^ (s & (t2 ^ (t3 & d)));
        std::memcpy(at + i, &d, 8);
    }
    if (i < bytes) {
        const u32 s = LoadNative(src + i), d = LoadNative(at + i);
        StoreNative(at + i, t.term[0] ^ (t.term[1] & d) ^ (s & (t.term[2] ^ (t.term[3] & d))));
    }
}

// The same for P-S-D rows: the brush line is taken in memory order too,
// from byte `brushAt` (the brush byte of the first middle word) on, 8 bytes
// a step around its 12 bytes.
inline void PatternSourceMiddle(u8* at, const u8* src, const u8* brush, u32 brushAt, u32 words, const RopTerms& t) {
    u8 line[BRUSH_LINE_BYTES + 8];
    std::memcpy(line, brush, BRUSH_LINE_BYTES);
    std::memcpy(line + BRUSH_LINE_BYTES, brush, 8);
    u64 w[8];
    for (u32 i = 0; i < 8; ++i) w[i] = u64(t.term[i]) << 32 | t.term[i];
    const size_t bytes = 4 * size_t(words);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        u64 p, s, d;
        std::memcpy(&p, line + brushAt, 8);
        std::memcpy(&s, src + i, 8);
        std::memcpy(&d, at + i, 8);
        const u64 g = w[0] ^ (w[1] & d) ^ (s & (w[2] ^ (w[3] & d)));
        const u64 h = w[4] ^ (w[5] & d) ^ (s & (w[6] ^ (w[7] & d)));
        d = g ^ (p & h);
        std::memcpy(at + i, &d, 8);
        brushAt = brushAt + 8 >= BRUSH_LINE_BYTES ? brushAt + 8 - BRUSH_LINE_BYTES : brushAt + 8;
    }
    if (i < bytes) {
        const u32 p = LoadNative(line + brushAt), s = LoadNative(src + i), d = LoadNative(at + i);
        StoreNative(at + i, Apply<true, true>(t, p, s, d));
    }
}

// Entry: job.dest is the word of line `top` holding column `left`;
// job.rowsLeft lines follow at job.destStride; the source (S kinds) has
// job.sourceWords words per row, enough for columns `left` to `right` - 1;
// the brush (P kinds) is 96 lines of 12 bytes with line job.brushRow used
// for the first row. Columns from `left` (S kinds: `left` + `bitOffset`) to
// `right` - 1 are written; the words written are counted from dest.
// On return: rowsLeft is 0 and dest is the word below the last row.
template <bool USES_P, bool USES_S>
void RunRows(BlitJob& job) {
    if (USES_S && !job.sourceBits) return;
    if (USES_P && !job.brush) return;
    const RopTerms t = ROP_TERMS.codes[job.inkRop];
    const u32 left = job.left;
    const u32 start = left + (USES_S ? job.bitOffset : 0u);
    const u32 end = job.right;
    const u32 rows = job.rowsLeft;
    if (start >= end || rows == 0) {
        job.dest += size_t(rows) * job.destStride;
        job.rowsLeft = 0;
        return;
    }
    auto op = [&t](u32 p, u32 s, u32 d) { return Apply<USES_P, USES_S>(t, p, s, d); };

    const u32 leftWord = left / 32;
    const u32 first = start / 32 - leftWord;
    const u32 last = (end - 1) / 32 - leftWord;
    const bool single = first == last;
    const u32 middle = single ? 0 : last - first - 1;
    const u32 firstMask = single ? OnesFrom(start & 31) & LeadingOnes(((end - 1) & 31) + 1) : OnesFrom(start & 31);
    const u32 lastMask = LeadingOnes(((end - 1) & 31) + 1);
    const u32 shift = left & 31;
    // Source words before the row and past its end read as 0: such a word
    // is read at index 0 instead (always within the row) and masked off.
    // Word first - 1 exists when first > 0, and last - 1 always (last > first).
    const u32 words = job.sourceWords;
    const u32 firstHiAt = first >= 1 ? 4 * (first - 1) : 0, firstHiKeep = first >= 1 ? ~0u : 0u;
    const u32 firstLoAt = first < words ? 4 * first : 0, firstLoKeep = first < words ? ~0u : 0u;
    const u32 lastHiAt = last >= 1 ? 4 * (last - 1) : 0;
    const u32 lastLoAt = last < words ? 4 * last : 0, lastLoKeep = last < words ? ~0u : 0u;
    const size_t stride = job.destStride;
    const size_t sourceStride = USES_S ? 4 * size_t(words) : 0;
    // Brush word of a destination word: its column mod 96 is word (column / 32) mod 3.
    const u32 phaseFirst = (leftWord + first) % 3;
    const u32 phaseMiddle = (phaseFirst + 1) % 3;
    const u32 phaseLast = (leftWord + last) % 3;

    // A source at a whole byte of the destination's alignment meets the
    // middle words byte for byte: they go in memory order, 8 bytes a step.
    const bool byteAligned = shift % 8 == 0;
    u8* line = job.dest;
    const u8* source = job.sourceBits;
    u32 brushLine = job.brushRow % BRUSH_SIZE;
    for (u32 r = 0; r < rows; ++r, line += stride, source += sourceStride) {
        const u8* brush = nullptr;
        if constexpr (USES_P) {
            brush = job.brush + brushLine * BRUSH_LINE_BYTES;
            brushLine = brushLine + 1 == BRUSH_SIZE ? 0 : brushLine + 1;
        }
        auto brushWord = [brush](u32 phase) { return USES_P ? LoadBe32(brush + 4 * phase) : 0u; };
        u8* at = line + 4 * first;
        u32 s = 0;
        if constexpr (USES_S) {
            s = Funnel(LoadBe32(source + firstHiAt) & firstHiKeep, LoadBe32(source + firstLoAt) & firstLoKeep, shift);
        }
        u32 d = LoadBe32(at);
        StoreMasked(at, d, op(brushWord(phaseFirst), s, d), firstMask);
        if (single) continue;
        at += 4;
        if constexpr (!USES_P && !USES_S) {
            DestOnlyMiddle(at, middle, t.term[0], t.term[1]);
        } else if constexpr (!USES_S) {
            if (middle) {
                u32 p[3];
                std::memcpy(p, brush, 12);  // memory order, as the middle words are taken
                PatternMiddle(at, middle, p[phaseMiddle], p[phaseMiddle == 2 ? 0 : phaseMiddle + 1],
                              p[phaseMiddle == 0 ? 2 : phaseMiddle - 1],
                              [&op](u32 pw, u32 dw) { return op(pw, 0, dw); });
            }
        } else if (!USES_P && byteAligned) {
            SourceMiddle(at, source + 4 * (first + 1) - shift / 8, middle, t);
        } else if (byteAligned) {
            PatternSourceMiddle(at, source + 4 * (first + 1) - shift / 8, brush, 4 * (phaseMiddle), middle, t);
        } else {
            // Middle words lie within the source row.
            const u8* src = source + 4 * first;
            u32 previous = LoadBe32(src);
            u32 phase = phaseMiddle;
            for (u32 j = 0; j < middle; ++j) {
                const u32 current = LoadBe32(src + 4 * (j + 1));
                StoreBe32(at + 4 * j, op(brushWord(phase), Funnel(previous, current, shift), LoadBe32(at + 4 * j)));
                previous = current;
                if constexpr (USES_P) phase = phase == 2 ? 0 : phase + 1;
            }
        }
        at += 4 * middle;
        if constexpr (USES_S) {
            s = Funnel(LoadBe32(source + lastHiAt), LoadBe32(source + lastLoAt) & lastLoKeep, shift);
        }
        d = LoadBe32(at);
        StoreMasked(at, d, op(brushWord(phaseLast), s, d), lastMask);
    }
    job.dest = line;
    job.rowsLeft = 0;
}

constexpr RowHandler ROW_HANDLERS[4] = {RowDestOnly, RowSourceDest, RowPatternDest, RowPatternSourceDest};

}  // namespace

void RowDestOnly(BlitJob& job) { RunRows<false, false>(job); }
void RowSourceDest(BlitJob& job) { RunRows<false, true>(job); }
void RowPatternDest(BlitJob& job) { RunRows<true, false>(job); }
void RowPatternSourceDest(BlitJob& job) { RunRows<true, true>(job); }

RowHandler HandlerFor(RowKind kind) { return ROW_HANDLERS[u32(kind) & 3]; }

u32 CombineRop(u8 inkRop, u32 s, u32 p, u32 d) { return Apply<true, true>(ROP_TERMS.codes[inkRop], p, s, d); }

}  // namespace drvfb
