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

// 8 bytes in memory order: byte k of the memory is bits 8k..8k+7.
inline u64 LoadMemoryOrder64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
    return v;
}

}  // namespace drvfb
