// Which body of the fast pass this CPU runs. The choice is made once, when
// the provider is loaded, and every pass then calls the kernel chosen.
#ifndef LAGRANGE_FILTER_PASS_KERNEL_H
#define LAGRANGE_FILTER_PASS_KERNEL_H

#include "filter/pass_block.h"

namespace lagrange {

using PassKernel = FrameIndex (*)(Layout layout, const FilterState &filter, const PassBlock &block);

// Whether this CPU runs the AVX2 body (false wherever the build has none).
bool cpu_runs_avx2();

// The fastest body of the fast pass that this CPU runs.
PassKernel fastest_pass_kernel();

}  // namespace lagrange

#endif
