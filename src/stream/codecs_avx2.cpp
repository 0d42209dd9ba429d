// The band codecs with AVX2. Method 4: each line's edges found 256 pixels at
// a time (bit order turned by a nibble table, the one-pixel shift carried
// across the 64-bit lanes, blank blocks skipped), their positions gathered
// eight at a time from each 64-bit lane, then the code words built 8 runs at
// a time without branches: all three forms computed, the form chosen by
// masks, each word stored as 8 bytes at the running sum of the sizes (no
// compressing store on AVX2; each store's surplus is overwritten by the
// next word or lies past the words). The run count of
// the method choice by the same shift and a nibble-table population count;
// method 6's equal neighbours 32 pairs by one compare.
#include "stream/codec_simd.h"

#ifdef DRV_CODECS_AVX2

#include <immintrin.h>

#include <cstring>

#include "stream/printer_stream.h"
#include "stream/run_vector_words.h"

namespace drvfb {

namespace {

static_assert(RUN_VECTORS_MAX_BYTES_PER_LINE * 8 < 32768, "positions and start differences fit 16 bits");

// Bit order within every byte reversed: pixel j of the 32 bytes at bit j of
// its 64-bit lane.
DRV_AVX2_INLINE __m256i ReverseBitsInBytes256(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7,
                                           0xF, 0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB,
                                           0x7, 0xF);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_or_si256(_mm256_slli_epi16(lo, 4), hi);
}

// The 64-bit lanes moved up by one: lane 0 from the last lane of `before`.
DRV_AVX2_INLINE __m256i LanesUpByOne(__m256i v, __m256i before) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 8);
}

// 32 bytes of a line from p on, clear past its `left` bytes.
DRV_AVX2_INLINE __m256i LoadLineBlock(const u8* p, u32 left) {
    if (left >= 32) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    alignas(32) u8 tail[32] = {};
    std::memcpy(tail, p, left);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
}

// Edge positions held before their words are built; a line of more edges
// is built in pieces. The buffer takes one more block's edges (256), the
// line end, the 7 positions that the gathering writes past its count and
// the 16 that the last batch reads past it.
constexpr u32 PIECE_EDGES = 1024;
constexpr u32 EDGE_BUFFER = PIECE_EDGES + 256 + 1 + 7 + 16;
// How far past the words so far one batch of 8 writes: the last word at
// most 7 x 6 bytes on, and its 8-byte store.
constexpr s32 BATCH_REACH = 7 * 6 + 8;
static_assert(BATCH_REACH >= 8 * 6, "a batch that stays below the bound cannot reject");

// The positions of the set bits of m (not 0), plus base, from pos on: eight
// a step, the last step's surplus entries past the count overwritten later.
// Returns the count.
DRV_AVX2_INLINE u32 GatherEdges(u16* pos, u64 m, u32 base) {
    const u32 k = u32(_mm_popcnt_u64(m));
    u16* d = pos;
    for (;;) {
#pragma GCC unroll 8
        for (u32 j = 0; j < 8; ++j) {
            d[j] = u16(base + u32(_tzcnt_u64(m)));
            m = _blsr_u64(m);
        }
        if (!m) break;
        d += 8;
    }
    return k;
}

// The 16 entries after the n positions set to 0: the last batch of
// BuildWords reads them (its lanes past the count are unused, but the
// reads stay of defined memory).
DRV_AVX2_INLINE void ClearPastEdges(u16* pos, u32 n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pos + n), _mm256_setzero_si256());
}

// The words of `pairs` runs, pos[2i] the start and pos[2i + 1] the end of
// run i, all on `line`; false when they reject the band.
template <bool WRITE>
DRV_AVX2_INLINE bool BuildWords(u8* out, RunVectorState& st, const u16* pos, u32 pairs, s32 line, u32 width,
                                s32 lineLimit) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i toBefore = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    const __m256i bigEndian16 = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                                                 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    alignas(32) u64 words[8];
    for (u32 i = 0; i < pairs; i += 8) {
        const u32 k = pairs - i < 8 ? pairs - i : 8;
        const u32 lanes = _bzhi_u32(0xFF, k);
        const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pos + 2 * i));
        const __m256i start = _mm256_and_si256(pair, low16);
        const __m256i length = _mm256_sub_epi32(_mm256_srli_epi32(pair, 16), start);
        // Each run's reference start: the run before it, the state's for the first.
        const __m256i before =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(start, toBefore), _mm256_set1_epi32(st.refStart), 1);
        const __m256i delta = _mm256_sub_epi32(start, before);
        const __m256i count = _mm256_setr_epi32(st.count, 0, 0, 0, 0, 0, 0, 0);
        const __m256i medium = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(1)),
                            _mm256_cmpgt_epi32(length, _mm256_set1_epi32(63))),
            _mm256_or_si256(_mm256_cmpgt_epi32(delta, _mm256_set1_epi32(127)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(-128), delta)));
        const __m256i wide = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(3)),
                            _mm256_cmpgt_epi32(length, _mm256_set1_epi32(4095))),
            _mm256_or_si256(_mm256_cmpgt_epi32(delta, _mm256_set1_epi32(8191)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(-8192), delta)));
        const u32 mediumLanes = u32(_mm256_movemask_ps(_mm256_castsi256_ps(medium))) & lanes;
        const u32 wideLanes = u32(_mm256_movemask_ps(_mm256_castsi256_ps(wide))) & lanes;
        if constexpr (!WRITE) {
            st.bytes += s32(2 * k + 2 * u32(_mm_popcnt_u32(mediumLanes)) + 2 * u32(_mm_popcnt_u32(wideLanes)));
            if (st.bytes >= lineLimit) return false;  // rejection is certain
        } else if (st.bytes + BATCH_REACH >= lineLimit) {
            for (u32 j = 0; j < k; ++j)
                if (!CheckedRunVectorWord<WRITE>(out, st, line, width, lineLimit, pos[2 * (i + j)], pos[2 * (i + j) + 1]))
                    return false;
            continue;
        } else {
            // The 16-bit units of each form, big-endian once swapped.
            const __m256i distance = _mm256_add_epi32(delta, _mm256_setr_epi32(st.count * s32(width), 0, 0, 0, 0, 0, 0, 0));
            const __m256i shortUnit =
                _mm256_or_si256(_mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(count, 6), length), 8),
                                _mm256_and_si256(delta, _mm256_set1_epi32(0xFF)));
            const __m256i mediumUnit0 =
                _mm256_add_epi32(_mm256_set1_epi32(0x8000), _mm256_and_si256(delta, _mm256_set1_epi32(0x3FFF)));
            const __m256i mediumUnit1 =
                _mm256_add_epi32(_mm256_set1_epi32(0x8000), _mm256_add_epi32(_mm256_slli_epi32(count, 12), length));
            const __m256i longUnit0 = _mm256_add_epi32(
                _mm256_set1_epi32(0xC000), _mm256_and_si256(_mm256_srli_epi32(distance, 16), _mm256_set1_epi32(0x3FFF)));
            const __m256i longUnit1 = _mm256_and_si256(distance, low16);
            const __m256i longUnit2 = _mm256_add_epi32(_mm256_set1_epi32(0xC000), length);
            const __m256i unit0 = _mm256_blendv_epi8(_mm256_blendv_epi8(shortUnit, mediumUnit0, medium), longUnit0, wide);
            const __m256i unit1 = _mm256_blendv_epi8(mediumUnit1, longUnit1, wide);
            const __m256i units01 = _mm256_or_si256(unit0, _mm256_slli_epi32(unit1, 16));
            // Words 0, 1, 4, 5 and 2, 3, 6, 7 as 64-bit lanes (units 0, 1, 2 and a spare).
            _mm256_store_si256(reinterpret_cast<__m256i*>(words),
                               _mm256_shuffle_epi8(_mm256_unpacklo_epi32(units01, longUnit2), bigEndian16));
            _mm256_store_si256(reinterpret_cast<__m256i*>(words + 4),
                               _mm256_shuffle_epi8(_mm256_unpackhi_epi32(units01, longUnit2), bigEndian16));
            static constexpr u8 SLOT[8] = {0, 1, 4, 5, 2, 3, 6, 7};
            u32 at = u32(st.bytes);
            auto put = [&](u32 j) DRV_AVX2 __attribute__((always_inline)) {
                std::memcpy(out + at, &words[SLOT[j]], 8);
                at += 2 + 2 * ((mediumLanes >> j) & 1) + 2 * ((wideLanes >> j) & 1);
            };
            if (k == 8) {  // whole batches without a loop
                put(0), put(1), put(2), put(3), put(4), put(5), put(6), put(7);
            } else {
                for (u32 j = 0; j < k; ++j) put(j);
            }
            st.bytes = s32(at);
        }
        st.refLine = line;
        st.refStart = pos[2 * (i + k - 1)];
        st.count = 0;
    }
    return true;
}

template <bool WRITE>
DRV_AVX2 u32 RunVectorsT(u8* out, const u8* band, u16 lines, u16 bytesPerLine) {
    if (bytesPerLine > RUN_VECTORS_MAX_BYTES_PER_LINE) return RUN_VECTORS_REJECTED;
    const s32 raw = s32(lines) * bytesPerLine;
    const s32 limit = raw - 4;
    const u32 width = u32(bytesPerLine) * 8;
    const u32 blocks = (u32(bytesPerLine) + 31) / 32;
    RunVectorState st{0, 0, 0, 0};
    alignas(32) u16 pos[EDGE_BUFFER];
    alignas(32) u64 edges[4];

    for (s32 line = 0; line < lines; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        const s32 lineLimit = RunVectorLineLimit(line, lines, bytesPerLine, limit);
        st.count = line - st.refLine;

        u32 n = 0;  // edge positions in pos
        __m256i previous = _mm256_setzero_si256();  // the block before, in pixel order
        for (u32 b = 0; b < blocks; ++b) {
            const u32 at = 32 * b;
            const __m256i bytes = LoadLineBlock(p + at, u32(bytesPerLine) - at);
            // Blank, outside a run (an odd count: a run is open).
            if (!(n & 1) && _mm256_testz_si256(bytes, bytes)) continue;
            const __m256i w = ReverseBitsInBytes256(bytes);
            const __m256i carried = _mm256_srli_epi64(LanesUpByOne(w, previous), 63);
            const __m256i e = _mm256_xor_si256(w, _mm256_or_si256(_mm256_slli_epi64(w, 1), carried));
            previous = w;
            u32 lanesWithEdges =
                ~u32(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(e, _mm256_setzero_si256())))) & 0xF;
            _mm256_store_si256(reinterpret_cast<__m256i*>(edges), e);
            while (lanesWithEdges) {
                const u32 q = u32(_tzcnt_u32(lanesWithEdges));
                lanesWithEdges = _blsr_u32(lanesWithEdges);
                n += GatherEdges(pos + n, edges[q], 8 * at + 64 * q);
            }
            if (n >= PIECE_EDGES) {  // build the pairs so far; an open run's start stays
                ClearPastEdges(pos, n);
                if (!BuildWords<WRITE>(out, st, pos, n / 2, line, width, lineLimit)) return RUN_VECTORS_REJECTED;
                pos[0] = pos[n - 1];
                n &= 1;
            }
        }
        if (n & 1) pos[n++] = u16(width);  // a run to the line end ends there
        if (n) {
            ClearPastEdges(pos, n);
            if (!BuildWords<WRITE>(out, st, pos, n / 2, line, width, lineLimit)) return RUN_VECTORS_REJECTED;
        }

        if (line % 5 == 4 && st.bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
    }
    return EndRunVectors<WRITE>(out, st.bytes, raw);
}

}  // namespace

DRV_AVX2 u32 CountRunsAvx2(const u8* band, u32 lines, u32 bytesPerLine, u32 enough) {
    // Each 64-bit lane in reading order (bytes swapped): pixel j at bit 63 - j;
    // a run starts at a set pixel whose left neighbour (the bit above, or bit
    // 0 of the lane before) is clear.
    const __m256i readingOrder = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                                  2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i ones = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                          2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const u32 blocks = (bytesPerLine + 31) / 32;
    u32 runs = 0;
    for (u32 l = 0; l < lines; ++l) {
        const u8* p = band + size_t(l) * bytesPerLine;
        __m256i sum = _mm256_setzero_si256();
        __m256i previous = _mm256_setzero_si256();
        bool inRun = false;
        bool marked = false;  // the line has a set pixel
        for (u32 b = 0; b < blocks; ++b) {
            const __m256i bytes = LoadLineBlock(p + 32 * b, bytesPerLine - 32 * b);
            if (!inRun && _mm256_testz_si256(bytes, bytes)) continue;
            const __m256i w = _mm256_shuffle_epi8(bytes, readingOrder);
            const __m256i carried = _mm256_slli_epi64(LanesUpByOne(w, previous), 63);
            const __m256i starts = _mm256_andnot_si256(_mm256_or_si256(_mm256_srli_epi64(w, 1), carried), w);
            // At most 8 a byte: the bytes' counts summed per lane.
            const __m256i count = _mm256_add_epi8(
                _mm256_shuffle_epi8(ones, _mm256_and_si256(starts, nibble)),
                _mm256_shuffle_epi8(ones, _mm256_and_si256(_mm256_srli_epi16(starts, 4), nibble)));
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(count, _mm256_setzero_si256()));
            previous = w;
            inRun = _mm256_extract_epi64(w, 3) & 1;
            marked = true;
        }
        if (marked) {
            const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            runs += u32(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
        }
        if (runs >= enough) break;
    }
    return runs;
}

namespace {
// Bit j: line[at + j] == line[at + j + 1], for j < 32.
DRV_AVX2_INLINE u64 Equal32(const u8* line, u32 at) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + at + 1));
    return u64(u32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b))));
}
}  // namespace

DRV_AVX2 bool EqualNeighboursAvx2(u64* e, const u8* line, u32 n) {
    u32 i = 0;
    u64 all = ~0ull;
    for (; i + 65 <= n; i += 64) {
        e[i / 64] = Equal32(line, i) | Equal32(line, i + 32) << 32;
        all &= e[i / 64];
    }
    if (i < n) {  // 1 .. 64 bytes left, one pair fewer
        const u32 left = n - i;
        const u64 pairs = _bzhi_u64(~0ull, left - 1);
        u64 tail = 0;
        if (left == 1) {
            tail = 0;
        } else if (n >= 65) {  // the last 64 pairs, those before i shifted out
            tail = (Equal32(line, n - 65) | Equal32(line, n - 33) << 32) >> (65 - left);
        } else {
            alignas(32) u8 copy[96] = {};
            std::memcpy(copy, line, n);
            const __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(copy));
            const __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(copy + 32));
            const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(copy + 1));
            const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(copy + 33));
            tail = pairs & (u64(u32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a0, b0)))) |
                            u64(u32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a1, b1)))) << 32);
        }
        e[i / 64] = tail;
        all &= tail | ~pairs;
    }
    return all == ~0ull;
}

u32 RunVectorsAvx2(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write) {
    return write ? RunVectorsT<true>(out, band, lines, bytesPerLine)
                 : RunVectorsT<false>(nullptr, band, lines, bytesPerLine);
}

}  // namespace drvfb

#endif
