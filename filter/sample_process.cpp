/*
 * Runs one mixing pass for a sample: derives the step from the playback and output rates, turns
 * the host's raw cursors into a checked PassBlock, and hands it to fast_pass. The frame index that
 * comes back moves the source cursor; the accumulator cursor moves by the stretch's word count,
 * whatever the pass produced. The step is stored in the context even when it is unusable, and then
 * the source cursor stays put.
 */
#include "filter/sample_process.h"

#include <cmath>
#include <limits>

#include "filter/fast_kernels.h"

namespace lagrange {

float pass_step(int32_t playback_rate, float output_rate) {
    const double rate = playback_rate;
    const double divisor = output_rate;
    if (divisor == 0.0) {
        if (rate == 0.0) return std::numeric_limits<float>::quiet_NaN();
        // An integer rate is never -0, but the divisor may be, so its sign bit counts: 8000 over
        // -0 gives minus infinity.
        const bool negative = std::signbit(rate) != std::signbit(divisor);
        return negative ? -std::numeric_limits<float>::infinity()
                        : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(rate / divisor);
}

// A step of +0 passes, and the position then stays on frame 0.
bool step_is_usable(float step) { return std::isfinite(step) && !std::signbit(step); }

namespace {

struct Layout {
    bool stereo_out;
    bool stereo_source;
    uintptr_t stride;  // bytes per source frame
    uint64_t words_per_frame;
};

Layout layout_of(uint32_t mix_flags) {
    Layout layout{};
    layout.stereo_out = (mix_flags & MIXOP_STEREO_OUT) != 0;
    layout.stereo_source = (mix_flags & MIXOP_STEREO_SRC) != 0;
    layout.stride = layout.stereo_source ? 4 : 2;
    layout.words_per_frame = layout.stereo_out ? 2 : 1;
    return layout;
}

}  // namespace
}  // namespace lagrange

extern "C" int32_t ZEL_CALL FLTSMP_sample_process(
    SampleContext *sample_context, const void **source_cursor, uint32_t, const void *source_end,
    int32_t **accumulator_cursor, const void *accumulator_end, uint32_t, uint32_t, uint32_t,
    uint32_t, uint32_t, uint32_t, uint32_t, uint32_t mix_flags) {
    using namespace lagrange;
    SampleContext &context = *sample_context;

    // Whole words in the stretch: a signed division truncating toward zero,
    // negative when the end lies before the start.
    const uintptr_t start = reinterpret_cast<uintptr_t>(*accumulator_cursor);
    // With the end 10 bytes after the start this is 2 words; 6 bytes before it, -1, which moves
    // the cursor back 4 bytes.
    const intptr_t count =
        static_cast<intptr_t>(reinterpret_cast<uintptr_t>(accumulator_end) - start) / 4;
    const uintptr_t source = reinterpret_cast<uintptr_t>(*source_cursor);

    const float step = pass_step(HOV_sample_playback_rate(context.sample), context.output_rate);
    context.step = step;

    if (step_is_usable(step)) {
        const Layout layout = layout_of(mix_flags);
        PassBlock block{};
        block.source = static_cast<const unsigned char *>(*source_cursor);
        // Counted from the block's length, without forming any address past it.
        const uintptr_t end = reinterpret_cast<uintptr_t>(source_end);
        // An end before the source counts as zero bytes; the bare unsigned difference would wrap
        // to a huge length.
        block.readable_frames = readable_frames(end > source ? end - source : 0, layout.stereo_out,
                                                layout.stereo_source);
        block.accumulators = reinterpret_cast<unsigned char *>(*accumulator_cursor);
        // Five words with two-channel output give 2 frames, yet the cursor still passes all five.
        block.output_frames = count > 0 ? static_cast<uint64_t>(count) / layout.words_per_frame : 0;
        block.step = step;
        const FrameIndex last = fast_pass(layout.stereo_out, layout.stereo_source, context, block);
        // Address-width unsigned arithmetic: a frame the source ran out
        // before may lie far beyond the block.
        *source_cursor =
            reinterpret_cast<const void *>(source + static_cast<uintptr_t>(last) * layout.stride);
    }
    *accumulator_cursor = reinterpret_cast<int32_t *>(start + static_cast<uintptr_t>(count) * 4u);
    return 0;
}
