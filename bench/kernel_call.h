// The one place where the benchmark calls the pass's kernels directly,
// outside the provider: the plain reference pass, the fast pass's baseline
// body, and the body this CPU runs (at order 0 one way of the floor, at
// order 3 the provider's body outside the provider). Everything that depends
// on the kernels' interface is in kernel_call.cpp.
#ifndef LAGRANGE_BENCH_KERNEL_CALL_H
#define LAGRANGE_BENCH_KERNEL_CALL_H

#include <cstddef>
#include <cstdint>

#include <lagrange/lagrange.h>

namespace bench {

// The plain reference pass, the fast pass's baseline body, and the body the
// provider runs on this CPU.
enum class Kernel { plain, fast_baseline, fast_chosen };

// One pass of `kernel` over the `source_bytes` bytes at `source` into the
// `output_frames` frames of `words`, with the order and histories of
// `context`. Answers the frame the pass left off on, from the first frame.
uint64_t run_kernel(Kernel kernel, bool stereo_out, bool stereo_source, SampleContext &context,
                    const int16_t *source, size_t source_bytes, int32_t *words,
                    uint64_t output_frames, float step);

}  // namespace bench

#endif
