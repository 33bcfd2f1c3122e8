/*
 * Asks the CPU at run time whether it has AVX2 and picks the matching fast-pass body.
 */
#include "filter/pass_kernel.h"

#include "filter/fast_pass.h"

namespace lagrange {

bool cpu_runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

PassKernel fastest_pass_kernel() { return cpu_runs_avx2() ? &fast_pass_avx2 : &fast_pass_baseline; }

}  // namespace lagrange
