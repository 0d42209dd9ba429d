// The processor query: which vector instructions the processor has and the
// system saves the registers of. x86-64 only (cpuid and xgetbv); every other
// target, the 32-bit Windows build among them, reports none.
#include <atomic>

#include "platform/platform.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define DRV_CPU_QUERY 1
#endif

namespace drvfb {

namespace {

// The features with bit 31 set once asked; 0 = not asked yet. Constant
// initialised, so no start-up code.
constexpr u32 FEATURES_KNOWN = 1u << 31;
std::atomic<u32> g_features{0};

// The features that PlatformLimitCpuFeatures lets through.
std::atomic<u32> g_allowed{~0u};

u32 AskProcessor() {
#ifdef DRV_CPU_QUERY
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 7) return 0;
    __get_cpuid(1, &a, &b, &c, &d);
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1, popcnt = (c >> 23) & 1;
    if (!osxsave || !avx || !popcnt) return 0;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymmSaved = (lo & 0x6) == 0x6;            // SSE and AVX state
    const bool zmmSaved = ymmSaved && (lo & 0xE0) == 0xE0;  // opmask, upper halves, upper registers
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b >> 5) & 1, bmi1 = (b >> 3) & 1, bmi2 = (b >> 8) & 1;
    const bool avx512f = (b >> 16) & 1, avx512bw = (b >> 30) & 1, avx512vl = (b >> 31) & 1;
    const bool vbmi2 = (c >> 6) & 1, gfni = (c >> 8) & 1, vpopcntdq = (c >> 14) & 1;
    u32 features = 0;
    if (ymmSaved && avx2 && bmi1 && bmi2) features |= CPU_AVX2;
    if ((features & CPU_AVX2) && zmmSaved && avx512f && avx512bw && avx512vl && vbmi2 && gfni && vpopcntdq)
        features |= CPU_AVX512;
    return features;
#else
    return 0;
#endif
}

}  // namespace

u32 PlatformCpuFeatures() {
    u32 f = g_features.load(std::memory_order_relaxed);
    if (!f) {
        f = AskProcessor() | FEATURES_KNOWN;
        g_features.store(f, std::memory_order_relaxed);
    }
    return f & ~FEATURES_KNOWN & g_allowed.load(std::memory_order_relaxed);
}

void PlatformLimitCpuFeatures(u32 allowed) { g_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace drvfb
