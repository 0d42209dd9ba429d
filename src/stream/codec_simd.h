// The band codecs on the wide vector units of x86-64 processors: method 4
// (run vectors) and the run count of the method choice here, method 6
// (measuring and writing) in compress.cpp. The callers choose them by the
// processor query (PlatformCpuFeatures) and keep the portable code for every
// other processor; both give the same bytes, lengths and rejections.
#pragma once

#include "platform/bytes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DRV_CODECS_AVX512 1
// Functions on CPU_AVX512 code; the forced-inline form for their helpers.
#define DRV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx512vpopcntdq,bmi,bmi2,popcnt")))
#define DRV_AVX512_INLINE DRV_AVX512 __attribute__((always_inline)) inline
#endif

namespace drvfb {

#ifdef DRV_CODECS_AVX512
// The method 4 payload (write) or its length (out may then be null), or
// RUN_VECTORS_REJECTED; for CPU_AVX512 processors only. Writes at most raw
// size - 4 bytes, like the portable encoder.
u32 RunVectorsAvx512(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write);
// CountRuns (stream/codec_words.h), the same count.
u32 CountRunsAvx512(const u8* band, u32 lines, u32 bytesPerLine, u32 enough);
#endif

}  // namespace drvfb
