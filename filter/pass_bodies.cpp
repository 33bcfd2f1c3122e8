#include "filter/pass_bodies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace lagrange {

namespace {
bool every_cpu_runs() { return true; }
}  // namespace

bool cpu_runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool cpu_runs_avx2_and_fma() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool cpu_runs_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!(cpu_runs_avx2_and_fma() && __builtin_cpu_supports("avx512f") &&
          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vl"))) {
        return false;
    }
    // The system's saved state (XCR0, read by xgetbv, which exists where
    // cpuid reports OSXSAVE): the xmm and ymm registers (bits 1 and 2), the
    // mask registers (5), the upper halves of zmm0 to zmm15 (6) and zmm16
    // to zmm31 (7).
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    return (xcr0_low & 0xE6) == 0xE6;
#else
    return false;
#endif
}

std::span<const NamedBody> pass_bodies() {
    static constexpr NamedBody bodies[] = {
#if defined(__x86_64__) || defined(__i386__)
        {"AVX-512", &fast_pass_avx512, &cpu_runs_avx512},
        {"AVX2", &fast_pass_avx2, &cpu_runs_avx2_and_fma},
#endif
        {"baseline", &fast_pass_baseline, &every_cpu_runs},
    };
    return bodies;
}

}  // namespace lagrange
