// The band codecs on the wide vector units of x86-64 processors, in two
// levels: AVX-512 (method 4 and the run count of the method choice here,
// method 6 measuring and writing and method 16's transposition in
// compress.cpp) and AVX2 (method 4, the run
// count and method 6's equal neighbours, codecs_avx2.cpp). The callers choose
// them by the processor query (PlatformCpuFeatures) and keep the portable
// code for every other processor; all give the same bytes, lengths and
// rejections.
#pragma once

#include "platform/bytes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DRV_CODECS_AVX512 1
// Functions on CPU_AVX512 code; the forced-inline form for their helpers.
#define DRV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512vpopcntdq,gfni,bmi,bmi2,popcnt")))
#define DRV_AVX512_INLINE DRV_AVX512 __attribute__((always_inline)) inline
#define DRV_CODECS_AVX2 1
// Functions on CPU_AVX2 code (every CPU_AVX512 processor has it too).
#define DRV_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#define DRV_AVX2_INLINE DRV_AVX2 __attribute__((always_inline)) inline
#endif

namespace drvfb {

#ifdef DRV_CODECS_AVX512
// The method 4 payload (write) or its length (out may then be null), or
// RUN_VECTORS_REJECTED; for CPU_AVX512 processors only. Writes at most raw
// size - 4 bytes, like the portable encoder. Unless it rejects, least6 is
// then a lower bound of the band's method 6 size (each line 1 and the
// unequal neighbour pairs it has read: as LeastByteRuns or below).
u32 RunVectorsAvx512(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write, u32& least6);
// CountRuns (stream/codec_words.h), the same count.
u32 CountRunsAvx512(const u8* band, u32 lines, u32 bytesPerLine, u32 enough);
#endif

#ifdef DRV_CODECS_AVX2
// The same three on CPU_AVX2 processors.
u32 RunVectorsAvx2(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write);
u32 CountRunsAvx2(const u8* band, u32 lines, u32 bytesPerLine, u32 enough);
// EqualNeighbours (stream/codec_words.h) of a line of 2 .. 4096 bytes, the
// same masks; true when every pair is equal (a line of one value).
bool EqualNeighboursAvx2(u64* e, const u8* line, u32 n);

// Method 6 measuring (ByteRuns, compress.cpp) with each line's equal
// neighbours found by `neighbours`, a vector form of EqualNeighbours like the
// one above.
using LineNeighbours = bool (*)(u64* e, const u8* line, u32 n);
u32 MeasureByteRunsBy(const u8* band, u16 lines, u16 bytesPerLine, u32 stopAt, LineNeighbours neighbours);
#endif

}  // namespace drvfb
