// The fast pass: the same bits as the plain pass, several frames at a time.
#ifndef LAGRANGE_FILTER_FAST_KERNELS_H
#define LAGRANGE_FILTER_FAST_KERNELS_H

#include "filter/mix_kernels.h"

namespace lagrange {

// The fast pass in the baseline instruction set of the build (SSE2 on x86).
FrameIndex fast_pass_baseline(bool stereo_out, bool stereo_source, SampleContext &context,
                              const PassBlock &block);

// Whether this CPU runs the AVX2 variant, and the variant itself; only
// called when available.
bool fast_pass_avx2_available();
FrameIndex fast_pass_avx2(bool stereo_out, bool stereo_source, SampleContext &context,
                          const PassBlock &block);

// The fastest variant this CPU runs.
FrameIndex fast_pass(bool stereo_out, bool stereo_source, SampleContext &context,
                     const PassBlock &block);

}  // namespace lagrange

#endif
