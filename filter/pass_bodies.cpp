#include "filter/pass_bodies.h"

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

std::span<const NamedBody> pass_bodies() {
    static constexpr NamedBody bodies[] = {
#if defined(__x86_64__) || defined(__i386__)
        {"AVX2", &fast_pass_avx2, &cpu_runs_avx2_and_fma},
#endif
        {"baseline", &fast_pass_baseline, &every_cpu_runs},
    };
    return bodies;
}

}  // namespace lagrange
