// A sample's life in the provider: FLTSMP_open_sample makes its context,
// every mixing pass runs FLTSMP_sample_process on it, the host reads and sets
// its order through the attribute and the preference, and the shared release
// (FLT_close_driver, registered as FLTSMP_close_sample) gives it back.
//
// The arithmetic of the two operations that compute (the open converts the
// output rate, the pass does all the rest) runs in round-to-nearest whatever
// the caller's rounding mode, which is given back before they return
// (provider/rounding_mode.h); the host's functions that they call run in the
// caller's state. The order's setting and reading compute nothing: the clamp
// classifies the value by its bits.
#include "provider/sample_services.h"

#include <bit>
#include <cstring>

#include "filter/filter_order.h"
#include "filter/pass_bodies.h"
#include "filter/pass_step.h"
#include "host/host_interface.h"
#include "provider/driver_services.h"
#include "provider/rounding_mode.h"

static_assert(sizeof(float) == 4 && sizeof(uint32_t) == 4);

namespace {

constexpr uint32_t unserved_token = 0xFFFFFFFFu;
constexpr float order_at_open = 3.0f;

// The body of the fast pass that every pass runs: chosen once, at attach.
lagrange::PassBody chosen_body = &lagrange::fast_pass_baseline;

lagrange::FilterState filter_state(SampleContext &context) {
    return {context.left_history, context.right_history, &context.order};
}

lagrange::Layout layout_of(uint32_t mix_flags) {
    return {(mix_flags & MIXOP_STEREO_OUT) != 0, (mix_flags & MIXOP_STEREO_SRC) != 0};
}

}  // namespace

namespace lagrange {
void choose_pass_body() { chosen_body = body_for_this_cpu(); }
}  // namespace lagrange

extern "C" {

SampleContext *ZEL_CALL FLTSMP_open_sample(DriverContext *driver, uint32_t sample) {
    void *block = HOV_mem_alloc_lock(sizeof(SampleContext));
    if (block == nullptr) {
        lagrange::set_error_text(lagrange::message_out_of_memory);
        return nullptr;
    }
    std::memset(block, 0, sizeof(SampleContext));
    auto *context = static_cast<SampleContext *>(block);
    context->sample = sample;
    context->driver = driver;
    context->order = order_at_open;

    // A host that writes no rate leaves 0, which the pass treats as a rate
    // that produces nothing.
    int32_t rate = 0;
    HOV_digital_configuration(driver->host_driver, &rate, nullptr, nullptr);
    const lagrange::ControlRegister caller = lagrange::enter_round_to_nearest();
    context->output_rate = static_cast<float>(rate);  // nearest, ties to even
    lagrange::leave_round_to_nearest(caller);
    return context;
}

int32_t ZEL_CALL FLTSMP_sample_process(SampleContext *sample_context, const void **source_cursor,
                                       uint32_t, const void *source_end,
                                       int32_t **accumulator_cursor, const void *accumulator_end,
                                       uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t, uint32_t mix_flags) {
    using namespace lagrange;
    SampleContext &context = *sample_context;

    // Whole words in the stretch: a signed division truncating toward zero,
    // negative when the end lies before the start.
    const uintptr_t start = reinterpret_cast<uintptr_t>(*accumulator_cursor);
    const intptr_t count =
        static_cast<intptr_t>(reinterpret_cast<uintptr_t>(accumulator_end) - start) / 4;
    const uintptr_t source = reinterpret_cast<uintptr_t>(*source_cursor);

    const int32_t playback_rate = HOV_sample_playback_rate(context.sample);
    // From here to the return, the filter's arithmetic; the host's functions
    // run in the host's own state.
    const ControlRegister caller = enter_round_to_nearest();
    const float step = pass_step(playback_rate, context.output_rate);
    context.step = step;

    if (step_is_usable(step)) {
        const Layout layout = layout_of(mix_flags);
        PassBlock block{};
        block.source = static_cast<const unsigned char *>(*source_cursor);
        // Counted from the block's length, without forming any address past it.
        const uintptr_t end = reinterpret_cast<uintptr_t>(source_end);
        block.readable_frames = readable_frames(end > source ? end - source : 0, layout);
        block.accumulators = reinterpret_cast<unsigned char *>(*accumulator_cursor);
        const uint64_t words_per_frame = layout.stereo_out ? 2 : 1;
        block.output_frames = count > 0 ? static_cast<uint64_t>(count) / words_per_frame : 0;
        block.step = step;
        const FrameIndex last = chosen_body(layout, filter_state(context), block);
        // Address-width unsigned arithmetic: a frame the source ran out
        // before may lie far beyond the block.
        const uintptr_t stride = layout.stereo_source ? 4 : 2;
        *source_cursor =
            reinterpret_cast<const void *>(source + static_cast<uintptr_t>(last) * stride);
    }
    *accumulator_cursor = reinterpret_cast<int32_t *>(start + static_cast<uintptr_t>(count) * 4u);
    leave_round_to_nearest(caller);
    return 0;
}

uint32_t ZEL_CALL FLTSMP_sample_attribute(SampleContext *sample_context, int32_t token) {
    if (token != ATTR_FILTER_ORDER) return unserved_token;
    return std::bit_cast<uint32_t>(lagrange::load_order(&sample_context->order));
}

uint32_t ZEL_CALL FLTSMP_set_sample_preference(SampleContext *sample_context, int32_t token,
                                               const float *value) {
    if (token != ATTR_FILTER_ORDER) return unserved_token;
    float *order = &sample_context->order;
    const float previous = lagrange::load_order(order);
    // A null address carries no value: the order stays, and the answer is the
    // order as it stands, as for any setting.
    if (value == nullptr) return std::bit_cast<uint32_t>(previous);
    float requested;
    std::memcpy(&requested, value, sizeof requested);
    lagrange::store_order(order, lagrange::clamp_order(requested));
    return std::bit_cast<uint32_t>(previous);
}

}  // extern "C"
