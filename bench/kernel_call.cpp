/*
 * Packs the benchmark's plain arguments into the layout, filter state and block that the kernels
 * take, runs the one selected and hands its answer back unchanged.
 */
#include "kernel_call.h"

#include "filter/fast_pass.h"
#include "filter/pass_bodies.h"
#include "filter/plain_pass.h"

namespace bench {

uint64_t run_kernel(Kernel kernel, bool stereo_out, bool stereo_source, SampleContext &context,
                    const int16_t *source, size_t source_bytes, int32_t *words,
                    uint64_t output_frames, float step) {
    const lagrange::Layout layout{stereo_out, stereo_source};
    // The order goes in by address, so the context must stay alive until the kernel returns.
    const lagrange::FilterState filter{context.left_history, context.right_history,
                                       &context.order};
    // Value-initialised, so that a field not assigned below is zero.
    lagrange::PassBlock block{};
    block.source = reinterpret_cast<const unsigned char *>(source);
    block.readable_frames = lagrange::readable_frames(source_bytes, layout);
    block.accumulators = reinterpret_cast<unsigned char *>(words);
    block.output_frames = output_frames;
    block.step = step;
    switch (kernel) {
        case Kernel::plain:
            return lagrange::plain_pass(layout, filter, block);
        case Kernel::fast_baseline:
            return lagrange::fast_pass_baseline(layout, filter, block);
        // Takes fast_chosen and any value outside the enumeration; later calls reuse the body
        // found by the first.
        default: {
            // Chosen once, as the provider chooses it at attach.
            static const lagrange::PassBody chosen = lagrange::body_for_this_cpu();
            return chosen(layout, filter, block);
        }
    }
}

}  // namespace bench
