// Method 4 with AVX-512: each line's runs found 512 pixels at a time (the
// run starts and ends of every byte by a one-pixel shift across the bytes;
// where no byte holds two starts or two ends, as in most of text, each
// byte's start and end as a position by an affine map of its bits and the
// bytes that have one compressed, one compression for the starts and one
// for the ends; else lane by lane, bit order turned), then the code words
// built 16 or 32 runs at a time without branches: all three forms computed,
// the form chosen by masks, the words' 16-bit units compressed together.
#include "stream/codec_simd.h"

#ifdef DRV_CODECS_AVX512

// GCC 12 takes the undefined first operand of some of its own AVX-512
// intrinsics for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "stream/printer_stream.h"
#include "stream/run_vector_words.h"

namespace drvfb {

namespace {

// Run starts (and as many ends) held before their words are built; a line
// of more runs is built in pieces. A buffer takes one more vector's starts
// or ends (256 at most), the run to a vector's end, and what the widening
// stores write past the positions (64 for a vector of sparse bytes, 32 for
// a lane).
constexpr u32 PIECE_RUNS = 512;
constexpr u32 RUN_BUFFER = PIECE_RUNS + 256 + 64;
static_assert(PIECE_RUNS - 1 + 64 <= RUN_BUFFER && PIECE_RUNS - 1 + 256 + 1 <= RUN_BUFFER,
              "a vector's stores stay in the buffer");
// How far past the words so far one batch of 16 words may write: the
// second half's 64-byte store after the first half's 8 words (at most 48
// bytes). The words themselves take at most 16 x 6 bytes.
constexpr s32 WIDE_BATCH_REACH = 48 + 64;
static_assert(WIDE_BATCH_REACH > 16 * 6, "a batch that stays below the bound cannot reject");
// The same for a batch of 32 words of which only the first may be long: its
// 6 bytes, then two 64-byte stores of 16 words each. The words take at most
// 6 + 31 x 4 bytes.
constexpr s32 BATCH_REACH = 6 + 64 + 64;
static_assert(BATCH_REACH > 6 + 31 * 4, "a batch that stays below the bound cannot reject");
static_assert(RUN_VECTORS_MAX_BYTES_PER_LINE * 8 < 32768, "positions and start differences fit 16 bits");

// The address of the byte before p, for a masked load that leaves that
// byte out where it lies before the band (a masked-off byte is not read).
inline const u8* ByteBefore(const u8* p) { return reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(p) - 1); }

// Bit order within every byte reversed: pixel j of the 64 bytes at bit j.
DRV_AVX512_INLINE __m512i ReverseBitsInBytes512(__m512i v) {
    const __m512i table = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF));
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i lo = _mm512_shuffle_epi8(table, _mm512_and_si512(v, nibble));
    const __m512i hi = _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
    return _mm512_or_si512(_mm512_slli_epi16(lo, 4), hi);
}

// Positions within the half vector (256 pixels) of the 64 bytes that hold
// at most one set bit each: 8 (j % 32) + the bit's pixel for byte j (bit 7
// pixel 0).
DRV_AVX512_INLINE __m512i HalfPositions(__m512i x) {
    const __m512i halfBase = _mm512_slli_epi16(
        _mm512_and_si512(_mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                         45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27,
                                         26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                         6, 5, 4, 3, 2, 1, 0),
                         _mm512_set1_epi8(31)),
        3);
    // The pixel of a byte's one bit is linear in the bits: bit b of it is
    // the parity of the bits whose pixel has bit b set (matrix rows from
    // the last byte of each quadword, for result bit 0, on).
    const __m512i pixel = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(s64(0x55330F0000000000ull)), 0);
    return _mm512_or_si512(pixel, halfBase);
}

// The `count` compressed half-vector positions of a vector at pixel
// `base`, the first `firstHalf` of them in its first half, widened and
// stored to `to` (32 or 64 positions, the ones past the count included).
DRV_AVX512_INLINE void StoreHalfPositions(u16* to, __m512i x, u32 base, u32 firstHalf, u32 count) {
    const __mmask64 secondHalf = ~_bzhi_u64(~0ull, firstHalf);
    const __m512i first = _mm512_set1_epi16(s16(base));
    const __m512i second = _mm512_set1_epi16(s16(base + 256));
    _mm512_storeu_si512(to, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)),
                                             _mm512_mask_blend_epi16(__mmask32(secondHalf), first, second)));
    if (count > 32)  // seldom in text
        _mm512_storeu_si512(to + 32,
                            _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(x, 1)),
                                             _mm512_mask_blend_epi16(__mmask32(secondHalf >> 32), first, second)));
}

// The positions of the set bits of `bits` (pixel j of each 64-bit lane at
// bit j; at most 32 a lane) from pixel `base` on, stored to to[n] on, n
// advanced: one lane at a time, those with bits only.
DRV_AVX512_INLINE void StoreLanePositions(u16* to, u32& n, __m512i bits, u32 base) {
    const __m512i byteIndex = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36,
        35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
        6, 5, 4, 3, 2, 1, 0);
    alignas(64) u64 lane[8];
    _mm512_store_si512(lane, bits);
    for (u32 withBits = _mm512_test_epi64_mask(bits, bits); withBits; withBits = _blsr_u32(withBits)) {
        const u32 q = u32(_tzcnt_u32(withBits));
        const __m512i x = _mm512_maskz_compress_epi8(lane[q], byteIndex);
        _mm512_storeu_si512(to + n, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)),
                                                     _mm512_set1_epi16(s16(base + 64 * q))));
        n += u32(_mm_popcnt_u64(lane[q]));
    }
}

// The words of runs k < 16 of a batch, starts[k] the start, ends[k] the
// end and counts[k] the lines from the run before to run k, on 32-bit lanes
// with room for every form (the batches that hold long words after their
// first). False when they reject the band.
template <bool WRITE>
DRV_AVX512 bool WideWordBatch(u8* out, RunVectorState& st, const u16* starts, const u16* ends, const u16* counts,
                              u32 k, u32 width, s32 lineLimit) {
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i toFirstHalf = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i toSecondHalf = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i bigEndian16 = _mm512_broadcast_i32x4(
        _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    const __mmask16 lanes = __mmask16(_bzhi_u32(0xFFFF, k));
    const __m512i start = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, starts));
    const __m512i length = _mm512_sub_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, ends)), start);
    // Each run's reference start: the run before it, the state's for the first.
    const __m512i before = _mm512_alignr_epi32(start, _mm512_set1_epi32(st.refStart), 15);
    // Starts on a line lie within 16376 pixels of each other: the 16-bit
    // difference is the plain one.
    const __m512i delta = _mm512_sub_epi32(start, before);
    const __m512i count = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, counts));
    const __mmask16 medium =
        lanes & (_mm512_cmpgt_epi32_mask(count, _mm512_set1_epi32(1)) |
                 _mm512_cmpgt_epi32_mask(length, _mm512_set1_epi32(63)) |
                 _mm512_cmpgt_epi32_mask(delta, _mm512_set1_epi32(127)) |
                 _mm512_cmplt_epi32_mask(delta, _mm512_set1_epi32(-128)));
    const __mmask16 wide =
        lanes & (_mm512_cmpgt_epi32_mask(count, _mm512_set1_epi32(3)) |
                 _mm512_cmpgt_epi32_mask(length, _mm512_set1_epi32(4095)) |
                 _mm512_cmpgt_epi32_mask(delta, _mm512_set1_epi32(8191)) |
                 _mm512_cmplt_epi32_mask(delta, _mm512_set1_epi32(-8192)));
    const s32 size = s32(2 * k + 2 * u32(_mm_popcnt_u32(medium)) + 2 * u32(_mm_popcnt_u32(wide)));
    if constexpr (!WRITE) {
        st.bytes += size;
        if (st.bytes >= lineLimit) return false;  // rejection is certain
    } else if (st.bytes + WIDE_BATCH_REACH >= lineLimit) {
        for (u32 j = 0; j < k; ++j) {
            st.count = counts[j];
            if (!CheckedRunVectorWord<WRITE>(out, st, 0, width, lineLimit, starts[j], ends[j])) return false;
        }
        return true;
    } else {
        // The 16-bit units of each form, big-endian once swapped.
        const __m512i distance = _mm512_add_epi32(delta, _mm512_mullo_epi32(count, _mm512_set1_epi32(s32(width))));
        const __m512i shortUnit = _mm512_or_si512(
            _mm512_slli_epi32(_mm512_add_epi32(_mm512_slli_epi32(count, 6), length), 8),
            _mm512_and_si512(delta, _mm512_set1_epi32(0xFF)));
        const __m512i mediumUnit0 =
            _mm512_add_epi32(_mm512_set1_epi32(0x8000), _mm512_and_si512(delta, _mm512_set1_epi32(0x3FFF)));
        const __m512i mediumUnit1 =
            _mm512_add_epi32(_mm512_set1_epi32(0x8000), _mm512_add_epi32(_mm512_slli_epi32(count, 12), length));
        const __m512i longUnit0 = _mm512_add_epi32(
            _mm512_set1_epi32(0xC000), _mm512_and_si512(_mm512_srli_epi32(distance, 16), _mm512_set1_epi32(0x3FFF)));
        const __m512i longUnit1 = _mm512_and_si512(distance, low16);
        const __m512i longUnit2 = _mm512_add_epi32(_mm512_set1_epi32(0xC000), length);
        const __m512i unit0 =
            _mm512_mask_blend_epi32(wide, _mm512_mask_blend_epi32(medium, shortUnit, mediumUnit0), longUnit0);
        const __m512i unit1 = _mm512_mask_blend_epi32(wide, mediumUnit1, longUnit1);
        const __m512i units01 = _mm512_or_si512(unit0, _mm512_slli_epi32(unit1, 16));
        // Word j as the 64-bit lane j (units 0, 1, 2 and a spare).
        const __m512i first = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(units01, toFirstHalf, longUnit2),
                                                  bigEndian16);
        const __m512i second = _mm512_shuffle_epi8(_mm512_permutex2var_epi32(units01, toSecondHalf, longUnit2),
                                                   bigEndian16);
        // Unit 0 of every word, unit 1 of medium and long ones, unit 2 of long ones.
        const u32 keepFirst = _pdep_u32(lanes & 0xFF, 0x11111111u) | _pdep_u32(medium & 0xFF, 0x22222222u) |
                              _pdep_u32(wide & 0xFF, 0x44444444u);
        const u32 keepSecond = _pdep_u32(u32(lanes) >> 8, 0x11111111u) |
                               _pdep_u32(u32(medium) >> 8, 0x22222222u) | _pdep_u32(u32(wide) >> 8, 0x44444444u);
        _mm512_storeu_si512(out + st.bytes, _mm512_maskz_compress_epi16(keepFirst, first));
        const s32 firstBytes = 2 * s32(_mm_popcnt_u32(keepFirst));
        _mm512_storeu_si512(out + st.bytes + firstBytes, _mm512_maskz_compress_epi16(keepSecond, second));
        st.bytes += size;
    }
    st.refStart = starts[k - 1];
    return true;
}

// The words of `runs` runs, starts[i] the start, ends[i] the end and
// counts[i] the lines from the run before to run i (the reference line for
// the first), 32 at a time on 16-bit lanes: the forms chosen by
// masks, the words of short and medium form as two units each, compressed
// together. A long word is rare after a batch's first (a run of 4096
// pixels or more, or a start more than 8191 pixels from the one before):
// the first is written by itself, batches with others go through
// WideWordBatch. False when the words reject the band.
template <bool WRITE>
DRV_AVX512 bool BuildWords(u8* out, RunVectorState& st, const u16* starts, const u16* ends, const u16* counts,
                           u32 runs, u32 width, s32 lineLimit) {
    // Word i from word i - 1 of the first source, word 0 from the second.
    const __m512i oneUp = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 32);
    // Units 0 of words 0..15 (first source) and units 1 (second) alternately; +16 for words 16..31.
    const __m512i firstHalf = _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7,
                                               38, 6, 37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
    const __m512i secondHalf = _mm512_add_epi16(firstHalf, _mm512_set1_epi16(16));
    const __m512i bigEndian16 = _mm512_broadcast_i32x4(
        _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    for (u32 i = 0; i < runs; i += 32) {
        const u32 k = runs - i < 32 ? runs - i : 32;
        const u32 lanes = _bzhi_u32(~0u, k);
        const __m512i start = _mm512_maskz_loadu_epi16(lanes, starts + i);
        const __m512i end = _mm512_maskz_loadu_epi16(lanes, ends + i);
        const __m512i before = _mm512_permutex2var_epi16(start, oneUp, _mm512_set1_epi16(s16(st.refStart)));
        // Starts on a line lie within 16376 pixels of each other: the 16-bit
        // difference is exact.
        const __m512i delta = _mm512_sub_epi16(start, before);
        const __m512i length = _mm512_sub_epi16(end, start);
        // The first word of each line has a count (the lines since the run before).
        const __m512i count = _mm512_maskz_loadu_epi16(lanes, counts + i);
        // Outside -128..127 and -8192..8191: above 255 and 16383 once moved
        // up by 128 and 8192, so above 63 and 4095 a quarter of that; a
        // value or a length above those bounds, their bitwise or too (a
        // count of 2 or 3 too, 32 times itself; a long word is medium too).
        const u32 wide =
            _mm512_mask_cmpgt_epu16_mask(
                lanes, _mm512_or_si512(_mm512_srli_epi16(_mm512_add_epi16(delta, _mm512_set1_epi16(8192)), 2), length),
                _mm512_set1_epi16(4095)) |
            _mm512_mask_cmpgt_epu16_mask(lanes, count, _mm512_set1_epi16(3));
        const u32 medium =
            _mm512_mask_cmpgt_epu16_mask(
                lanes,
                _mm512_ternarylogic_epi32(_mm512_srli_epi16(_mm512_add_epi16(delta, _mm512_set1_epi16(128)), 2),
                                          length, _mm512_slli_epi16(count, 5), 0xFE),  // a | b | c
                _mm512_set1_epi16(63)) |
            wide;
        const s32 size = s32(2 * k + 2 * u32(_mm_popcnt_u32(medium)) + 2 * u32(_mm_popcnt_u32(wide)));
        if constexpr (!WRITE) {
            st.bytes += size;
            if (st.bytes >= lineLimit) return false;  // rejection is certain
        } else if (wide & ~1u) {
            const u32 half = k < 16 ? k : 16;
            if (!WideWordBatch<WRITE>(out, st, starts + i, ends + i, counts + i, half, width, lineLimit))
                return false;
            if (k > 16 && !WideWordBatch<WRITE>(out, st, starts + i + 16, ends + i + 16, counts + i + 16, k - 16,
                                                width, lineLimit))
                return false;
            continue;
        } else if (st.bytes + BATCH_REACH >= lineLimit) {
            for (u32 j = 0; j < k; ++j) {
                st.count = counts[i + j];
                if (!CheckedRunVectorWord<WRITE>(out, st, 0, width, lineLimit, starts[i + j], ends[i + j]))
                    return false;
            }
            continue;
        } else {
            u32 keep = lanes, twoUnits = medium;
            if (wide) {  // the first word, by itself
                st.count = counts[i];
                CheckedRunVectorWord<WRITE>(out, st, 0, width, lineLimit, starts[i], ends[i]);
                keep &= ~1u;
                twoUnits &= ~1u;
            }
            // Units 0 and 1 of the short and medium forms.
            const __m512i shortUnit = _mm512_ternarylogic_epi32(
                _mm512_slli_epi16(_mm512_or_si512(_mm512_slli_epi16(count, 6), length), 8), delta,
                _mm512_set1_epi16(0xFF), 0xF8);  // a | (b & c)
            const __m512i mediumUnit0 =
                _mm512_ternarylogic_epi32(delta, _mm512_set1_epi16(0x3FFF), _mm512_set1_epi16(s16(0x8000)), 0xEA);  // (a & b) | c
            const __m512i mediumUnit1 = _mm512_ternarylogic_epi32(length, _mm512_set1_epi16(s16(0x8000)),
                                                                  _mm512_slli_epi16(count, 12), 0xFE);  // a | b | c
            const __m512i unit0 = _mm512_mask_blend_epi16(medium, shortUnit, mediumUnit0);
            const __m512i first = _mm512_shuffle_epi8(_mm512_permutex2var_epi16(unit0, firstHalf, mediumUnit1),
                                                      bigEndian16);
            const __m512i second = _mm512_shuffle_epi8(_mm512_permutex2var_epi16(unit0, secondHalf, mediumUnit1),
                                                       bigEndian16);
            // Unit 0 of every word, unit 1 of medium ones.
            const u32 keepFirst = _pdep_u32(keep & 0xFFFF, 0x55555555u) | _pdep_u32(twoUnits & 0xFFFF, 0xAAAAAAAAu);
            const u32 keepSecond = _pdep_u32(keep >> 16, 0x55555555u) | _pdep_u32(twoUnits >> 16, 0xAAAAAAAAu);
            _mm512_storeu_si512(out + st.bytes, _mm512_maskz_compress_epi16(keepFirst, first));
            const s32 firstBytes = 2 * s32(_mm_popcnt_u32(keepFirst));
            _mm512_storeu_si512(out + st.bytes + firstBytes, _mm512_maskz_compress_epi16(keepSecond, second));
            st.bytes += firstBytes + 2 * s32(_mm_popcnt_u32(keepSecond));
        }
        st.refStart = starts[i + k - 1];
    }
    return true;
}

template <bool WRITE>
DRV_AVX512 u32 RunVectorsT(u8* out, const u8* band, u16 lines, u16 bytesPerLine, u32& least6) {
    least6 = 0;
    if (bytesPerLine > RUN_VECTORS_MAX_BYTES_PER_LINE) return RUN_VECTORS_REJECTED;
    const s32 raw = s32(lines) * bytesPerLine;
    const s32 limit = raw - 4;
    const u32 width = u32(bytesPerLine) * 8;
    const u32 vectors = (u32(bytesPerLine) + 63) / 64;
    const u32 whole = u32(bytesPerLine) / 64;
    const __mmask64 lastBytes = _bzhi_u64(~0ull, u32(bytesPerLine) % 64);
    const __mmask64 lastUp = _bzhi_u64(~0ull, u32(bytesPerLine) % 64 + 1);  // the partial vector's bytes and the one after
    RunVectorState st{0, 0, 0, 0};
    // The runs of two groups of lines, each the lines up to an every-fifth-
    // line check (the words of a group share their bound): the group scanned
    // and the one before, not yet built.
    alignas(64) u16 groupStarts[2][RUN_BUFFER];
    alignas(64) u16 groupEnds[2][RUN_BUFFER];
    // Each run's lines since the run before: set for a line's first run, else 0.
    alignas(64) u16 groupCounts[2][RUN_BUFFER] = {};
    // The runs whose count is set, one for each line of the group at most.
    u32 countedRuns[2][5];
    u32 counted[2] = {0, 0};
    u32 scanned = 0;     // the buffers of the group scanned
    u32 ns = 0, ne = 0;  // its run starts and ends so far
    s32 runLine = 0;     // the line of the last run scanned (at first the reference line)
    s32 pendingCheck = -1;  // the last line of the group before, while it is not built
    u32 pendingRuns = 0;
    // The every-fifth-line check after `line`, its words built.
    auto FifthLineCheck = [&](s32 line) -> bool {
        return line % 5 != 4 || st.bytes < (line + 1) * s32(bytesPerLine);
    };
    // The words of runs [0, runs) of group buffer g, on a line of the group;
    // then their counts cleared, an open run's moved with its start to 0.
    // False when the words reject the band.
    auto BuildGroupRuns = [&](u32 g, u32 runs, s32 line) -> bool {
        if (!BuildWords<WRITE>(out, st, groupStarts[g], groupEnds[g], groupCounts[g], runs, width,
                               RunVectorLineLimit(line, lines, bytesPerLine, limit)))
            return false;
        u32 kept = 0;
        for (u32 j = 0; j < counted[g]; ++j) {
            const u32 r = countedRuns[g][j];
            const u16 c = groupCounts[g][r];
            groupCounts[g][r] = 0;
            if (r >= runs) {
                groupCounts[g][r - runs] = c;
                countedRuns[g][kept++] = r - runs;
            }
        }
        counted[g] = kept;
        return true;
    };
    // The words of the pending group, then its check. False when they reject the band.
    auto BuildPending = [&]() -> bool {
        if (pendingCheck < 0) return true;
        const s32 check = pendingCheck;
        pendingCheck = -1;
        return BuildGroupRuns(scanned ^ 1, pendingRuns, check) && FifthLineCheck(check);
    };
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i leftmost = _mm512_set1_epi8(s8(0x80));

    for (s32 line = 0; line < lines; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        // The vectors that hold a set pixel, bit v for vector v (none on
        // the many blank lines of text, which one test of them all tells).
        u64 marked = 0;
        __m512i any = _mm512_maskz_loadu_epi8(lastBytes, p + 64 * whole);
        for (u32 v = 0; v < whole; ++v) any = _mm512_or_si512(any, _mm512_loadu_si512(p + 64 * v));
        if (_mm512_test_epi64_mask(any, any)) {
            for (u32 v = 0; v < whole; ++v) {
                const __m512i bytes = _mm512_loadu_si512(p + 64 * v);
                marked |= u64(_mm512_test_epi64_mask(bytes, bytes) != 0) << v;
            }
            if (whole < vectors) {
                const __m512i bytes = _mm512_maskz_loadu_epi8(lastBytes, p + 64 * whole);
                marked |= u64(_mm512_test_epi64_mask(bytes, bytes) != 0) << whole;
            }
        }
        // Each line 1 and its unequal neighbour pairs, of the marked
        // vectors: those of a blank one are equal but at most its last.
        u32 unequal = 0;
        if (marked) {
            u16* const starts = groupStarts[scanned];
            u16* const ends = groupEnds[scanned];
            // The line's first run (its start the next one): its count.
            groupCounts[scanned][ns] = u16(line - runLine);
            countedRuns[scanned][counted[scanned]++] = ns;
            runLine = line;
            for (u64 left = marked; left; left = _blsr_u64(left)) {
                const u32 v = u32(_tzcnt_u64(left));
                const u32 at = 64 * v;
                const __mmask64 inLine = v < whole ? ~0ull : lastBytes;
                const __m512i bytes = _mm512_maskz_loadu_epi8(inLine, p + at);
                // The byte before each one, from one byte further back
                // (none before the line's first; a blank vector's are 0),
                // then each pixel's left neighbour: the bit above, for bit
                // 7 bit 0 of the byte before. The unequal pairs are those
                // of each byte of the line and the one before.
                const __mmask64 upBytes = (v < whole ? ~0ull : lastUp) & (v == 0 ? ~1ull : ~0ull);
                const __m512i up = _mm512_maskz_loadu_epi8(upBytes, ByteBefore(p + at));
                unequal += u32(_mm_popcnt_u64(_mm512_mask_cmpneq_epi8_mask(inLine & upBytes, bytes, up)));
                const __m512i neighbour = _mm512_ternarylogic_epi32(leftmost, _mm512_slli_epi16(up, 7),
                                                                    _mm512_srli_epi16(bytes, 1), 0xCA);  // a ? b : c
                const __m512i runStarts = _mm512_andnot_si512(neighbour, bytes);
                const __m512i runEnds = _mm512_andnot_si512(bytes, neighbour);
                const __mmask64 startBytes = _mm512_test_epi8_mask(runStarts, runStarts);
                const __mmask64 endBytes = _mm512_test_epi8_mask(runEnds, runEnds);
                // A byte with two starts or two ends (three edges or more).
                const __mmask64 crowded = _mm512_test_epi8_mask(runStarts, _mm512_sub_epi8(runStarts, one)) |
                                          _mm512_test_epi8_mask(runEnds, _mm512_sub_epi8(runEnds, one));
                if (!crowded) {
                    const u32 startCount = u32(_mm_popcnt_u64(startBytes)), endCount = u32(_mm_popcnt_u64(endBytes));
                    StoreHalfPositions(starts + ns, _mm512_maskz_compress_epi8(startBytes, HalfPositions(runStarts)),
                                       8 * at, u32(_mm_popcnt_u32(u32(startBytes))), startCount);
                    StoreHalfPositions(ends + ne, _mm512_maskz_compress_epi8(endBytes, HalfPositions(runEnds)),
                                       8 * at, u32(_mm_popcnt_u32(u32(endBytes))), endCount);
                    ns += startCount;
                    ne += endCount;
                } else {
                    StoreLanePositions(starts, ns, ReverseBitsInBytes512(runStarts), 8 * at);
                    StoreLanePositions(ends, ne, ReverseBitsInBytes512(runEnds), 8 * at);
                }
                // A run to the end of the vector, when the next one is blank,
                // ends there (at the line end after the last vector).
                ends[ne] = u16(8 * at + 512);
                ne += (v < whole ? u32(p[at + 63]) & 1 : 0) & ~u32(marked >> (v + 1));
                if (ns >= PIECE_RUNS) {  // build the runs so far; an open run's start stays
                    if (!BuildPending() || !BuildGroupRuns(scanned, ne, line)) return RUN_VECTORS_REJECTED;
                    starts[0] = starts[ns - 1];
                    ns -= ne;
                    ne = 0;
                }
            }
            // The group before is built after this line's scan, by when its
            // positions have left the stores in flight.
            if (pendingCheck >= 0 && !BuildPending()) return RUN_VECTORS_REJECTED;
        }
        if (line % 5 == 4 || line + 1 == lines) {  // the group's last line
            if (ns > 0) {  // its words built after the next marked line's scan, or at the end
                pendingCheck = line;
                pendingRuns = ne;
                scanned ^= 1;
                ns = ne = 0;
            } else if (!BuildPending() || !FifthLineCheck(line)) {
                return RUN_VECTORS_REJECTED;
            }
        }
        least6 += 1 + unequal;
    }
    if (!BuildPending()) return RUN_VECTORS_REJECTED;
    return EndRunVectors<WRITE>(out, st.bytes, raw);
}

}  // namespace

DRV_AVX512 u32 CountRunsAvx512(const u8* band, u32 lines, u32 bytesPerLine, u32 enough) {
    // Each 64-bit lane in reading order (bytes swapped): pixel j at bit 63 - j;
    // a run starts at a set pixel whose left neighbour (the bit above, or bit
    // 0 of the lane before) is clear.
    const __m512i readingOrder = _mm512_broadcast_i32x4(
        _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    const __m512i one = _mm512_set1_epi64(1);
    const u32 vectors = (bytesPerLine + 63) / 64;
    u32 runs = 0;
    for (u32 l = 0; l < lines; ++l) {
        const u8* p = band + size_t(l) * bytesPerLine;
        __m512i sum = _mm512_setzero_si512();
        __m512i previous = _mm512_setzero_si512();
        u32 inRun = 0;
        bool marked = false;  // the line has a set pixel
        for (u32 v = 0; v < vectors; ++v) {
            const u32 left = bytesPerLine - 64 * v;
            const __mmask64 inLine = left >= 64 ? ~0ull : _bzhi_u64(~0ull, left);
            const __m512i bytes = _mm512_maskz_loadu_epi8(inLine, p + 64 * v);
            if (!inRun && !_mm512_test_epi64_mask(bytes, bytes)) continue;
            const __m512i w = _mm512_shuffle_epi8(bytes, readingOrder);
            const __m512i carried = _mm512_slli_epi64(_mm512_alignr_epi64(w, previous, 7), 63);
            const __m512i starts = _mm512_andnot_si512(_mm512_or_si512(_mm512_srli_epi64(w, 1), carried), w);
            sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(starts));
            previous = w;
            inRun = u32(_mm512_test_epi64_mask(w, one)) >> 7;
            marked = true;
        }
        if (marked) runs += u32(_mm512_reduce_add_epi64(sum));
        if (runs >= enough) break;
    }
    return runs;
}

u32 RunVectorsAvx512(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write, u32& least6) {
    return write ? RunVectorsT<true>(out, band, lines, bytesPerLine, least6)
                 : RunVectorsT<false>(nullptr, band, lines, bytesPerLine, least6);
}

}  // namespace drvfb

#endif
