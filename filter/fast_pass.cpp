// The fast pass. Frames are independent once their positions are known: a
// channel's history is the values read for the three previous output frames.
// So blocks of W frames take their positions from PositionRun (no sequential
// chain where it can: at a binade crossing or a tie they are the running sum
// itself), gather their samples, and run the very same IEEE double
// operations of the plain pass, in the same grouping, on W frames at once.
// Wherever a block cannot be done that way (the end of the source, an order
// that changes within the block, the tail of the stretch, positions beyond
// 2^31) the plain per-frame step does the frame.
//
// The body is always inlined into one function per instruction set, so the
// AVX2 variant's code never reaches the baseline one.
#include "filter/fast_pass.h"

#include <bit>
#include <cstring>
#include <utility>

#include "filter/filter_order.h"
#include "filter/pass_positions.h"
#include "filter/plain_pass.h"

namespace lagrange {
namespace {

// Frames per block. Each block is one long chain of dependent operations
// (position, fraction, weights with their single-precision roundings, sums),
// so wide blocks keep many independent frames in flight; 32 measured
// fastest, ahead of 8 and 16.
constexpr int W = 32;
using Lanes = std::make_index_sequence<W>;
typedef float vf __attribute__((vector_size(4 * W)));
typedef double vd __attribute__((vector_size(8 * W)));
typedef int32_t vi __attribute__((vector_size(4 * W)));

#define LAGRANGE_KERNEL [[gnu::always_inline]] inline
// A lambda's body inlined into its caller, so it takes the caller's
// instruction set.
#define LAGRANGE_KERNEL_LAMBDA __attribute__((always_inline))

LAGRANGE_KERNEL vd as_double(vf x) { return __builtin_convertvector(x, vd); }
// Stored in single precision: rounded to nearest, ties to even.
LAGRANGE_KERNEL vd stored(vd x) { return as_double(__builtin_convertvector(x, vf)); }
LAGRANGE_KERNEL vf as_single(vd x) { return __builtin_convertvector(x, vf); }

// Round to the nearest integer, ties to even: for |y| < 2^22, adding and
// removing 1.5 × 2^23 leaves exactly nearbyint(y), which then converts
// exactly. The sums stay far below that.
LAGRANGE_KERNEL vi rounded(vf y) {
    constexpr float shifter = 12582912.0f;
    return __builtin_convertvector((y + shifter) - shifter, vi);
}

// The samples of one block and the channel's history before it. For frame
// j, x = x[j] and H[0], H[1], H[2] are the values of frames j-1, j-2, j-3,
// reaching back into the history for the first frames.
struct Channel {
    vd x;
    vd before;  // [W-3] = H[2], [W-2] = H[1], [W-1] = H[0] at the block's start
    LAGRANGE_KERNEL vd h0() const { return back(Lanes{}, 1); }
    LAGRANGE_KERNEL vd h1() const { return back(Lanes{}, 2); }
    LAGRANGE_KERNEL vd h2() const { return back(Lanes{}, 3); }
    // x moved `by` frames later, the history filling the start.
    template <size_t... J>
    LAGRANGE_KERNEL vd back(std::index_sequence<J...>, int by) const {
        switch (by) {
            case 1:
                return __builtin_shufflevector(before, x, (W - 1 + J)...);
            case 2:
                return __builtin_shufflevector(before, x, (W - 2 + J)...);
            default:
                return __builtin_shufflevector(before, x, (W - 3 + J)...);
        }
    }
    // The history after the block: the last three values read.
    LAGRANGE_KERNEL void shifted_into(History &h) const {
        h.h0 = static_cast<float>(x[W - 1]);
        h.h1 = static_cast<float>(x[W - 2]);
        h.h2 = static_cast<float>(x[W - 3]);
    }
};

LAGRANGE_KERNEL vd history_before(const History &h) {
    vd before = {};
    before[W - 3] = h.h2;
    before[W - 2] = h.h1;
    before[W - 1] = h.h0;
    return before;
}

// The first sample of each frame of the block.
template <size_t... J>
LAGRANGE_KERNEL vd samples(const unsigned char *source, const vi &index, size_t stride,
                           std::index_sequence<J...>) {
    const vi values = {
        load_little_endian<int16_t>(source + static_cast<size_t>(index[J]) * stride)...};
    return __builtin_convertvector(values, vd);
}

// Each frame of the block as one 32-bit little-endian word: the first sample
// in its low half, the second in its high half.
template <size_t... J>
LAGRANGE_KERNEL vi frames32(const unsigned char *source, const vi &index,
                            std::index_sequence<J...>) {
    return vi{load_little_endian<int32_t>(source + static_cast<size_t>(index[J]) * 4)...};
}

template <size_t... J>
LAGRANGE_KERNEL vd lane_numbers(std::index_sequence<J...>) {
    return vd{static_cast<double>(J)...};
}

struct Frames {
    vf v;                 // fractions
    float next_position;  // after the block
    FrameIndex last;      // the block's last frame index
    int order;            // two-channel output: the one order of every frame
    Channel first, second;
};

// Gathers the next W frames, or answers false (changing nothing) when the
// block cannot be done at once.
template <bool StereoOut, bool StereoSource>
LAGRANGE_KERNEL bool gather(const FilterState &filter, const PassBlock &block, const PassState &s,
                            PositionRun &run, Frames &f) {
    constexpr size_t stride = StereoSource ? 4 : 2;
    vf position;
    if (run.covers(s.position, W)) {
        const double p = s.position, d = run.increment();
        const vd offsets = lane_numbers(Lanes{});
        position = as_single(p + offsets * d);  // exact: see PositionRun
        f.next_position = static_cast<float>(p + W * d);
    } else {
        // A binade crossing or a tie: the running sum itself, frame by frame.
        float p = s.position;
        for (int j = 0; j < W; ++j) {
            position[j] = p;
            p = p + block.step;
        }
        f.next_position = p;
    }
    // Positions only grow: the last frame decides whether all can be read.
    if (!(position[W - 1] < 0x1p31f)) return false;
    const vi index = __builtin_convertvector(position, vi);  // trunc, exact here
    const uint32_t last_index = static_cast<uint32_t>(index[W - 1]);
    if (last_index >= block.readable_frames) return false;
    if (StereoOut) {
        // Every frame reads the order; the block goes on only if all read the
        // same value (equal bits, so equal order in force).
        const float first_read = load_order(filter.order);
        const uint32_t first_bits = std::bit_cast<uint32_t>(first_read);
        uint32_t differs = 0;
        for (int j = 1; j < W; ++j)
            differs |= std::bit_cast<uint32_t>(load_order(filter.order)) ^ first_bits;
        if (differs != 0) return false;
        f.order = order_in_force(first_read);
    }
    f.v = position - __builtin_convertvector(index, vf);
    f.last = last_index;
    f.first.before = history_before(s.left);
    if (StereoOut && StereoSource) {
        // Both samples of every frame here lie in the block: one 32-bit
        // load per frame, split into the first and the second sample.
        f.second.before = history_before(s.right);
        const vi both = frames32(block.source, index, Lanes{});
        f.first.x = __builtin_convertvector((both << 16) >> 16, vd);
        f.second.x = __builtin_convertvector(both >> 16, vd);
    } else {
        f.first.x = samples(block.source, index, stride, Lanes{});
    }
    return true;
}

struct Weights3 {
    vd p0, p1, p2, p3;
};
LAGRANGE_KERNEL Weights3 weights3(vf v) {
    const vd d = as_double(v);
    const vd u1 = d - 1.0, u2 = d - 2.0, u3 = d - 3.0;
    const vd t = stored(u2 * u1);
    const vd u3_stored = stored(u3);
    return {stored((u3 * t) * static_cast<double>(-four_point_outer)),
            stored(((u3_stored * u2) * d) * 0.5), stored(((u3_stored * u1) * d) * -0.5),
            stored((t * d) * static_cast<double>(four_point_outer))};
}

struct Weights2 {
    vd q0, q1, q2, q2_unrounded;
};
LAGRANGE_KERNEL Weights2 weights2(vf v) {
    const vd d = as_double(v);
    const vd u1 = d - 1.0, u2 = d - 2.0;
    const vd q2_unrounded = (u1 * d) * 0.5;
    return {stored((u2 * u1) * 0.5), stored(-(u2 * d)), stored(q2_unrounded), q2_unrounded};
}

// The rounded sums of each channel, as in the sum table of the plain pass.
template <int Order, bool SecondChannel>
LAGRANGE_KERNEL vi weighted(const Frames &f, const Channel &c) {
    if constexpr (Order == 3) {
        const Weights3 w = weights3(f.v);
        return rounded(
            SecondChannel
                ? as_single(((w.p0 * c.h2() + w.p3 * c.x) + w.p2 * c.h0()) + w.p1 * c.h1())
                : as_single(((w.p1 * c.h1() + w.p3 * c.x) + w.p2 * c.h0()) + w.p0 * c.h2()));
    } else if constexpr (Order == 2) {
        const Weights2 w = weights2(f.v);
        return rounded(SecondChannel ? as_single((w.q1 * c.h0() + w.q2 * c.x) + w.q0 * c.h1())
                                     : as_single((w.q0 * c.h1() + w.q2 * c.x) + w.q1 * c.h0()));
    } else {
        const vd d = as_double(f.v);
        const vd w_h0 = stored(1.0 - d);
        return rounded(as_single(d * c.x + w_h0 * c.h0()));
    }
}

LAGRANGE_KERNEL vi unweighted(const Channel &c) { return __builtin_convertvector(c.x, vi); }

typedef uint32_t vu __attribute__((vector_size(4 * W)));
typedef uint32_t vu2 __attribute__((vector_size(8 * W)));

// Adds n × 2048 into W consecutive words, wrapping.
LAGRANGE_KERNEL void add_words(unsigned char *words, const vi &n) {
    vu sum;
    std::memcpy(&sum, words, sizeof sum);
    sum += __builtin_convertvector(n, vu) << 11;
    std::memcpy(words, &sum, sizeof sum);
}
// Adds the pairs (first_j, second_j) × 2048 into 2W consecutive words.
template <size_t... K>
LAGRANGE_KERNEL vu2 interleaved(const vu &a, const vu &b, std::index_sequence<K...>) {
    return __builtin_shufflevector(a, b, (K / 2 + (K % 2) * W)...);
}
LAGRANGE_KERNEL void add_word_pairs(unsigned char *words, const vi &first, const vi &second) {
    const vu2 pairs =
        interleaved(__builtin_convertvector(first, vu) << 11,
                    __builtin_convertvector(second, vu) << 11, std::make_index_sequence<2 * W>{});
    vu2 sum;
    std::memcpy(&sum, words, sizeof sum);
    sum += pairs;
    std::memcpy(words, &sum, sizeof sum);
}

// One block of two-channel output at one order.
template <bool StereoSource, int Order>
LAGRANGE_KERNEL void two_channel_block(const PassBlock &block, PassState &s, const Frames &f) {
    unsigned char *words = block.accumulators + 8 * s.n;
    if constexpr (Order == 0) {
        const vi first = unweighted(f.first);
        if (StereoSource) {
            add_word_pairs(words, first, unweighted(f.second));
            f.second.shifted_into(s.right);
        } else {
            add_word_pairs(words, first, first);
        }
    } else {
        const vi first = weighted<Order, false>(f, f.first);
        f.first.shifted_into(s.left);
        if (StereoSource) {
            add_word_pairs(words, first, weighted<Order, true>(f, f.second));
            f.second.shifted_into(s.right);
        } else {
            add_word_pairs(words, first, first);
        }
    }
}

// One block of one-channel output: the three-point set with the unrounded
// third weight, and a history that shifts by two places.
LAGRANGE_KERNEL void one_channel_block(const PassBlock &block, PassState &s, const Frames &f) {
    const Weights2 w = weights2(f.v);
    const Channel &c = f.first;
    add_words(block.accumulators + 4 * s.n,
              rounded(as_single((w.q0 * c.h1() + w.q2_unrounded * c.x) + w.q1 * c.h0())));
    s.left.h0 = static_cast<float>(c.x[W - 1]);
    s.left.h1 = static_cast<float>(c.x[W - 2]);
}

template <bool StereoOut, bool StereoSource>
LAGRANGE_KERNEL FrameIndex fast_pass_body(const FilterState &filter, const PassBlock &block) {
    PassState s = begin_pass(filter);
    PositionRun run(block.step);
    while (s.n < block.output_frames) {
        Frames f;
        if (block.output_frames - s.n >= W &&
            gather<StereoOut, StereoSource>(filter, block, s, run, f)) {
            if (!StereoOut) {
                one_channel_block(block, s, f);
            } else if (f.order == 3) {
                two_channel_block<StereoSource, 3>(block, s, f);
            } else if (f.order == 2) {
                two_channel_block<StereoSource, 2>(block, s, f);
            } else if (f.order == 1) {
                two_channel_block<StereoSource, 1>(block, s, f);
            } else {
                two_channel_block<StereoSource, 0>(block, s, f);
            }
            s.position = f.next_position;
            s.n += W;
            s.last = f.last;
            continue;
        }
        if (!plain_frame<StereoOut, StereoSource>(filter, block, s)) break;
    }
    end_pass(filter, s);
    return s.last;
}

LAGRANGE_KERNEL FrameIndex fast_pass_any(Layout layout, const FilterState &filter,
                                         const PassBlock &block) {
    return with_layout(layout, [&]<bool StereoOut, bool StereoSource>() LAGRANGE_KERNEL_LAMBDA {
        return fast_pass_body<StereoOut, StereoSource>(filter, block);
    });
}

}  // namespace

FrameIndex fast_pass_baseline(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass_any(layout, filter, block);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter,
                                                          const PassBlock &block) {
    return fast_pass_any(layout, filter, block);
}
#else
FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass_baseline(layout, filter, block);
}
#endif

}  // namespace lagrange
