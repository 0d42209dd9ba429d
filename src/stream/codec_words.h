// Word-level helpers of the band codecs: the processor- and compiler-specific
// code (SSE2 byte compares, population count, forced inlining), each with a
// portable fallback that gives the same results.
#pragma once

#include <bit>
#include <cstring>
#include <initializer_list>

#include "platform/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define DRV_ALWAYS_INLINE __attribute__((always_inline))
#else
#define DRV_ALWAYS_INLINE
#endif

namespace drvfb {

// e[w] bit i: line[64w + i] == line[64w + i + 1], for 64w + i + 1 < n.
// The portable form: eight neighbour pairs per step.
inline void EqualNeighboursPortable(u64* e, const u8* line, u32 n) {
    const u32 words = (n + 63) / 64;
    for (u32 w = 0; w < words; ++w) e[w] = 0;
    u32 i = 0;
    for (; i + 9 <= n; i += 8) {
        u64 a, b;
        std::memcpy(&a, line + i, 8);  // memory byte k is bits 8k..8k+7 (little-endian)
        std::memcpy(&b, line + i + 1, 8);
        const u64 x = a ^ b;
        u64 bits = 0;
        for (u32 k = 0; k < 8; ++k) bits |= u64(((x >> (8 * k)) & 0xFF) == 0) << k;
        e[i / 64] |= bits << (i % 64);
    }
    for (; i + 1 < n; ++i) e[i / 64] |= u64(line[i] == line[i + 1]) << (i % 64);
}

inline void EqualNeighbours(u64* e, const u8* line, u32 n) {
#if defined(__SSE2__)
    const u32 words = (n + 63) / 64;
    u32 i = 0;
    auto equal16 = [line](u32 at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at + 1));
        return u64(u32(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
    };
    for (; i + 65 <= n; i += 64)
        e[i / 64] = equal16(i) | equal16(i + 16) << 16 | equal16(i + 32) << 32 | equal16(i + 48) << 48;
    if (i / 64 < words) e[i / 64] = 0;
    for (; i + 17 <= n; i += 16) e[i / 64] |= equal16(i) << (i % 64);
    for (; i + 1 < n; ++i) e[i / 64] |= u64(line[i] == line[i + 1]) << (i % 64);
#else
    EqualNeighboursPortable(e, line, n);
#endif
}

// A short method 6 code as one 16-byte store at out: a run's 2 bytes
// (runCode, the count byte first in memory), or a literal's header and then
// its bytes from `bytes` (up to 15 of them). 16 bytes are read from bytes
// and written at out; the bytes after the code are left over for the next.
inline void StoreShortByteRunCodePortable(u8* out, const u8* bytes, bool run, u16 runCode, u8 header) {
    std::memcpy(out + 1, bytes, 15);
    out[0] = header;
    if (run) {
        out[0] = u8(runCode), out[1] = u8(runCode >> 8);
        std::memset(out + 2, 0, 14);
    }
}

inline void StoreShortByteRunCode(u8* out, const u8* bytes, bool run, u16 runCode, u8 header) {
#if defined(__SSE2__)
    const __m128i literal = _mm_or_si128(_mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), 1),
                                         _mm_cvtsi32_si128(header));
    const __m128i pick = _mm_set1_epi8(run ? -1 : 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_and_si128(pick, _mm_cvtsi32_si128(runCode)), _mm_andnot_si128(pick, literal)));
#else
    StoreShortByteRunCodePortable(out, bytes, run, runCode, header);
#endif
}

// Set bits of x; no call to a library routine where the target has no
// population-count instruction.
inline u32 Ones(u64 x) {
#if defined(__POPCNT__)
    return u32(std::popcount(x));
#else
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return u32((x * 0x0101010101010101ull) >> 56);
#endif
}

// Runs of set pixels over `lines` lines of `bytesPerLine` bytes (a run ends
// at every line end): the pixels whose left neighbour on the line is clear.
// 0 when the band has no set bit. The count stops after the line on which it
// reaches `enough` (it is then at least that).
template <typename POPCOUNT>
DRV_ALWAYS_INLINE inline u32 CountRunsWith(const u8* band, u32 lines, u32 bytesPerLine, u32 enough,
                                           POPCOUNT popcount) {
    u32 runs = 0;
    const u32 whole = bytesPerLine / 8;
    for (u32 l = 0; l < lines; ++l) {
        const u8* p = band + size_t(l) * bytesPerLine;
        u64 carry = 0;  // the last pixel of the previous word
        for (u32 c = 0; c < whole; ++c) {
            u64 raw;
            std::memcpy(&raw, p + 8 * c, 8);
            if (raw == 0) {
                carry = 0;
                continue;
            }
            const u64 w = LoadBe64(p + 8 * c);
            runs += popcount(w & ~(w >> 1 | carry << 63));
            carry = w & 1;
        }
        for (u32 k = 8 * whole; k < bytesPerLine; ++k) {
            const u64 w = p[k];
            runs += popcount(w & ~(w >> 1 | carry << 7));
            carry = w & 1;
        }
        if (runs >= enough) break;
    }
    return runs;
}

inline u32 CountRuns(const u8* band, u32 lines, u32 bytesPerLine, u32 enough = 0xFFFFFFFF) {
    return CountRunsWith(band, lines, bytesPerLine, enough, [](u64 x) DRV_ALWAYS_INLINE { return Ones(x); });
}

// ---- Method 16: the dictionary index and the column transposition --------
// The index over the dictionary's groups: buckets of 4 ways, a bucket chosen
// by the group's upper hash bits. A bucket's ways hold the latest groups
// taken into it, the most recent first, each with its stamp (which tells
// whether the group is still in the dictionary, and its slot).
constexpr u32 DICTIONARY_BUCKETS = 1024;
constexpr u32 DICTIONARY_WAYS = 4;

constexpr u32 DictionaryHash(u32 g) { return g * 0x9E3779B1u; }
constexpr u32 DictionaryBucket(u32 g) { return DictionaryHash(g) >> 22; }
static_assert(DICTIONARY_BUCKETS == 1u << (32 - 22));

struct alignas(32) GroupWays {
    u32 group[DICTIONARY_WAYS];
    u32 stamp[DICTIONARY_WAYS];
};
static_assert(sizeof(GroupWays) == 32);

// DictionaryBucket(g) * sizeof(GroupWays), from the hash in one step.
constexpr u32 DictionaryBucketOffset(u32 g) { return DictionaryHash(g) >> (22 - 5) & ~31u; }
static_assert(DictionaryBucketOffset(0xFFFFFFFFu) == DictionaryBucket(0xFFFFFFFFu) * sizeof(GroupWays) &&
              DictionaryBucketOffset(0x01020304u) == DictionaryBucket(0x01020304u) * sizeof(GroupWays));

// Bit r set when way r holds g with a stamp above `after` (stamps and
// `after` below 2^31).
inline u32 LiveGroupMaskPortable(const GroupWays& w, u32 g, u32 after) {
    u32 mask = 0;
    for (u32 r = 0; r < DICTIONARY_WAYS; ++r) mask |= u32(w.group[r] == g && w.stamp[r] > after) << r;
    return mask;
}

// `after` in the form the compare takes, kept from one new group to the next.
struct StampFloor {
#if defined(__SSE2__)
    __m128i after;
#else
    u32 after;
#endif
};

inline StampFloor MakeStampFloor(u32 after) {
#if defined(__SSE2__)
    return {_mm_set1_epi32(int(after))};
#else
    return {after};
#endif
}

// The floor one on, as the mark steps by one.
inline StampFloor NextStampFloor(StampFloor floor) {
#if defined(__SSE2__)
    return {_mm_sub_epi32(floor.after, _mm_set1_epi32(-1))};
#else
    return {floor.after + 1};
#endif
}

inline u32 LiveGroupMask(const GroupWays& w, u32 g, StampFloor floor) {
#if defined(__SSE2__)
    const __m128i groups = _mm_load_si128(reinterpret_cast<const __m128i*>(w.group));
    const __m128i stamps = _mm_load_si128(reinterpret_cast<const __m128i*>(w.stamp));
    const __m128i live = _mm_cmpgt_epi32(stamps, floor.after);
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi32(groups, _mm_set1_epi32(int(g))), live);
    return u32(_mm_movemask_ps(_mm_castsi128_ps(hit)));
#else
    return LiveGroupMaskPortable(w, g, floor.after);
#endif
}

// g with its stamp into way 0, the other ways one on; the last way's group
// leaves.
inline void PushGroupPortable(GroupWays& w, u32 g, u32 stamp) {
    for (u32 r = DICTIONARY_WAYS - 1; r > 0; --r) {
        w.group[r] = w.group[r - 1];
        w.stamp[r] = w.stamp[r - 1];
    }
    w.group[0] = g;
    w.stamp[0] = stamp;
}

inline void PushGroup(GroupWays& w, u32 g, u32 stamp) {
#if defined(__SSE2__)
    __m128i* groups = reinterpret_cast<__m128i*>(w.group);
    __m128i* stamps = reinterpret_cast<__m128i*>(w.stamp);
    _mm_store_si128(groups, _mm_or_si128(_mm_slli_si128(_mm_load_si128(groups), 4), _mm_cvtsi32_si128(int(g))));
    _mm_store_si128(stamps, _mm_or_si128(_mm_slli_si128(_mm_load_si128(stamps), 4), _mm_cvtsi32_si128(int(stamp))));
#else
    PushGroupPortable(w, g, stamp);
#endif
}

// 8 bytes in memory order: byte k of the memory is bits 8k..8k+7.
inline u64 LoadMemoryOrder64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
    return v;
}

// Every byte's bits in reverse order.
inline u64 ReverseBitsInBytes(u64 x) {
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
}

// 64 pixels from p with pixel j (bit 7 - j % 8 of byte j / 8) at bit j.
inline u64 PixelOrder64(const u8* p) { return ReverseBitsInBytes(LoadMemoryOrder64(p)); }

// 8 bytes to memory in memory order (the inverse of LoadMemoryOrder64).
inline void StoreMemoryOrder64(u8* p, u64 v) {
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
    std::memcpy(p, &v, 8);
}

// 4 bytes in memory order: byte k of the memory is bits 8k..8k+7.
inline u32 LoadMemoryOrder32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
    return v;
}

// Transposes an 8 x 8 block of bytes held as 8 words in memory order (word r
// = row r, byte k = column k): afterwards word k holds column k, byte r from
// row r. Three rounds of swapping halves, quarters and bytes.
inline void Transpose8x8(u64 x[8]) {
    for (u32 r = 0; r < 4; ++r) {
        const u64 t = ((x[r] >> 32) ^ x[r + 4]) & 0x00000000FFFFFFFFull;
        x[r] ^= t << 32;
        x[r + 4] ^= t;
    }
    for (u32 r : {0u, 1u, 4u, 5u}) {
        const u64 t = ((x[r] >> 16) ^ x[r + 2]) & 0x0000FFFF0000FFFFull;
        x[r] ^= t << 16;
        x[r + 2] ^= t;
    }
    for (u32 r : {0u, 2u, 4u, 6u}) {
        const u64 t = ((x[r] >> 8) ^ x[r + 1]) & 0x00FF00FF00FF00FFull;
        x[r] ^= t << 8;
        x[r + 1] ^= t;
    }
}

// A block of 16 rows by 16 columns, rows `inStride` bytes apart, to 16
// columns of 16 bytes, `outStride` bytes apart: out[c * outStride + r] =
// in[r * inStride + c]. The portable form: four 8 x 8 blocks in words.
inline void TransposeBlock16Portable(u8* out, u32 outStride, const u8* in, u32 inStride) {
    for (u32 r0 = 0; r0 < 16; r0 += 8)
        for (u32 c0 = 0; c0 < 16; c0 += 8) {
            u64 x[8];
            for (u32 r = 0; r < 8; ++r) x[r] = LoadMemoryOrder64(in + size_t(r0 + r) * inStride + c0);
            Transpose8x8(x);
            for (u32 k = 0; k < 8; ++k) StoreMemoryOrder64(out + size_t(c0 + k) * outStride + r0, x[k]);
        }
}

inline void TransposeBlock16(u8* out, u32 outStride, const u8* in, u32 inStride) {
#if defined(__SSE2__)
    // Per 8 rows, three rounds of interleaving, each doubling the run of one
    // column's bytes: 2 rows (16-bit units), 4 (32-bit), 8 (64-bit), which
    // go out as halves. 8 rows keep every value in a register.
    for (u32 r0 = 0; r0 < 16; r0 += 8) {
        __m128i r[8], a[8];
        for (u32 i = 0; i < 8; ++i)
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(r0 + i) * inStride));
        // a[4h + i]: columns 8h .. 8h + 7 of rows 2i, 2i + 1.
        for (u32 i = 0; i < 4; ++i) {
            a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
            a[4 + i] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
        }
        // r[2q + j]: columns 4q .. 4q + 3 of rows 4j .. 4j + 3.
        for (u32 h = 0; h < 2; ++h)
            for (u32 j = 0; j < 2; ++j) {
                r[4 * h + j] = _mm_unpacklo_epi16(a[4 * h + 2 * j], a[4 * h + 2 * j + 1]);
                r[4 * h + 2 + j] = _mm_unpackhi_epi16(a[4 * h + 2 * j], a[4 * h + 2 * j + 1]);
            }
        // a[2q + p]: columns 4q + 2p, 4q + 2p + 1 of the 8 rows.
        for (u32 q = 0; q < 4; ++q) {
            a[2 * q] = _mm_unpacklo_epi32(r[2 * q], r[2 * q + 1]);
            a[2 * q + 1] = _mm_unpackhi_epi32(r[2 * q], r[2 * q + 1]);
        }
        for (u32 k = 0; k < 8; ++k) {
            u8* column = out + size_t(2 * k) * outStride + r0;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(column), a[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(column + outStride), _mm_unpackhi_epi64(a[k], a[k]));
        }
    }
#else
    TransposeBlock16Portable(out, outStride, in, inStride);
#endif
}

}  // namespace drvfb
