// Method 4 with AVX-512: each line's runs found 512 pixels at a time (bit
// order turned by a nibble table, edges by a one-pixel shift across the
// 64-bit lanes, their positions by byte compression), then the code words
// built 16 runs at a time without branches: all three forms computed, the
// form chosen by masks, the words' 16-bit units compressed together.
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

// Edge positions held before their words are built; a line of more edges
// is built in pieces. The buffer takes one more vector's edges (512), the
// line end, and the 64 positions that the widening stores write at most.
constexpr u32 PIECE_EDGES = 1024;
constexpr u32 EDGE_BUFFER = PIECE_EDGES + 512 + 64 + 8;
// How far past the words so far one batch of 16 words may write: the
// second half's 64-byte store after the first half's 8 words (at most 48
// bytes). The words themselves take at most 16 x 6 bytes.
constexpr s32 BATCH_REACH = 48 + 64;
static_assert(BATCH_REACH > 16 * 6, "a batch that stays below the bound cannot reject");
static_assert(RUN_VECTORS_MAX_BYTES_PER_LINE * 8 < 32768, "positions and start differences fit 16 bits");

// Bit order within every byte reversed: pixel j of the 64 bytes at bit j.
DRV_AVX512_INLINE __m512i ReverseBitsInBytes512(__m512i v) {
    const __m512i table = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF));
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i lo = _mm512_shuffle_epi8(table, _mm512_and_si512(v, nibble));
    const __m512i hi = _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
    return _mm512_or_si512(_mm512_slli_epi16(lo, 4), hi);
}

// The words of `pairs` runs, pos[2i] the start and pos[2i + 1] the end of
// run i, all on `line`. False when they reject the band.
template <bool WRITE>
DRV_AVX512 bool BuildWords(u8* out, RunVectorState& st, const u16* pos, u32 pairs, s32 line, u32 width,
                           s32 lineLimit) {
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    const __m512i toFirstHalf = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i toSecondHalf = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i bigEndian16 = _mm512_broadcast_i32x4(
        _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    for (u32 i = 0; i < pairs; i += 16) {
        const u32 k = pairs - i < 16 ? pairs - i : 16;
        const __mmask16 lanes = __mmask16(_bzhi_u32(0xFFFF, k));
        const __m512i pair = _mm512_maskz_loadu_epi32(lanes, pos + 2 * i);
        const __m512i start = _mm512_and_si512(pair, low16);
        const __m512i length = _mm512_sub_epi32(_mm512_srli_epi32(pair, 16), start);
        // Each run's reference start: the run before it, the state's for the first.
        const __m512i before = _mm512_alignr_epi32(start, _mm512_set1_epi32(st.refStart), 15);
        // Starts on a line lie within 16376 pixels of each other: the 16-bit
        // difference is the plain one.
        const __m512i delta = _mm512_sub_epi32(start, before);
        const __m512i count = _mm512_maskz_set1_epi32(1, st.count);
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
        } else if (st.bytes + BATCH_REACH >= lineLimit) {
            for (u32 j = 0; j < k; ++j)
                if (!CheckedRunVectorWord<WRITE>(out, st, line, width, lineLimit, pos[2 * (i + j)], pos[2 * (i + j) + 1]))
                    return false;
            continue;
        } else {
            // The 16-bit units of each form, big-endian once swapped.
            const __m512i distance = _mm512_add_epi32(delta, _mm512_maskz_set1_epi32(1, st.count * s32(width)));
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
        st.refLine = line;
        st.refStart = pos[2 * (i + k - 1)];
        st.count = 0;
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
    RunVectorState st{0, 0, 0, 0};
    alignas(64) u16 pos[EDGE_BUFFER];
    alignas(64) u64 edges[8];
    const __m512i byteIndex = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36,
        35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
        6, 5, 4, 3, 2, 1, 0);
    const __m512i topBit = _mm512_set1_epi64(s64(1ull << 63));

    for (s32 line = 0; line < lines; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        const s32 lineLimit = RunVectorLineLimit(line, lines, bytesPerLine, limit);
        st.count = line - st.refLine;

        u32 unequal = 0;     // unequal neighbour pairs from the vectors read
        u32 n = 0;           // edge positions in pos
        __m512i previous = _mm512_setzero_si512();  // the vector before, in pixel order
        u32 inRun = 0;       // its last pixel
        for (u32 v = 0; v < vectors; ++v) {
            const u32 at = 64 * v;
            const u32 left = u32(bytesPerLine) - at;
            const __mmask64 inLine = left >= 64 ? ~0ull : _bzhi_u64(~0ull, left);
            const __m512i bytes = _mm512_maskz_loadu_epi8(inLine, p + at);
            if (!inRun && !_mm512_test_epi64_mask(bytes, bytes)) continue;  // blank
            const __mmask64 pairs = left > 64 ? ~0ull : _bzhi_u64(~0ull, left - 1);
            unequal += u32(_mm_popcnt_u64(
                _mm512_mask_cmpneq_epi8_mask(pairs, bytes, _mm512_maskz_loadu_epi8(pairs, p + at + 1))));
            const __m512i w = ReverseBitsInBytes512(bytes);
            const __m512i carried = _mm512_srli_epi64(_mm512_alignr_epi64(w, previous, 7), 63);
            const __m512i e = _mm512_xor_si512(w, _mm512_or_si512(_mm512_slli_epi64(w, 1), carried));
            previous = w;
            inRun = u32(_mm512_test_epi64_mask(w, topBit)) >> 7;
            u32 lanesWithEdges = _mm512_test_epi64_mask(e, e);
            _mm512_store_si512(edges, e);
            while (lanesWithEdges) {
                const u32 q = u32(_tzcnt_u32(lanesWithEdges));
                lanesWithEdges = _blsr_u32(lanesWithEdges);
                const u64 m = edges[q];
                const __m512i x = _mm512_maskz_compress_epi8(m, byteIndex);
                const u32 k = u32(_mm_popcnt_u64(m));
                const __m256i base = _mm256_set1_epi16(s16(8 * at + 64 * q));
                // The first 16 positions on the narrower vectors: the most a
                // lane of text has.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(pos + n),
                                    _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm512_castsi512_si128(x)), base));
                if (k > 16) {
                    const __m512i rest = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_alignr_epi32(x, x, 4)));
                    const __m512i base512 = _mm512_broadcastw_epi16(_mm256_castsi256_si128(base));
                    _mm512_storeu_si512(pos + n + 16, _mm512_add_epi16(rest, base512));
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pos + n + 48),
                                        _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm512_extracti32x4_epi32(x, 3)), base));
                }
                n += k;
            }
            if (n >= PIECE_EDGES) {  // build the pairs so far; an open run's start stays
                if (!BuildWords<WRITE>(out, st, pos, n / 2, line, width, lineLimit)) return RUN_VECTORS_REJECTED;
                pos[0] = pos[n - 1];
                n &= 1;
            }
        }
        if (n & 1) pos[n++] = u16(width);  // a run to the line end ends there
        if (n && !BuildWords<WRITE>(out, st, pos, n / 2, line, width, lineLimit)) return RUN_VECTORS_REJECTED;

        least6 += 1 + unequal;

        if (line % 5 == 4 && st.bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
    }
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
