// The band codecs with AVX2. Method 4: each line's edges found 256 pixels at
// a time (bit order turned by a nibble table, the one-pixel shift carried
// across the 64-bit lanes, blank blocks skipped), the code words built from
// each 64-bit lane of edges by a walk over its set bits. The run count of
// the method choice by the same shift and a nibble-table population count;
// method 6's equal neighbours 32 pairs by one compare.
#include "stream/codec_simd.h"

#ifdef DRV_CODECS_AVX2

#include <immintrin.h>

#include <cstring>

#include "stream/printer_stream.h"

namespace drvfb {

namespace {

// The most a 64-bit lane of edges can add: 32 words of 6 bytes, and the
// 8-byte store of the last one. Further from the bound than that, the lane's
// words are neither tested nor written byte by byte.
constexpr s32 LANE_BYTES = 32 * 6 + 8;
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

struct RunVectorState {
    s32 bytes;     // code-word bytes so far
    s32 refLine;
    s32 refStart;
    s32 count;     // line - refLine for the line's first word, then 0
    s32 runStart;  // of the run still open
    bool open;     // a run has started and not ended yet
};

// The word for the run [start, end) on `line`; false when it rejects the
// band. CHECKED: near the bound, where each word is tested and written byte
// by byte; elsewhere one 8-byte store.
template <bool WRITE, bool CHECKED>
DRV_AVX2_INLINE bool Word(u8* out, RunVectorState& st, s32 line, u32 width, s32 lineLimit, s32 start, s32 end) {
    const s32 length = end - start;
    // Starts on a line lie within 16376 pixels of each other: the 16-bit
    // difference is the plain one.
    const s32 delta = start - st.refStart;
    // Most words of text are short ones on the same line.
    if (!CHECKED && ((st.count == 0) & (u32(length) <= 63) & (u32(delta + 128) <= 255))) {
        if constexpr (WRITE) PutBe16(out + st.bytes, u16(length << 8 | (delta & 0xFF)));
        st.bytes += 2;
        st.refStart = start;
        return true;
    }
    // The form by the signs of differences; long implies medium.
    const s32 count = st.count;
    const s32 mid = delta + 128, far = delta + 8192;
    const u32 isMedium = u32((1 - count) | (63 - length) | mid | (255 - mid)) >> 31;
    const u32 isLong = u32((3 - count) | (4095 - length) | far | (16383 - far)) >> 31;
    const s32 size = s32(2 + 2 * isMedium + 2 * isLong);
    if (CHECKED && st.bytes + size >= lineLimit) return false;
    if constexpr (WRITE) {
        const u64 shortWord = u64(u32(count << 6) + u32(length)) << 56 | u64(u8(delta)) << 48;
        const u64 mediumWord = u64(0x8000u + (u32(delta) & 0x3FFFu)) << 48 |
                               u64(0x8000u + (u32(count) << 12) + u32(length)) << 32;
        const u32 distance = u32(delta) + u32(count) * width;
        const u64 longWord = u64(0xC0000000u + (distance & 0x3FFFFFFFu)) << 32 | u64(0xC000u + u32(length)) << 16;
        u64 v = shortWord ^ ((shortWord ^ mediumWord) & (0 - u64(isMedium)));
        v ^= (v ^ longWord) & (0 - u64(isLong));
        if constexpr (CHECKED) {
            for (s32 k = 0; k < size; ++k) out[st.bytes + k] = u8(v >> (56 - 8 * k));
        } else {
            StoreBe64(out + st.bytes, v);
        }
    }
    st.bytes += size;
    st.refLine = line;
    st.refStart = start;
    st.count = 0;
    return true;
}

// The words of the runs that end or begin in the 64 pixels from x, edges e
// (bit j: pixel x + j differs from the one before), lowest first: edges pair
// up as start and end, a lone start stays open.
template <bool WRITE, bool CHECKED>
DRV_AVX2_INLINE bool LaneWords(u8* out, RunVectorState& st, s32 line, u32 width, s32 lineLimit, u64 e, s32 x) {
    if (st.open) {  // the first edge ends the open run
        const s32 k = s32(_tzcnt_u64(e));
        e = _blsr_u64(e);
        st.open = false;
        if (!Word<WRITE, CHECKED>(out, st, line, width, lineLimit, st.runStart, x + k)) return false;
    }
    while (e) {
        const s32 k1 = s32(_tzcnt_u64(e));
        e = _blsr_u64(e);
        if (!e) {
            st.runStart = x + k1;
            st.open = true;
            break;
        }
        const s32 k2 = s32(_tzcnt_u64(e));
        e = _blsr_u64(e);
        if (!Word<WRITE, CHECKED>(out, st, line, width, lineLimit, x + k1, x + k2)) return false;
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
    RunVectorState st{0, 0, 0, 0, 0, false};
    alignas(32) u64 edges[4];

    for (s32 line = 0; line < lines; ++line) {
        const u8* p = band + u32(line) * bytesPerLine;
        // Words reaching the bound of the next every-fifth-line check reject
        // the band then already.
        const s32 check = line + 4 - line % 5;
        s32 lineLimit = limit;
        if (check < lines && (check + 1) * s32(bytesPerLine) < limit) lineLimit = (check + 1) * s32(bytesPerLine);
        st.count = line - st.refLine;
        st.open = false;

        __m256i previous = _mm256_setzero_si256();  // the block before, in pixel order
        for (u32 b = 0; b < blocks; ++b) {
            const u32 at = 32 * b;
            const __m256i bytes = LoadLineBlock(p + at, u32(bytesPerLine) - at);
            if (!st.open && _mm256_testz_si256(bytes, bytes)) continue;  // blank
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
                const s32 x = s32(8 * at + 64 * q);
                const bool ok = st.bytes + LANE_BYTES < lineLimit
                                    ? LaneWords<WRITE, false>(out, st, line, width, lineLimit, edges[q], x)
                                    : LaneWords<WRITE, true>(out, st, line, width, lineLimit, edges[q], x);
                if (!ok) return RUN_VECTORS_REJECTED;
            }
        }
        // A run to the line end ends there.
        if (st.open && !Word<WRITE, true>(out, st, line, width, lineLimit, st.runStart, s32(width)))
            return RUN_VECTORS_REJECTED;

        if (line % 5 == 4 && st.bytes >= (line + 1) * s32(bytesPerLine)) return RUN_VECTORS_REJECTED;
    }
    if (st.bytes + 4 >= raw) return RUN_VECTORS_REJECTED;
    const u32 size = u32(st.bytes);
    const u32 end = (size + 2 + 3) & ~3u;  // terminator, then 0x0000 to a multiple of 4
    if (WRITE)
        for (u32 k = size; k < end; ++k) out[k] = 0;
    return end;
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
