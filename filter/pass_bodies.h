// The bodies of the fast pass that this build has, and the choice among them
// for the CPU the provider runs on.
#ifndef LAGRANGE_FILTER_PASS_BODIES_H
#define LAGRANGE_FILTER_PASS_BODIES_H

#include <span>

#include "filter/fast_pass.h"

namespace lagrange {

struct NamedBody {
    const char *name;
    PassBody run;
    bool (*cpu_runs)();  // whether this CPU runs the body's instructions
};

// Every body of this build, the fastest first.
std::span<const NamedBody> pass_bodies();

// Whether this CPU runs AVX2 (false wherever the target is not x86).
bool cpu_runs_avx2();
// Whether it runs both AVX2 and FMA, as the AVX2 body needs: a CPU, or a
// virtual machine, may report AVX2 and hide FMA.
bool cpu_runs_avx2_and_fma();
// Whether it runs what the AVX-512 body needs: AVX-512 F, DQ, BW and VL,
// AVX2 and FMA, with the system saving the 512-bit registers and the mask
// registers (a system that does not would lose them at a task switch).
bool cpu_runs_avx512();

// The body the provider runs on this CPU: the first of pass_bodies() that
// the CPU runs. Made once, when the provider is loaded (body_choice.cpp).
PassBody body_for_this_cpu();

}  // namespace lagrange

#endif
