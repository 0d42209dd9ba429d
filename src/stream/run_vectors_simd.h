// Method 4 (run vectors) on the wide vector units of x86-64 processors. The
// callers choose it by the processor query (PlatformCpuFeatures) and keep
// the portable encoder for every other processor; both give the same bytes
// and the same rejections.
#pragma once

#include "platform/bytes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DRV_RUN_VECTORS_AVX512 1
#endif

namespace drvfb {

#ifdef DRV_RUN_VECTORS_AVX512
// The method 4 payload (write) or its length (out may then be null), or
// RUN_VECTORS_REJECTED; for CPU_AVX512 processors only. Writes at most raw
// size - 4 bytes, like the portable encoder.
u32 RunVectorsAvx512(u8* out, const u8* band, u16 lines, u16 bytesPerLine, bool write);
// CountRuns (stream/codec_words.h), the same count.
u32 CountRunsAvx512(const u8* band, u32 lines, u32 bytesPerLine, u32 enough);
#endif

}  // namespace drvfb
