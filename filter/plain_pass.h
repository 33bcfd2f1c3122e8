// The plain resample-and-mix pass, for each layout of source and output,
// over a block whose geometry the provider has already checked.
//
// One output frame at a time, exactly as the numbers are defined. Every
// frame splits the running single-precision position into a frame index and
// a fraction v, reads the frame, advances the position by the step, forms
// the weighted sum per channel, shifts the channel's history, rounds, and
// adds the result times 2048 into the words.
// The fast pass's bodies produce the same bits and fall back on plain_frame.
#ifndef LAGRANGE_FILTER_PLAIN_PASS_H
#define LAGRANGE_FILTER_PLAIN_PASS_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "filter/always_inline.h"
#include "filter/filter_order.h"
#include "filter/lagrange_weights.h"
#include "filter/pass_block.h"

namespace lagrange {

struct SplitPosition {
    FrameIndex index;
    float v;
};

// whole = trunc(position), v = position - whole; both exact. The position is
// finite and not negative; an index no block can reach saturates.
//
// Below 2^31 one truncating conversion into 32 bits gives the whole part
// (an SSE instruction on x86, also on 32-bit x86: a conversion into 64
// bits there is x87 code). From 2^23 up every single is a whole number, so
// from 2^31 up v is 0 and the index is the significand shifted by the
// exponent, read from the bits.
LAGRANGE_ALWAYS_INLINE SplitPosition split_position(float position) {
    if (position < 0x1p31f) {
        const int32_t whole = static_cast<int32_t>(position);
        return {static_cast<FrameIndex>(whole), position - static_cast<float>(whole)};
    }
    const uint32_t bits = std::bit_cast<uint32_t>(position);
    const int exponent = static_cast<int>(bits >> 23) - 127;  // 31 to 127
    if (exponent >= 64) return {~static_cast<FrameIndex>(0), 0.0f};
    const FrameIndex significand = (bits & 0x7FFFFFu) | 0x800000u;
    return {significand << (exponent - 23), 0.0f};
}

// A little-endian integer at any byte position: one native load where the
// machine is little-endian too.
template <typename Integer>
LAGRANGE_ALWAYS_INLINE Integer load_little_endian(const unsigned char *at) {
    using Unsigned = std::make_unsigned_t<Integer>;
    Unsigned value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, at, sizeof value);
    } else {
        for (size_t i = 0; i < sizeof value; ++i) value |= static_cast<Unsigned>(at[i]) << (8 * i);
    }
    return static_cast<Integer>(value);
}

// A signed 16-bit little-endian sample.
LAGRANGE_ALWAYS_INLINE double load_sample(const unsigned char *at) {
    return load_little_endian<int16_t>(at);
}

// Adds n × 2048 into one 32-bit word with two's-complement wrap-around.
LAGRANGE_ALWAYS_INLINE void add_scaled(unsigned char *word, int32_t n) {
    uint32_t value;
    std::memcpy(&value, word, sizeof value);
    value += static_cast<uint32_t>(n) << 11;
    std::memcpy(word, &value, sizeof value);
}

// y, a single-precision value, rounded to the nearest integer, ties to
// even: for |y| < 2^51 adding and removing 1.5 × 2^52 leaves exactly that
// integer, which then converts exactly. No library call, and nothing of the
// x87 unit on 32-bit x86. |y| stays far below that: weights at v in
// [0, 1) times 16-bit values.
LAGRANGE_ALWAYS_INLINE int32_t round_to_int(double y) {
    constexpr double shifter = 0x1.8p52;
    return static_cast<int32_t>((y + shifter) - shifter);
}

struct History {
    float h0, h1, h2;  // h0 the most recent value
};
LAGRANGE_ALWAYS_INLINE History load_history(const float *h) { return {h[0], h[1], h[2]}; }
LAGRANGE_ALWAYS_INLINE void store_history(float *h, const History &from) {
    h[0] = from.h0;
    h[1] = from.h1;
    h[2] = from.h2;
}
LAGRANGE_ALWAYS_INLINE void shift_in(History &h, double x) {
    h.h2 = h.h1;
    h.h1 = h.h0;
    h.h0 = static_cast<float>(x);
}

// The running state of one pass, between output frames.
struct PassState {
    float position = 0.0f;
    uint64_t n = 0;       // output frames produced
    FrameIndex last = 0;  // the frame the host is left on
    History left{}, right{};
};

LAGRANGE_ALWAYS_INLINE PassState begin_pass(const FilterState &filter) {
    PassState state;
    state.left = load_history(filter.left_history);
    state.right = load_history(filter.right_history);
    return state;
}

LAGRANGE_ALWAYS_INLINE void end_pass(const FilterState &filter, const PassState &state) {
    store_history(filter.left_history, state.left);
    store_history(filter.right_history, state.right);
}

// The weights of the order in force for one frame; only the set of that
// order is computed.
struct FrameWeights {
    TwoPointWeights<double> order1;
    ThreePointWeights<double> order2;
    FourPointWeights<double> order3;
};
LAGRANGE_ALWAYS_INLINE FrameWeights frame_weights(int k, float v) {
    FrameWeights w{};
    if (k == 3) w.order3 = lagrange_weights_order3(v);
    if (k == 2) w.order2 = lagrange_weights_order2(v);
    if (k == 1) w.order1 = lagrange_weights_order1(v);
    return w;
}

// One channel of a two-channel-output frame at order k (1 to 3), given the
// weights of that order: the sum, the history shift, the rounding.
template <bool SecondChannel>
LAGRANGE_ALWAYS_INLINE int32_t mix_weighted_channel(int k, const FrameWeights &w, double x,
                                                    History &h) {
    const Taps<double> taps{x, h.h0, h.h1, h.h2};
    double y;
    if (k == 3) {
        y = SecondChannel ? order3_second_channel_sum(w.order3, taps)
                          : order3_first_channel_sum(w.order3, taps);
    } else if (k == 2) {
        y = SecondChannel ? order2_second_channel_sum(w.order2, taps)
                          : order2_first_channel_sum(w.order2, taps);
    } else {
        y = order1_sum(w.order1, taps);
    }
    shift_in(h, x);
    return round_to_int(y);
}

// One output frame by the plain rule. Answers false, with `last` on the
// frame that could not be read, when the source has run out.
//
// One-channel output: the order is not consulted; every frame uses the
// three-point set with the unrounded third weight, on the first sample only,
// and the left history shifts by two places ([2] stays).
//
// Two-channel output: the order is read afresh for every frame, and one
// value of it selects both the weights and the mixing of that frame.
template <bool StereoOut, bool StereoSource>
LAGRANGE_ALWAYS_INLINE bool plain_frame(const FilterState &filter, const PassBlock &block,
                                        PassState &s) {
    constexpr size_t stride = StereoSource ? 4 : 2;
    const SplitPosition at = split_position(s.position);
    if (at.index >= block.readable_frames) {
        s.last = at.index;
        return false;
    }
    s.position = s.position + block.step;
    const unsigned char *frame = block.source + at.index * stride;
    const double x_first = load_sample(frame);
    if (!StereoOut) {
        const double y = one_channel_output_sum(lagrange_weights_order2(at.v),
                                                Taps<double>{x_first, s.left.h0, s.left.h1, 0.0});
        s.left.h1 = s.left.h0;
        s.left.h0 = static_cast<float>(x_first);
        add_scaled(block.accumulators + 4 * s.n, round_to_int(y));
    } else {
        const int k = order_in_force(load_order(filter.order));
        const FrameWeights w = frame_weights(k, at.v);
        int32_t first, second;
        if (StereoSource) {
            const double x_second = load_sample(frame + 2);
            if (k == 0) {
                // Order 0 adds the samples unweighted; only the second
                // channel's history takes its sample.
                first = static_cast<int32_t>(x_first);
                second = static_cast<int32_t>(x_second);
                shift_in(s.right, x_second);
            } else {
                first = mix_weighted_channel<false>(k, w, x_first, s.left);
                second = mix_weighted_channel<true>(k, w, x_second, s.right);
            }
        } else {
            first = k == 0 ? static_cast<int32_t>(x_first)
                           : mix_weighted_channel<false>(k, w, x_first, s.left);
            second = first;
        }
        unsigned char *words = block.accumulators + 8 * s.n;
        add_scaled(words, first);
        add_scaled(words + 4, second);
    }
    ++s.n;
    s.last = at.index;
    return true;
}

// The plain pass: one frame at a time. The reference for every faster one.
template <bool StereoOut, bool StereoSource>
FrameIndex plain_pass(const FilterState &filter, const PassBlock &block) {
    PassState state = begin_pass(filter);
    while (state.n < block.output_frames &&
           plain_frame<StereoOut, StereoSource>(filter, block, state)) {
    }
    end_pass(filter, state);
    return state.last;
}

// The plain pass of a layout chosen at run time.
inline FrameIndex plain_pass(Layout layout, const FilterState &filter, const PassBlock &block) {
    return with_layout(layout, [&]<bool StereoOut, bool StereoSource>() {
        return plain_pass<StereoOut, StereoSource>(filter, block);
    });
}

}  // namespace lagrange

#endif
