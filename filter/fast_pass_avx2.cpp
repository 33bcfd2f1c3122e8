// The AVX2 body of the fast pass: chunks of four frames, one vector of four
// doubles, and at steps of at most 1 a quad's samples by one load and a byte
// shuffle, and fused multiply-adds in the weighted sums. This file alone is
// built with -mavx2 -mfma (CMakeLists.txt), on x86 only; the provider runs it
// only where the CPU has both AVX2 and FMA (pass_bodies.cpp).
#include <immintrin.h>

#include "filter/fast_pass_body.h"

namespace lagrange {
namespace {

// The tuning of the AVX2 body, a line of reason a choice; what each measured,
// and the command that measures it, are in docs/fast-pass.md ("Tuning
// measurements"). `paired_64_bit_integers` is the 32-bit build (the 32-bit
// DLL), whose eight vector registers and paired 64-bit integers take other
// forms in eight choices; every other choice is one form on every target.
constexpr Tuning avx2_tuning{
    // Two-channel output in 8 quads, 32 frames: 16 ran order 3 slower
    // (orders 0 to 2 faster; a block's size is fixed before it reads its
    // order).
    .two_channel_output_block_quads = choice("avx2.two_channel_output_block_quads", 8, 16),
    // One-channel output in 16 quads, 64 frames: a block's fixed work spreads
    // over twice the frames, in every build (64 frames had run slower on
    // Zen 3; in the 32-bit build 8 ran faster at a step above 1, where the
    // common steps, below 1, decide).
    .one_channel_output_block_quads = choice("avx2.one_channel_output_block_quads", 16, 8),
    // Each step over all of a block's chunks, so that their long chains
    // overlap.
    .group_chunks = choice("avx2.group_chunks", whole_block, 4),
    // One load and a byte shuffle a quad where a step of at most 1 lets it.
    .reads_quads_whole = choice("avx2.reads_quads_whole", true),
    // The 32-bit build: from a vector literal GCC makes the vector through
    // the stack, a stall each quad at a step above 1; 64-bit builds take
    // GCC's own form (two samples a 64-bit register), which ran faster.
    .gathers_by_inserts = choice("avx2.gathers_by_inserts", paired_64_bit_integers),
    // The 32-bit build: 64-bit values would go into a vector through memory
    // in halves; 64-bit builds take them in one register.
    .runs_from_32_bit_integers = choice("avx2.runs_from_32_bit_integers", paired_64_bit_integers),
    // The 32-bit build: a mask from the table, one load into a vector, where
    // forming it in paired registers ran slower; 64-bit builds form it in a
    // register.
    .fraction_masks_from_memory = choice("avx2.fraction_masks_from_memory", paired_64_bit_integers),
    // 64-bit builds: GCC would carry the operands of each rounding on to
    // where the value is used. The 32-bit build takes this and the next
    // three in its own forms: together they ran faster there at a step
    // above 1 than the 64-bit forms, where each alone measured even.
    .finishes_in_step = choice("avx2.finishes_in_step", !paired_64_bit_integers),
    // 64-bit builds: the samples first keep fewer values live across the
    // weights; the 32-bit build: above.
    .reads_samples_first = choice("avx2.reads_samples_first", !paired_64_bit_integers),
    // 64-bit builds: v - 3 unstored where it is a single, one split fewer a
    // chunk; the 32-bit build: above.
    .leaves_single_u3_unstored = choice("avx2.leaves_single_u3_unstored", !paired_64_bit_integers),
    // 64-bit builds: the regrouped set's shorter chains from a two-channel
    // source too; the 32-bit build: above.
    .regrouped_from_two_channel_source =
        choice("avx2.regrouped_from_two_channel_source", !paired_64_bit_integers),
    // 64-bit builds share two products; the 32-bit build's eight registers
    // keep the four factors better.
    .regrouped_form = choice(
        "avx2.regrouped_form",
        paired_64_bit_integers ? RegroupedForm::two_steps_factors : RegroupedForm::two_steps_shared,
        paired_64_bit_integers ? RegroupedForm::two_steps_shared
                               : RegroupedForm::two_steps_factors),
    // The first index copied within the vector of indices, so that no
    // 64-bit integer goes from general registers into a vector (the 32-bit
    // build ran several times slower without; 64-bit builds even).
    .first_index_from_vector = choice("avx2.first_index_from_vector", true),
    // GCC would work out every quad's first index (and in 64-bit builds its
    // vector of indices) before the order's choice of block kernel and keep
    // them in memory until it reads them: 8 stores and loads a block fewer.
    .holds_first_index = choice("avx2.holds_first_index", true),
    // A two-channel source's quad by one load into both halves of a vector,
    // in every build.
    .broadcasts_two_channel_quads = choice("avx2.broadcasts_two_channel_quads", true),
};

// With AVX2, where consecutive frames read source frames at most one apart,
// the four frames of a quad lie within the four source frames from its
// first: one load takes them all, and one byte shuffle picks each frame's
// samples out of them.
//
// Where a quad's frames lie: the first frame's bytes, and each frame's
// distance from it in frames (0 to 3), one a lane.
struct QuadPlace {
    const unsigned char *first;
    FourUint64 offsets;
};
// Where quad c lies. HeldFirst: the first frame's index is held in its
// register where the quad is read (Tuning::holds_first_index), and in 64-bit
// builds the quad's positions are taken there, so that their indices are
// worked out there and not ahead of the block kernel's choice, kept in
// memory (8 stores and loads a block fewer).
template <bool HeldFirst, typename Frames>
LAGRANGE_INLINE QuadPlace quad_place(const Frames &f, int c, const unsigned char *source,
                                     size_t stride) {
    constexpr bool held = HeldFirst && avx2_tuning.holds_first_index;
    FourUint64 positions = std::bit_cast<FourUint64>(f.quad(c));
    if constexpr (held && !paired_64_bit_integers) asm volatile("" : "+x"(positions));
    const FourUint64 index = positions >> f.fraction_bits;
    if constexpr (avx2_tuning.first_index_from_vector) {
        // The first frame's index copied within the vector, so that no
        // 64-bit integer goes from general registers into one; its low
        // half alone is the index (frame indices are below 2^24, as
        // positions are).
        const FourUint64 first = __builtin_shufflevector(index, index, 0, 0, 0, 0);
        return {source + static_cast<size_t>(index[0]) * stride, index - first};
    } else {
        uint64_t first = static_cast<uint64_t>(f.at(frames_per_quad * c) >> f.fraction_bits);
        if constexpr (held) asm volatile("" : "+r"(first));
        return {source + first * stride, index - first};
    }
}

// The four source frames from the first, in both halves of a vector (a
// byte shuffle picks within each half): from a one-channel source 8 bytes
// into each quarter; from a two-channel one 16 bytes into each half, by one
// load or (Tuning::broadcasts_two_channel_quads off) a load and a copy.
template <size_t Stride>
LAGRANGE_INLINE ThirtyTwoBytes four_frames(const QuadPlace &p) {
    if constexpr (Stride == 2) {
        return std::bit_cast<ThirtyTwoBytes>(
            _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p.first))));
    } else if constexpr (avx2_tuning.broadcasts_two_channel_quads) {
        return std::bit_cast<ThirtyTwoBytes>(_mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.first))));
    } else {
        SixteenBytes four;
        std::memcpy(&four, p.first, sizeof four);
        return __builtin_shufflevector(four, four, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                       15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// The bytes of `frames` that `pick` names, byte by byte within each half;
// an index with its high bit set gives 0.
LAGRANGE_INLINE ThirtyTwoBytes picked(ThirtyTwoBytes frames, EightUint32 pick) {
    return std::bit_cast<ThirtyTwoBytes>(
        _mm256_shuffle_epi8(std::bit_cast<__m256i>(frames), std::bit_cast<__m256i>(pick)));
}

// The shuffle indices of each frame's sample at byte Offset (frame j lies
// Stride·o_j bytes from the first): o_j × Stride·0x0101 plus `pattern`,
// with the sample's two bytes in the low bytes of each 32-bit lane.
template <size_t Stride, size_t Offset>
LAGRANGE_INLINE EightUint32 sample_pick(const QuadPlace &p, EightUint32 pattern) {
    constexpr EightUint32 own = EightUint32{} | static_cast<uint32_t>((Offset + 1) << 8 | Offset);
    if constexpr (paired_64_bit_integers) {
        // The offsets' high 32-bit halves are zero: there the pattern stays.
        return std::bit_cast<EightUint32>(p.offsets) * uint32_t{Stride * 0x0101u} + (pattern | own);
    } else {
        // One multiplication of each lane's low 32 bits into the whole lane,
        // where GCC would take two shifts and an add: the offsets are below
        // 4, so the products' high halves are zero, and there the pattern
        // stays.
        const __m256i spread = _mm256_mul_epu32(std::bit_cast<__m256i>(p.offsets),
                                                _mm256_set1_epi64x(Stride * 0x0101u));
        return std::bit_cast<EightUint32>(spread) + (pattern | own);
    }
}

// One channel's samples of a quad as doubles: each sample into the two low
// bytes of its lane, zeros above (0x80 indices), and made a double by its
// bits: the double with bits 0x4330000000008000 ^ s (s the sample's 16
// bits) is 2^52 + 32768 + sample, exactly.
template <size_t Stride, size_t Offset>
LAGRANGE_INLINE FourDoubles quad_doubles(const QuadPlace &p, ThirtyTwoBytes frames) {
    constexpr uint32_t z = 0x80808080u, low = 0x80800000u;
    const EightUint32 pick =
        sample_pick<Stride, Offset>(p, EightUint32{low, z, low, z, low, z, low, z});
    const FourUint64 bits = std::bit_cast<FourUint64>(picked(frames, pick)) ^ 0x4330000000008000;
    return std::bit_cast<FourDoubles>(bits) - (0x1p52 + 32768.0);
}

// What order 0 adds into a quad's words, two a frame: the first channel's
// sample and the second's (or the first's again), times 2048. One byte
// shuffle puts each sample into the high half of its word (both words of a
// frame take the frame's distance from the first), and an arithmetic shift
// by 5 brings it down to sample × 2048, with its sign.
template <size_t Stride, size_t SecondOffset>
LAGRANGE_INLINE EightUint32 quad_scaled_words(const QuadPlace &p, ThirtyTwoBytes frames) {
    // The distances are the low halves of the offsets' lanes.
    const EightUint32 distance = std::bit_cast<EightUint32>(p.offsets);
    const EightUint32 each_word =
        __builtin_shufflevector(distance, distance, 0, 0, 2, 2, 4, 4, 6, 6);
    constexpr uint32_t first = 0x01008080u;
    constexpr uint32_t second = (SecondOffset + 1) << 24 | SecondOffset << 16 | 0x8080u;
    const EightUint32 pick =
        each_word * uint32_t{Stride * 0x01010000u} +
        EightUint32{first, second, first, second, first, second, first, second};
    return std::bit_cast<EightUint32>(std::bit_cast<EightInt32>(picked(frames, pick)) >> 5);
}

struct Avx2 {
    static constexpr int lanes = 4;
    static constexpr const Tuning &tuning = avx2_tuning;
    using Real = Doubles<Avx2>;

    // Single precision by the split: faster here than converting four
    // doubles to singles and back.
    LAGRANGE_INLINE static Real stored(Real x) { return split_to_single(x); }

    // One fused multiply-add: with the product exact, the same double as the
    // multiplication and the addition, one operation and one rounding fewer.
    LAGRANGE_INLINE static Real plus_exact_product(Real c, Real a, Real b) {
        return {std::bit_cast<FourDoubles>(_mm256_fmadd_pd(std::bit_cast<__m256d>(a.v),
                                                           std::bit_cast<__m256d>(b.v),
                                                           std::bit_cast<__m256d>(c.v)))};
    }

    // round_to_int of each lane of a stored sum (a single, so far below
    // 2^31), without a conversion: adding 1.5 × 2^52 leaves the integer in
    // the low 32 bits of each lane.
    LAGRANGE_INLINE static EightInt32 rounded_words(Real y) {
        return std::bit_cast<EightInt32>((y + 0x1.8p52).v);
    }

    // One channel's samples of a quad, a load each, made doubles by one
    // conversion of four integers. The four integers are put into their
    // vector one by one where the tuning says so (VMOVD and three VPINSRD);
    // from a vector literal, GCC for the 32-bit build writes the samples'
    // halves to the stack and loads them back whole, which the processor
    // cannot forward to the load: a stall each quad and channel.
    template <bool StereoSource, bool Second>
    LAGRANGE_INLINE static Real gathered_samples(const unsigned char *source,
                                                 const std::array<uint32_t, 4> &i) {
        if constexpr (tuning.gathers_by_inserts) {
            // Each sample in parentheses: clang's _mm_insert_epi32 is a macro,
            // which the template's argument list would split.
            __m128i four = _mm_cvtsi32_si128(sample_of<StereoSource, Second>(source, i[0]));
            four = _mm_insert_epi32(four, (sample_of<StereoSource, Second>(source, i[1])), 1);
            four = _mm_insert_epi32(four, (sample_of<StereoSource, Second>(source, i[2])), 2);
            four = _mm_insert_epi32(four, (sample_of<StereoSource, Second>(source, i[3])), 3);
            return {std::bit_cast<FourDoubles>(_mm256_cvtepi32_pd(four))};
        } else {
            return {std::bit_cast<FourDoubles>(_mm256_cvtepi32_pd(
                std::bit_cast<__m128i>(quad_samples<StereoSource, Second>(source, i))))};
        }
    }

    // A barrier on x (placement only, no instruction): GCC then finishes x
    // here rather than carry the operands of its last operations on to
    // where x is used, and forms what follows from x again rather than
    // keep what it formed from x before.
    LAGRANGE_INLINE static Real opaque(Real x) {
        asm("" : "+x"(x.v));
        return x;
    }

    // Both channels' (or the one channel's) samples of quad c, from one load.
    template <bool StereoSource, bool HeldFirst, typename Frames>
    LAGRANGE_INLINE static void read_chunk_channels(const Frames &f, int c,
                                                    const unsigned char *source, Real &first,
                                                    Real *second) {
        constexpr size_t stride = StereoSource ? 4 : 2;
        const QuadPlace place = quad_place<HeldFirst>(f, c, source, stride);
        const ThirtyTwoBytes frames = four_frames<stride>(place);
        first = {quad_doubles<stride, 0>(place, frames)};
        if (second != nullptr) *second = {quad_doubles<stride, 2>(place, frames)};
    }

    // Order 0's words of quad c, from one load.
    template <bool StereoSource, typename Frames>
    LAGRANGE_INLINE static void add_quad_unweighted(const Frames &f, int c,
                                                    const unsigned char *source,
                                                    unsigned char *words) {
        constexpr size_t stride = StereoSource ? 4 : 2, second = StereoSource ? 2 : 0;
        const QuadPlace place = quad_place<true>(f, c, source, stride);
        add_scaled_words(words,
                         quad_scaled_words<stride, second>(place, four_frames<stride>(place)));
    }
};

}  // namespace

FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass<Avx2>(layout, filter, block);
}

}  // namespace lagrange
