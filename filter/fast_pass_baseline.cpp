// The baseline body of the fast pass: chunks of two frames, one vector of two
// doubles, in the instruction set every CPU of the target has (SSE2 on x86,
// NEON on 64-bit ARM). Every frame is read by loads of its own: a
// one-channel source's sample by itself, a two-channel source's frame whole.
#include "filter/fast_pass_body.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace lagrange {
namespace {

#if defined(__x86_64__)
inline constexpr bool x86_64_build = true;
#else
inline constexpr bool x86_64_build = false;
#endif
#if defined(__aarch64__)
inline constexpr bool aarch64_build = true;
#else
inline constexpr bool aarch64_build = false;
#endif

// The tuning of the baseline body, a line of reason a choice; what each
// measured (on 64-bit ARM counted under emulation, not timed), and the
// command that measures it, are in docs/fast-pass.md ("Tuning
// measurements").
constexpr Tuning baseline_tuning{
    // Two-channel output in blocks of 16 quads, 64 frames, on x86-64 and
    // 64-bit ARM: a block's work spreads over twice the frames. The 32-bit
    // build keeps 8: 16 ran order 0 slower there, order 3 even.
    .two_channel_output_block_quads =
        choice("baseline.two_channel_output_block_quads", x86_64_build || aarch64_build ? 16 : 8,
               x86_64_build || aarch64_build ? 8 : 16),
    // One-channel output in 8 quads: 16 ran slower in the 32-bit build and
    // counts more on 64-bit ARM.
    .one_channel_output_block_quads = choice("baseline.one_channel_output_block_quads", 8, 16),
    // Each step over four chunks at a time: a whole block's values crowd the
    // vector registers (sixteen on x86, thirty-two on 64-bit ARM) more than
    // the overlap gains.
    .group_chunks = choice("baseline.group_chunks", 4, whole_block),
    // Whole-quad reads are for bodies of four lanes.
    .reads_quads_whole = false,
    // Two lanes: the pair conversions take the samples straight into their
    // vector (frame_pair_samples, low_pair_as_doubles).
    .gathers_by_inserts = false,
    // A run's positions from 32-bit integers in every build: from 64-bit ones
    // the compiler builds the vectors through memory, a stall each time.
    .runs_from_32_bit_integers = choice("baseline.runs_from_32_bit_integers", true),
    // The 32-bit build reads a mask from the table into a vector (formed in
    // paired registers it ran slower); 64-bit builds form it in a register
    // (the table measured even there, and counted even on ARM).
    .fraction_masks_from_memory =
        choice("baseline.fraction_masks_from_memory", paired_64_bit_integers),
    // Its rounding is one conversion each way: nothing to finish early.
    .finishes_in_step = choice("baseline.finishes_in_step", false),
    // The samples after the weights: read first, they ran slower on x86-64
    // and in the 32-bit build.
    .reads_samples_first = choice("baseline.reads_samples_first", false),
    // v - 3 unstored where it is a single: one conversion pair fewer a chunk.
    .leaves_single_u3_unstored = choice("baseline.leaves_single_u3_unstored", true),
    // The regrouped set's shorter chains from a two-channel source too.
    .regrouped_from_two_channel_source = choice("baseline.regrouped_from_two_channel_source", true),
    // Its instructions, not its chains of dependent operations, bound it:
    // the shared products save two multiplications a chunk.
    .regrouped_form = choice("baseline.regrouped_form", RegroupedForm::at_once_shared,
                             RegroupedForm::two_steps_shared),
    // Bodies that read quads whole only.
    .first_index_from_vector = false,
    .holds_first_index = false,
    .broadcasts_two_channel_quads = false,
};

// The conversions of two lanes: to single and back, the low two 32-bit
// integers to doubles, and singles (held as doubles) to integers, to
// nearest with ties to even; and the samples of two frames of a two-channel
// source, each channel's pair as doubles. On x86 through SSE2's vectors of
// four floats or integers (a vector of two would live in MMX registers in
// the 32-bit build); the casts between vectors only rename the register.
#if defined(__x86_64__) || defined(__i386__)
LAGRANGE_INLINE TwoDoubles single_and_back(TwoDoubles x) {
    return (TwoDoubles)_mm_cvtps_pd(_mm_cvtpd_ps((__m128d)x));
}
LAGRANGE_INLINE TwoDoubles low_pair_as_doubles(FourInt32 x) {
    return (TwoDoubles)_mm_cvtepi32_pd((__m128i)x);
}
LAGRANGE_INLINE FourInt32 singles_to_integers(TwoDoubles x) {
    return (FourInt32)_mm_cvtps_epi32(_mm_cvtpd_ps((__m128d)x));
}
// Frames a and b by one 32-bit load each, straight into a vector; the four
// samples widened with their signs there.
LAGRANGE_INLINE void frame_pair_samples(const unsigned char *a, const unsigned char *b,
                                        TwoDoubles &first, TwoDoubles &second) {
    int32_t frame_a, frame_b;
    std::memcpy(&frame_a, a, sizeof frame_a);
    std::memcpy(&frame_b, b, sizeof frame_b);
    // The samples interleaved as the channels' pairs, a's first, b's first,
    // a's second, b's second: each pair converts from where it lies.
    const __m128i both = _mm_unpacklo_epi16(_mm_cvtsi32_si128(frame_a), _mm_cvtsi32_si128(frame_b));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(both, both), 16);
    first = (TwoDoubles)_mm_cvtepi32_pd(wide);
    second = (TwoDoubles)_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 2, 3, 2)));
}
#elif defined(__aarch64__)
// On 64-bit ARM through NEON's vectors of two doubles, two or four singles
// and four 16- or 32-bit integers, every conversion one instruction (GCC
// makes the generic vectors' conversions lane by lane): FCVTN to single and
// FCVTL back, SCVTF from integers, FCVTNS from singles to integers (to
// nearest with ties to even whatever the rounding mode, as round_to_int
// rounds in the pass's round-to-nearest). The casts between vectors only
// rename the register; lanes lie in memory order (a little-endian target).
static_assert(std::endian::native == std::endian::little, "NEON lanes in memory order");
LAGRANGE_INLINE TwoDoubles single_and_back(TwoDoubles x) {
    return (TwoDoubles)vcvt_f64_f32(vcvt_f32_f64((float64x2_t)x));
}
// The integers are the caller's two sample loads, in general registers:
// SCVTF takes each from there into a double, and one INS pairs the two
// (moving them into a vector first, widening and converting there, takes
// two instructions more).
LAGRANGE_INLINE TwoDoubles low_pair_as_doubles(FourInt32 x) {
    return TwoDoubles{static_cast<double>(x[0]), static_cast<double>(x[1])};
}
// A stored sum is a single already, so its narrowing is exact. The integers
// fill [0] and [1]; [2] and [3] hold whatever the register does (an empty
// asm takes the two lanes for four), which no caller reads: a defined upper
// half would take one more instruction.
LAGRANGE_INLINE FourInt32 singles_to_integers(TwoDoubles x) {
    const int32x2_t two = vcvtn_s32_f32(vcvt_f32_f64((float64x2_t)x));
    int32x4_t four;
    asm("" : "=w"(four) : "0"(two));
    return (FourInt32)four;
}
// Frames a and b by one 32-bit load each into one vector, a's samples then
// b's; rearranged by channel (a's first, b's first, a's second, b's second:
// REV32 and UZP1), widened with their signs (SXTL), made singles (SCVTF, all
// four at once, exact for 16 bits), and each channel's pair widened to
// doubles (FCVTL, FCVTL2).
LAGRANGE_INLINE void frame_pair_samples(const unsigned char *a, const unsigned char *b,
                                        TwoDoubles &first, TwoDoubles &second) {
    int32_t frame_a, frame_b;
    std::memcpy(&frame_a, a, sizeof frame_a);
    std::memcpy(&frame_b, b, sizeof frame_b);
    const int16x4_t frames = vreinterpret_s16_s32(vset_lane_s32(frame_b, vdup_n_s32(frame_a), 1));
    const int16x4_t by_channel = vuzp1_s16(frames, vrev32_s16(frames));
    const float32x4_t singles = vcvtq_f32_s32(vmovl_s16(by_channel));
    first = (TwoDoubles)vcvt_f64_f32(vget_low_f32(singles));
    second = (TwoDoubles)vcvt_high_f64_f32(singles);
}
#else
// Any other target: generic vectors, whose conversions the compiler makes
// as it can.
LAGRANGE_INLINE TwoDoubles single_and_back(TwoDoubles x) {
    typedef float TwoFloats __attribute__((vector_size(8)));
    return __builtin_convertvector(__builtin_convertvector(x, TwoFloats), TwoDoubles);
}
LAGRANGE_INLINE TwoDoubles low_pair_as_doubles(FourInt32 x) {
    return TwoDoubles{static_cast<double>(x[0]), static_cast<double>(x[1])};
}
LAGRANGE_INLINE void frame_pair_samples(const unsigned char *a, const unsigned char *b,
                                        TwoDoubles &first, TwoDoubles &second) {
    first = TwoDoubles{static_cast<double>(load_little_endian<int16_t>(a)),
                       static_cast<double>(load_little_endian<int16_t>(b))};
    second = TwoDoubles{static_cast<double>(load_little_endian<int16_t>(a + 2)),
                        static_cast<double>(load_little_endian<int16_t>(b + 2))};
}
// Adding 1.5 × 2^52 leaves the integer in each lane's low half.
LAGRANGE_INLINE FourInt32 singles_to_integers(TwoDoubles x) {
    const FourInt32 halves = std::bit_cast<FourInt32>(x + 0x1.8p52);
    return __builtin_shufflevector(halves, halves, 0, 2, 0, 2);
}
#endif

struct Baseline {
    static constexpr int lanes = 2;
    static constexpr const Tuning &tuning = baseline_tuning;
    using Real = Doubles<Baseline>;

    // Single precision by the conversions, one instruction each way, against
    // the split's three.
    LAGRANGE_INLINE static Real stored(Real x) { return {single_and_back(x.v)}; }

    // SSE2 and NEON's baseline have no fused multiply-add on every CPU: two
    // operations.
    LAGRANGE_INLINE static Real plus_exact_product(Real c, Real a, Real b) { return c + a * b; }

    // round_to_int of each lane of a stored sum: the conversion of singles,
    // to nearest with ties to even, into [0] and [1].
    LAGRANGE_INLINE static FourInt32 rounded_words(Real y) { return singles_to_integers(y.v); }

    template <bool StereoSource, bool Second>
    LAGRANGE_INLINE static Real gathered_samples(const unsigned char *source,
                                                 const std::array<uint32_t, 2> &i) {
        return {
            low_pair_as_doubles(FourInt32{sample_of<StereoSource, Second>(source, i[0]),
                                          sample_of<StereoSource, Second>(source, i[1]), 0, 0})};
    }

    // A two-channel source's two frames whole, a 32-bit load each.
    LAGRANGE_INLINE static void gathered_pair(const unsigned char *a, const unsigned char *b,
                                              Real &first, Real &second) {
        frame_pair_samples(a, b, first.v, second.v);
    }

    // A barrier on x, for a measuring build that flips finishes_in_step.
    LAGRANGE_INLINE static Real opaque(Real x) {
#if defined(__x86_64__) || defined(__i386__)
        asm("" : "+x"(x.v));
#elif defined(__aarch64__)
        asm("" : "+w"(x.v));
#endif
        return x;
    }
};

}  // namespace

FrameIndex fast_pass_baseline(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass<Baseline>(layout, filter, block);
}

}  // namespace lagrange
