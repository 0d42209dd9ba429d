// Word-level helpers of the band codecs: the processor- and compiler-specific
// code (SSE2 byte compares, population count, forced inlining), each with a
// portable fallback that gives the same results.
#pragma once

#include <bit>
#include <cstring>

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

// The recent list of the block dictionary: 8 slot numbers and the groups
// those slots hold.
struct RecentGroups {
    u32 slot[8];
    u32 group[8];
};

// Bit r set when group[r] == g.
inline u32 RecentMatchMaskPortable(const u32* group, u32 g) {
    u32 mask = 0;
    for (u32 r = 0; r < 8; ++r) mask |= u32(group[r] == g) << r;
    return mask;
}

inline u32 RecentMatchMask(const u32* group, u32 g) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int(g));
    const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)), v);
    const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 4)), v);
    return u32(_mm_movemask_ps(_mm_castsi128_ps(lo))) | u32(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4;
#else
    return RecentMatchMaskPortable(group, g);
#endif
}

// Slot `slot` now holds g: every recent entry naming it follows.
inline void ReplaceRecentGroup(RecentGroups& recent, u32 slot, u32 g) {
    for (u32 r = 0; r < 8; ++r) recent.group[r] = recent.slot[r] == slot ? g : recent.group[r];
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

}  // namespace drvfb
