// What one resample-and-mix pass works on, once the provider has sized it:
// the source block, the accumulator stretch and the step (PassBlock), the
// sample's filter state that carries over from pass to pass (FilterState),
// and the layout of source and output frames.
#ifndef LAGRANGE_FILTER_PASS_BLOCK_H
#define LAGRANGE_FILTER_PASS_BLOCK_H

#include <cstdint>

namespace lagrange {

// One or two source channels, one or two accumulator words per output frame.
struct Layout {
    bool stereo_out;     // two words per output frame
    bool stereo_source;  // two interleaved samples per source frame
};

// The block, the stretch and the step, already checked.
struct PassBlock {
    const unsigned char *source;  // frame 0
    uint64_t readable_frames;     // frames whose samples the layout takes lie before the end
    unsigned char *accumulators;  // the first word of the stretch
    uint64_t output_frames;       // whole output frames that fit in the stretch
    float step;                   // finite, sign bit clear
};

// What a pass reads and writes of its sample besides the block: each
// channel's three most recent values ([0] the most recent) and the filter
// order, which another thread may set while the pass runs.
struct FilterState {
    float *left_history;
    float *right_history;
    float *order;
};

// The frame that a stopped pass leaves the host on, as an index from frame 0:
// the last frame read, or the first one not read when the source ran out.
using FrameIndex = uint64_t;

// The frames of a block of `bytes` bytes whose samples the layout takes lie
// wholly inside it: every whole frame with a two-channel source and
// two-channel output, otherwise down to the first sample of a trailing
// partial frame.
inline uint64_t readable_frames(uint64_t bytes, Layout layout) {
    const uint64_t stride = layout.stereo_source ? 4 : 2;
    const uint64_t taken = layout.stereo_out && layout.stereo_source ? 4 : 2;
    return bytes >= taken ? (bytes - taken) / stride + 1 : 0;
}

// Runs body.template operator()<StereoOut, StereoSource>() for the layout
// chosen at run time: the one place where a layout becomes template arguments.
template <typename Body>
[[gnu::always_inline]] inline FrameIndex with_layout(Layout layout, Body &&body) {
    if (layout.stereo_out) {
        return layout.stereo_source ? body.template operator()<true, true>()
                                    : body.template operator()<true, false>();
    }
    return layout.stereo_source ? body.template operator()<false, true>()
                                : body.template operator()<false, false>();
}

}  // namespace lagrange

#endif
