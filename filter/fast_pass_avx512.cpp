// The AVX-512 body of the fast pass: chunks of eight frames, one vector of
// eight doubles, so that each operation of the weights and the sums does
// twice the frames of the AVX2 body's; at steps of at most 1 a chunk's
// samples by one load and a permutation of its 16-bit words, and fused
// multiply-adds in the weighted sums. This file alone is built with
// -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma (CMakeLists.txt), on x86
// only; the provider runs it only where the CPU has all of them and the
// system saves the 512-bit registers (pass_bodies.cpp).
#include <immintrin.h>

#include "filter/fast_pass_body.h"

namespace lagrange {
namespace {

// The tuning of the AVX-512 body, a line of reason a choice; what each
// measured, and the command that measures it, are in docs/fast-pass.md
// ("Tuning measurements"). `paired_64_bit_integers` is the 32-bit build
// (the 32-bit DLL), which has eight vector registers, not thirty-two, and
// paired 64-bit integers.
constexpr Tuning avx512_tuning{
    // Two-channel output in 16 quads, 64 frames, eight chunks: the fixed
    // work of each block spreads over twice the frames (32 frames ran
    // slower in every build, by far in the 32-bit one).
    .two_channel_output_block_quads = choice("avx512.two_channel_output_block_quads", 16, 8),
    // One-channel output in 16 quads, 64 frames, eight chunks.
    .one_channel_output_block_quads = choice("avx512.one_channel_output_block_quads", 16, 8),
    // Each step over all of a block's chunks: their long chains overlap.
    .group_chunks = choice("avx512.group_chunks", whole_block, 2),
    // One load and a word permutation a chunk, where a step of at most 1
    // lets it, rather than a load a sample as at larger steps.
    .reads_quads_whole = choice("avx512.reads_quads_whole", true),
    // GCC's own form of the vector of samples loaded one by one in every
    // build: the AVX2 body's inserts measured even in the 32-bit build.
    .gathers_by_inserts = false,
    // As the AVX2 body: 64-bit builds make runs in 64-bit registers; the
    // 32-bit build from 32-bit ones, and its fraction masks from memory.
    .runs_from_32_bit_integers = choice("avx512.runs_from_32_bit_integers", paired_64_bit_integers),
    .fraction_masks_from_memory =
        choice("avx512.fraction_masks_from_memory", paired_64_bit_integers),
    // Each rounding finished where it is formed, and a group's samples read
    // before its weights, in every build: GCC's own placement and the
    // weights first ran slower, most in the 32-bit build.
    .finishes_in_step = choice("avx512.finishes_in_step", true),
    .reads_samples_first = choice("avx512.reads_samples_first", true),
    // v - 3 unstored where it is a single already, and the regrouped set
    // from a two-channel source too: one operation less each (no
    // difference measured beyond the spread).
    .leaves_single_u3_unstored = choice("avx512.leaves_single_u3_unstored", true),
    .regrouped_from_two_channel_source = choice("avx512.regrouped_from_two_channel_source", true),
    // Two steps with the shared products: two multiplications a chunk
    // fewer.
    .regrouped_form = choice("avx512.regrouped_form", RegroupedForm::two_steps_shared,
                             RegroupedForm::two_steps_factors),
    // A chunk's first index from the vector of indices, its positions held
    // in their register where the chunk is read, as in the AVX2 body (not
    // holding them measured the same, within the spread).
    .first_index_from_vector = true,
    .holds_first_index = choice("avx512.holds_first_index", true),
    // Not used: a chunk's frames are one load into one vector either way.
    .broadcasts_two_channel_quads = false,
};

// Single precision by Veltkamp's split (three operations, each on any of
// the vector pipes) rather than by the conversions to single and back (two,
// but on fewer pipes, with longer latencies), which ran slower.
constexpr bool stores_by_split = choice("avx512.stores_by_split", true);

// A chunk's samples, where a step of at most 1 lets them be read whole: by
// one load of the eight source frames from its first (below), rather than
// by two loads of a quad's four, one into each half of a 256-bit vector,
// two instructions more a chunk.
constexpr bool reads_chunks_whole = choice("avx512.reads_chunks_whole", true);

// With AVX-512BW, where consecutive frames read source frames at most one
// apart, the eight frames of a chunk lie within the eight source frames
// from its first: one load takes them all (16 bytes from a one-channel
// source, 32 from a two-channel one), and one permutation of 16-bit words
// across the whole vector puts each frame's sample in its lane.
//
// Where a chunk's frames lie: the first frame's bytes, and each frame's
// distance from it in frames (0 to 7), one a lane.
struct ChunkPlace {
    const unsigned char *first;
    EightUint64 offsets;
};
// The frame indices of chunk c. HeldFirst: the chunk's positions are taken
// in their register where the chunk is read (in 64-bit builds), so that its
// indices are worked out there, not ahead of the block kernel's choice and
// kept in memory.
template <bool HeldFirst, typename Frames>
LAGRANGE_INLINE EightUint64 chunk_frame_indices(const Frames &f, int c) {
    EightUint64 positions = std::bit_cast<EightUint64>(chunk_positions<8>(f, c));
    if constexpr (HeldFirst && avx512_tuning.holds_first_index && !paired_64_bit_integers) {
        asm volatile("" : "+v"(positions));
    }
    return positions >> f.fraction_bits;
}

// Where chunk c lies. The first frame's index is copied within the vector of
// indices, so that no 64-bit integer goes from general registers into one;
// its low half alone is the index (frame indices are below 2^24, as
// positions are).
template <bool HeldFirst, typename Frames>
LAGRANGE_INLINE ChunkPlace chunk_place(const Frames &f, int c, const unsigned char *source,
                                       size_t stride) {
    const EightUint64 index = chunk_frame_indices<HeldFirst>(f, c);
    const EightUint64 first = __builtin_shufflevector(index, index, 0, 0, 0, 0, 0, 0, 0, 0);
    return {source + static_cast<size_t>(index[0]) * stride, index - first};
}

// The eight source frames from the first, in every quarter (one-channel
// source, 16 bytes) or in both halves (two-channel, 32 bytes) of a vector:
// one load, which fills the whole register. (GCC would clear the rest of
// the register through memory, a store the wider load cannot take.)
template <size_t Stride>
LAGRANGE_INLINE __m512i eight_frames(const ChunkPlace &p) {
    // Zero-masking by a mask of all ones: the plain broadcast, without the
    // headers' undefined source (which GCC 12 warns of).
    if constexpr (Stride == 2) {
        return _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.first)));
    } else {
        return _mm512_maskz_broadcast_i64x4(
            0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.first)));
    }
}

// The other way (reads_chunks_whole off): each quad's four source frames
// from its first, the first quad's into the low 128 bits, the second's into
// the next 128; the distances are then each frame's from its quad's first,
// plus 8 words (16 bytes) in the second quad's lanes.
template <bool HeldFirst, typename Frames>
LAGRANGE_INLINE ChunkPlace quads_place(const Frames &f, int c, size_t stride, __m512i &frames,
                                       const unsigned char *source) {
    const EightUint64 index = chunk_frame_indices<HeldFirst>(f, c);
    const EightUint64 firsts = __builtin_shufflevector(index, index, 0, 0, 0, 0, 4, 4, 4, 4);
    const unsigned char *a = source + static_cast<size_t>(index[0]) * stride;
    const unsigned char *b = source + static_cast<size_t>(index[4]) * stride;
    __m128i low, high;
    if (stride == 2) {
        low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
        high = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b));
    } else {
        low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
        high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    }
    frames = _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    // The words of the second quad lie 8 further on, stride or not: the
    // multiplication by Stride / 2 in chunk_doubles scales the distances
    // only, so the 8 is added in units already divided by it.
    const EightUint64 second_quad = EightUint64{0, 0, 0, 0, 1, 1, 1, 1} * (16 / stride);
    return {a, index - firsts + second_quad};
}

// One channel's samples of a chunk as doubles: frame j's sample at byte
// Offset of its frame is 16-bit word o_j × Stride/2 + Offset/2 of the frames
// loaded; the permutation puts it in the low word of lane j, zeros above
// (the mask keeps word 0 of each lane), and the double with bits
// 0x4330000000008000 ^ s (s the sample's 16 bits) is 2^52 + 32768 + sample,
// exactly.
template <size_t Stride, size_t Offset>
LAGRANGE_INLINE EightDoubles chunk_doubles(const ChunkPlace &p, __m512i frames) {
    static_assert(Stride % 2 == 0 && Offset % 2 == 0, "samples are whole 16-bit words");
    const EightUint64 pick = p.offsets * (Stride / 2) + Offset / 2;
    const __m512i samples =
        _mm512_maskz_permutexvar_epi16(0x11111111u, std::bit_cast<__m512i>(pick), frames);
    const EightUint64 bits = std::bit_cast<EightUint64>(samples) ^ 0x4330000000008000;
    return std::bit_cast<EightDoubles>(bits) - (0x1p52 + 32768.0);
}

// What order 0 adds into a quad's words, two a frame: the first channel's
// sample and the second's (or the first's again), times 2048. The quad's
// four source frames from its first are one load; one word permutation puts
// each sample into the high half of its word (both words of a frame take
// the frame's distance from the first), and an arithmetic shift by 5 brings
// it down to sample × 2048, with its sign.
template <size_t Stride, size_t SecondOffset, typename Frames>
LAGRANGE_INLINE EightUint32 quad_scaled_words(const Frames &f, int c, const unsigned char *source) {
    const FourUint64 index = std::bit_cast<FourUint64>(f.quad(c)) >> f.fraction_bits;
    const FourUint64 offsets = index - __builtin_shufflevector(index, index, 0, 0, 0, 0);
    const unsigned char *first = source + static_cast<size_t>(index[0]) * Stride;
    __m128i four;
    if constexpr (Stride == 2) {
        four = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first));
    } else {
        four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first));
    }
    // Frame j's two words are 16-bit words 4j + 1 and 4j + 3 (their high
    // halves) of the result: lane j of the 64-bit offsets, at bits 16 and 48.
    const FourUint64 distance = offsets * (Stride / 2);
    const FourUint64 pick =
        (distance << 16) + (distance << 48) + (uint64_t{SecondOffset / 2} << 48);
    const __m256i words = _mm256_maskz_permutexvar_epi16(0xAAAAu, std::bit_cast<__m256i>(pick),
                                                         _mm256_zextsi128_si256(four));
    return std::bit_cast<EightUint32>(std::bit_cast<EightInt32>(words) >> 5);
}

// What order 0 adds into a chunk's words, two a frame, from the chunk's one
// load (eight_frames): as quad_scaled_words does for a quad, over the eight
// lanes.
template <size_t Stride, size_t SecondOffset>
LAGRANGE_INLINE SixteenUint32 chunk_scaled_words(const ChunkPlace &p, __m512i frames) {
    const EightUint64 distance = p.offsets * (Stride / 2);
    const EightUint64 pick =
        (distance << 16) + (distance << 48) + (uint64_t{SecondOffset / 2} << 48);
    const __m512i words =
        _mm512_maskz_permutexvar_epi16(0xAAAAAAAAu, std::bit_cast<__m512i>(pick), frames);
    return std::bit_cast<SixteenUint32>(std::bit_cast<SixteenInt32>(words) >> 5);
}

struct Avx512 {
    static constexpr int lanes = 8;
    static constexpr const Tuning &tuning = avx512_tuning;
    // A chunk's load takes the eight source frames from its first (a
    // quad's, the four from its own first).
    static constexpr int whole_read_frames = reads_chunks_whole ? 8 : 4;
    using Real = Doubles<Avx512>;

    LAGRANGE_INLINE static Real stored(Real x) {
        if constexpr (stores_by_split) {
            return split_to_single(x);
        } else {
            return {std::bit_cast<EightDoubles>(
                _mm512_cvtps_pd(_mm512_cvtpd_ps(std::bit_cast<__m512d>(x.v))))};
        }
    }

    // One fused multiply-add: with the product exact, the same double as the
    // multiplication and the addition, one operation and one rounding fewer.
    LAGRANGE_INLINE static Real plus_exact_product(Real c, Real a, Real b) {
        return {std::bit_cast<EightDoubles>(_mm512_fmadd_pd(std::bit_cast<__m512d>(a.v),
                                                            std::bit_cast<__m512d>(b.v),
                                                            std::bit_cast<__m512d>(c.v)))};
    }

    // round_to_int of each lane of a stored sum (a single, so far below
    // 2^31), without a conversion: adding 1.5 × 2^52 leaves the integer in
    // the low 32 bits of each lane.
    LAGRANGE_INLINE static SixteenInt32 rounded_words(Real y) {
        return std::bit_cast<SixteenInt32>((y + 0x1.8p52).v);
    }

    // One channel's samples of a chunk, a load each, made doubles by one
    // conversion of eight integers.
    template <bool StereoSource, bool Second>
    LAGRANGE_INLINE static Real gathered_samples(const unsigned char *source,
                                                 const std::array<uint32_t, 8> &i) {
        const EightInt32 samples{sample_of<StereoSource, Second>(source, i[0]),
                                 sample_of<StereoSource, Second>(source, i[1]),
                                 sample_of<StereoSource, Second>(source, i[2]),
                                 sample_of<StereoSource, Second>(source, i[3]),
                                 sample_of<StereoSource, Second>(source, i[4]),
                                 sample_of<StereoSource, Second>(source, i[5]),
                                 sample_of<StereoSource, Second>(source, i[6]),
                                 sample_of<StereoSource, Second>(source, i[7])};
        return {__builtin_convertvector(samples, EightDoubles)};
    }

    // A barrier on x (placement only, no instruction): GCC then finishes x
    // here rather than carry the operands of its last operations on to
    // where x is used, and forms what follows from x again rather than
    // keep what it formed from x before. Any of the 32 vector registers.
    LAGRANGE_INLINE static Real opaque(Real x) {
        asm("" : "+v"(x.v));
        return x;
    }

    // Both channels' (or the one channel's) samples of chunk c, from one load.
    template <bool StereoSource, bool HeldFirst, typename Frames>
    LAGRANGE_INLINE static void read_chunk_channels(const Frames &f, int c,
                                                    const unsigned char *source, Real &first,
                                                    Real *second) {
        constexpr size_t stride = StereoSource ? 4 : 2;
        ChunkPlace place;
        __m512i frames;
        if constexpr (reads_chunks_whole) {
            place = chunk_place<HeldFirst>(f, c, source, stride);
            frames = eight_frames<stride>(place);
        } else {
            place = quads_place<HeldFirst>(f, c, stride, frames, source);
        }
        first = {chunk_doubles<stride, 0>(place, frames)};
        if (second != nullptr) *second = {chunk_doubles<stride, 2>(place, frames)};
    }

    // Order 0's words of chunk c, from one load (where chunks are read whole).
    template <bool StereoSource, typename Frames>
    LAGRANGE_INLINE static void add_chunk_unweighted(const Frames &f, int c,
                                                     const unsigned char *source,
                                                     unsigned char *words) {
        constexpr size_t stride = StereoSource ? 4 : 2, second = StereoSource ? 2 : 0;
        const ChunkPlace place = chunk_place<true>(f, c, source, stride);
        add_scaled_words(words,
                         chunk_scaled_words<stride, second>(place, eight_frames<stride>(place)));
    }

    // Order 0's words of quad c, from one load (where quads are).
    template <bool StereoSource, typename Frames>
    LAGRANGE_INLINE static void add_quad_unweighted(const Frames &f, int c,
                                                    const unsigned char *source,
                                                    unsigned char *words) {
        constexpr size_t stride = StereoSource ? 4 : 2, second = StereoSource ? 2 : 0;
        add_scaled_words(words, quad_scaled_words<stride, second>(f, c, source));
    }
};

}  // namespace

FrameIndex fast_pass_avx512(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass<Avx512>(layout, filter, block);
}

}  // namespace lagrange
