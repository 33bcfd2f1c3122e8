// The fast pass: the same bits as the plain pass, many frames at a time, in
// one body per instruction set.
#ifndef LAGRANGE_FILTER_FAST_PASS_H
#define LAGRANGE_FILTER_FAST_PASS_H

#include "filter/pass_block.h"

namespace lagrange {

// The fast pass in the baseline instruction set of the build (SSE2 on x86).
FrameIndex fast_pass_baseline(Layout layout, const FilterState &filter, const PassBlock &block);

// The fast pass in AVX2, for a CPU that has it (see pass_kernel.h); where the
// build has no such variant, the baseline one.
FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter, const PassBlock &block);

}  // namespace lagrange

#endif
