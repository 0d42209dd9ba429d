// Integer aliases and explicit byte-order helpers. Settings, command operands
// and recordings are little-endian; printer-stream fields and the words of a
// raster line are big-endian. Nothing ever overlays a struct on outside bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drvfb {

// The word helpers below load and store native words and swap them where a
// big-endian word is meant: they are written for little-endian processors
// (x86, x86-64, ARM as Windows and Linux run it).
static_assert(std::endian::native == std::endian::little, "the byte-order helpers assume a little-endian host");

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;

constexpr u16 ReadLe16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
constexpr u32 ReadLe32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
inline void WriteLe16(u8* p, u16 v) { p[0] = u8(v); p[1] = u8(v >> 8); }
inline void WriteLe32(u8* p, u32 v) {
    p[0] = u8(v); p[1] = u8(v >> 8); p[2] = u8(v >> 16); p[3] = u8(v >> 24);
}

inline u8* PutBe16(u8* out, u16 v) { out[0] = u8(v >> 8); out[1] = u8(v); return out + 2; }
inline u8* PutBe32(u8* out, u32 v) {
    out[0] = u8(v >> 24); out[1] = u8(v >> 16); out[2] = u8(v >> 8); out[3] = u8(v);
    return out + 4;
}

constexpr u32 ByteSwap32(u32 v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}
constexpr u64 ByteSwap64(u64 v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#else
    return (u64(ByteSwap32(u32(v))) << 32) | ByteSwap32(u32(v >> 32));
#endif
}

// 32-bit word of a raster line (or brush, or source row), bit 31 leftmost.
inline u32 LoadBe32(const void* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return ByteSwap32(v);
}
inline void StoreBe32(void* p, u32 v) {
    v = ByteSwap32(v);
    std::memcpy(p, &v, 4);
}
inline void StoreBe64(void* p, u64 v) {
    v = ByteSwap64(v);
    std::memcpy(p, &v, 8);
}
inline u64 LoadBe64(const void* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return ByteSwap64(v);
}

// Masks over a big-endian word: n leading one bits, and all ones shifted right by n.
constexpr u32 LeadingOnes(unsigned n) { return n == 0 ? 0 : ~0u << (32 - n); }
constexpr u32 OnesFrom(unsigned n) { return n >= 32 ? 0 : ~0u >> n; }
static_assert(LeadingOnes(1) == 0x80000000u && LeadingOnes(32) == ~0u && OnesFrom(0) == ~0u);

}  // namespace drvfb
