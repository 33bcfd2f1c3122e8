// The fast pass: the plain pass's bits, a block of frames at a time.
//
// A channel's history is the values read for the three previous output frames,
// so once positions are known the frames of a block are independent. A block
// of 32 frames (64 where block_quads says) takes its positions as exact
// integers from BlockPositions (no chain of additions), reads its samples, and
// runs the rules of lagrange_weights.h on a chunk of frames at once, one per
// lane of a vector of doubles: four frames with AVX2, two in the baseline
// body, whose vectors hold two doubles. Where the fast pass computes a value
// another way than the plain pass, each step below names the plain rule it
// reproduces; the plain pass stays the definition and tests/fast_pass_test.cpp
// the proof. Wherever a block cannot be done at once (the end of the source,
// the tail of the stretch, positions a block cannot hold) the plain frame step
// does the frame, reading the order for that frame.
//
// The order is read once per block. Every frame of the block then mixes at
// the order one frame-by-frame read could have seen: the reads are relaxed,
// so all of a block's reads may take place before a setting made meanwhile.
//
// The body is inlined into one function per instruction set, so the AVX2
// variant's code never reaches the baseline one.
#include "filter/fast_pass.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "filter/filter_order.h"
#include "filter/lagrange_weights.h"
#include "filter/pass_positions.h"
#include "filter/plain_pass.h"

namespace lagrange {

typedef double v4d __attribute__((vector_size(32)));
typedef double v2d __attribute__((vector_size(16)));
typedef int64_t vq __attribute__((vector_size(32)));
typedef int64_t vq2 __attribute__((vector_size(16)));
typedef int32_t vi __attribute__((vector_size(16)));
typedef int32_t vi8 __attribute__((vector_size(32)));
typedef uint32_t vu __attribute__((vector_size(16)));
typedef uint32_t vu8 __attribute__((vector_size(32)));
typedef uint8_t vb __attribute__((vector_size(16)));

// The vectors of a chunk of N frames (4 or 2), one frame a lane: doubles,
// and the 64-bit integers of their bits. Only whole vectors of the machine:
// where the instruction set has no vector of four doubles, the compiler
// keeps one in memory and moves it in halves.
template <int N>
struct LaneTypes;
template <>
struct LaneTypes<4> {
    using reals = v4d;
    using wholes = vq;
};
template <>
struct LaneTypes<2> {
    using reals = v2d;
    using wholes = vq2;
};

// The values of a chunk's frames, one per lane. A struct, so that every
// compiler passes it between the kernel's (inlined) functions alike whatever
// the instruction set they are built for.
template <int N>
struct Doubles {
    typename LaneTypes<N>::reals v;
};
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator+(Doubles<N> a, Doubles<N> b) {
    return {a.v + b.v};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator+(Doubles<N> a, double b) {
    return {a.v + b};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator-(Doubles<N> a, Doubles<N> b) {
    return {a.v - b.v};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator-(Doubles<N> a, double b) {
    return {a.v - b};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator-(double a, Doubles<N> b) {
    return {a - b.v};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator-(Doubles<N> a) {
    return {-a.v};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator*(Doubles<N> a, Doubles<N> b) {
    return {a.v * b.v};
}
template <int N>
LAGRANGE_ALWAYS_INLINE Doubles<N> operator*(Doubles<N> a, double b) {
    return {a.v * b};
}

// The conversions of two lanes that the baseline body uses: to single and
// back, the low two 32-bit integers to doubles, and singles (held as
// doubles) to integers, to nearest with ties to even; and the samples of
// two frames of a two-channel source, each channel's pair as doubles. On
// x86 through SSE2's vectors of four floats or integers (a vector of two
// would live in MMX registers on the 32-bit host); the casts between
// vectors only rename the register.
#if defined(__x86_64__) || defined(__i386__)
LAGRANGE_ALWAYS_INLINE v2d single_and_back(v2d x) {
    return (v2d)_mm_cvtps_pd(_mm_cvtpd_ps((__m128d)x));
}
LAGRANGE_ALWAYS_INLINE v2d low_pair_as_doubles(vi x) { return (v2d)_mm_cvtepi32_pd((__m128i)x); }
LAGRANGE_ALWAYS_INLINE vi singles_to_integers(v2d x) {
    return (vi)_mm_cvtps_epi32(_mm_cvtpd_ps((__m128d)x));
}
// Frames a and b by one 32-bit load each, straight into a vector; the four
// samples widened with their signs there.
LAGRANGE_ALWAYS_INLINE void frame_pair_samples(const unsigned char *a, const unsigned char *b,
                                               v2d &first, v2d &second) {
    int32_t frame_a, frame_b;
    std::memcpy(&frame_a, a, sizeof frame_a);
    std::memcpy(&frame_b, b, sizeof frame_b);
    // The samples interleaved as the channels' pairs, a's first, b's first,
    // a's second, b's second: each pair converts from where it lies.
    const __m128i both = _mm_unpacklo_epi16(_mm_cvtsi32_si128(frame_a), _mm_cvtsi32_si128(frame_b));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(both, both), 16);
    first = (v2d)_mm_cvtepi32_pd(wide);
    second = (v2d)_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(3, 2, 3, 2)));
}
#else
LAGRANGE_ALWAYS_INLINE v2d single_and_back(v2d x) {
    typedef float v2f __attribute__((vector_size(8)));
    return __builtin_convertvector(__builtin_convertvector(x, v2f), v2d);
}
LAGRANGE_ALWAYS_INLINE v2d low_pair_as_doubles(vi x) {
    return v2d{static_cast<double>(x[0]), static_cast<double>(x[1])};
}
LAGRANGE_ALWAYS_INLINE void frame_pair_samples(const unsigned char *a, const unsigned char *b,
                                               v2d &first, v2d &second) {
    first = v2d{static_cast<double>(load_little_endian<int16_t>(a)),
                static_cast<double>(load_little_endian<int16_t>(b))};
    second = v2d{static_cast<double>(load_little_endian<int16_t>(a + 2)),
                 static_cast<double>(load_little_endian<int16_t>(b + 2))};
}
// Adding 1.5 × 2^52 leaves the integer in each lane's low half.
LAGRANGE_ALWAYS_INLINE vi singles_to_integers(v2d x) {
    const vi halves = std::bit_cast<vi>(x + 0x1.8p52);
    return __builtin_shufflevector(halves, halves, 0, 2, 0, 2);
}
#endif

// Single precision, to nearest with ties to even, as the plain pass's
// conversion to float gives it. Four lanes (AVX2) by the split: there it
// runs faster than converting four doubles to floats and back. Two lanes
// (the baseline body) by those conversions, one instruction each way
// against the split's three, and faster.
template <int N>
struct Rounding<Doubles<N>> {
    LAGRANGE_ALWAYS_INLINE static Doubles<N> stored(Doubles<N> x) {
        if constexpr (N == 4) {
            return split_to_single(x);
        } else {
            return {single_and_back(x.v)};
        }
    }
};

namespace {

#define LAGRANGE_KERNEL LAGRANGE_ALWAYS_INLINE
// A lambda's body inlined into its caller, so it takes the caller's
// instruction set.
#define LAGRANGE_KERNEL_LAMBDA __attribute__((always_inline))

// The instruction sets a body is built for.
enum class Isa { baseline, avx2 };

// The frames of a chunk: the doubles that one vector of the instruction set
// holds (two in SSE2 and NEON).
constexpr int lanes(Isa isa) { return isa == Isa::avx2 ? 4 : 2; }

// Positions are kept four frames at a time (a quad), and order 0 and
// AVX2's one-load reads work in quads too.
constexpr int Q = 4;  // frames per quad

// The quads of a block: 16 in the baseline body's two-channel output on
// x86-64, where the work of each block (its positions, the order's reading,
// the histories) then spreads over twice the frames: 2 to 3 % faster at
// order 3, 0.5 to 5 % at orders 0 to 2. Elsewhere 8: with 16 the AVX2 body ran
// 8 to 12 % slower, one-channel output (whose every step takes all of the
// block's chunks) 10 %, and the 32-bit host's baseline body 1 to 2 %;
// other hosts (64-bit ARM) keep 8, 16 being untried there.
#if defined(__x86_64__)
inline constexpr bool x86_64_host = true;
#else
inline constexpr bool x86_64_host = false;
#endif
template <Isa I, bool StereoOut>
constexpr int block_quads = I == Isa::baseline && StereoOut && x86_64_host ? 16 : 8;

// Whether a body takes the samples of four frames with one load and a byte
// shuffle (AVX2), rather than one load a sample.
constexpr bool shuffles_bytes(Isa isa) { return isa == Isa::avx2; }

// The positions of a block's frames, q × 2^-fraction_bits, as found and
// as vectors of four, one a quad.
template <int Quads>
struct BlockFrames {
    static constexpr int quads = Quads;
    static constexpr int frames = Q * Quads;
    BlockOfPositions<frames> found;
    std::array<vq, Quads> q;
    int fraction_bits;
};
// The chunks of N frames in a block.
template <int N, typename Frames>
constexpr int chunks = Frames::frames / N;
// A run's quads are made from 32-bit integers where 64-bit ones are paired
// and in the baseline body: there the compiler builds a vector of 64-bit
// integers from general registers through memory, by 8-byte stores that
// the vector's load cannot take until they retire (a stall each time).
template <Isa I, typename Frames>
LAGRANGE_KERNEL void arrange(Frames &f) {
    constexpr int quads = Frames::quads;
    const auto &b = f.found;
    f.fraction_bits = b.fraction_bits;
    if (b.run && (paired_64_bit_integers || I == Isa::baseline)) {
        // A run lies in one binade: every position is below 2^24.
        const int32_t q0 = static_cast<int32_t>(b.first), d = static_cast<int32_t>(b.increment);
        vq at = __builtin_convertvector((vi{q0, q0 + d, q0 + 2 * d, q0 + 3 * d}), vq);
        const vq next = __builtin_convertvector((vi{Q * d, Q * d, Q * d, Q * d}), vq);
        for (int c = 0; c < quads; ++c, at += next) f.q[c] = at;
    } else if (b.run) {
        const int64_t d = b.increment;
        vq at = {b.first, b.first + d, b.first + 2 * d, b.first + 3 * d};
        for (int c = 0; c < quads; ++c, at += Q * d) f.q[c] = at;
    } else {
        for (int c = 0; c < quads; ++c) {
            f.q[c] = vq{b.q[Q * c], b.q[Q * c + 1], b.q[Q * c + 2], b.q[Q * c + 3]};
        }
    }
}

// Where chunk c of N frames lies: its quad, and the quad's lane it begins
// at. The chunk's number is taken unsigned (it is never negative), so that
// both are a shift and a mask; for a chunk of four, the quad is c itself.
struct ChunkSpot {
    unsigned quad, lane;
};
template <int N>
LAGRANGE_KERNEL ChunkSpot chunk_spot(int c) {
    constexpr unsigned per_quad = Q / N;
    const unsigned u = static_cast<unsigned>(c);
    return {u / per_quad, u % per_quad * N};
}

// The positions of chunk c of N frames: a quad, or one half of one.
template <int N, typename Frames>
LAGRANGE_KERNEL typename LaneTypes<N>::wholes chunk_positions(const Frames &f, int c) {
    const ChunkSpot at = chunk_spot<N>(c);
    if constexpr (N == Q) {
        return f.q[at.quad];
    } else {
        typename LaneTypes<N>::wholes q;
        std::memcpy(&q, reinterpret_cast<const unsigned char *>(&f.q[at.quad]) + at.lane * 8,
                    sizeof q);
        return q;
    }
}

// The frame indices of chunk c of N frames, each lane read by itself.
template <int N, typename Frames>
LAGRANGE_KERNEL std::array<uint32_t, N> chunk_indices(const Frames &f, int c) {
    const ChunkSpot at = chunk_spot<N>(c);
    std::array<uint32_t, N> i;
    for (unsigned j = 0; j < N; ++j) {
        i[j] = static_cast<uint32_t>(f.q[at.quad][at.lane + j] >> f.fraction_bits);
    }
    return i;
}

// The bits below the point of a position with k fraction bits, for each k
// a block may have. Where 64-bit integers are paired, the mask is read from
// memory straight into a vector rather than computed in registers.
constexpr std::array<int64_t, 53> below_point_masks = [] {
    std::array<int64_t, 53> m{};
    for (int k = 0; k < 53; ++k) m[k] = (int64_t{1} << k) - 1;
    return m;
}();
// The fraction's bits of each position q, those below the point.
template <typename Wholes>
LAGRANGE_KERNEL Wholes fraction_of(Wholes q, int fraction_bits) {
    if constexpr (paired_64_bit_integers) {
        return q & (Wholes{} + below_point_masks[fraction_bits]);
    } else {
        return q & ((int64_t{1} << fraction_bits) - 1);
    }
}

// 1 + v for each frame of chunk c, exactly: the fraction's bits below the
// significand of 1.0 (fraction_bits <= 52).
template <int N, typename Frames>
LAGRANGE_KERNEL Doubles<N> one_plus_fraction(const Frames &f, int c) {
    const typename LaneTypes<N>::wholes bits =
        (fraction_of(chunk_positions<N>(f, c), f.fraction_bits) << (52 - f.fraction_bits)) |
        0x3FF0000000000000;
    return {std::bit_cast<typename LaneTypes<N>::reals>(bits)};
}

// v, v - 1, v - 2 and v - 3 from 1 + v: the first three differences are
// exact (Sterbenz), the last rounds as the plain pass's v - 3 does. So these
// are the plain pass's nodes_at(v).
template <int N>
LAGRANGE_KERNEL Nodes<Doubles<N>> nodes_of(Doubles<N> one_plus_v) {
    return {one_plus_v - 1.0, one_plus_v - 2.0, one_plus_v - 3.0, one_plus_v - 4.0};
}

// One channel's sample of source frame `index`: the frame's first sample,
// or its second.
template <bool StereoSource, bool Second>
LAGRANGE_KERNEL int16_t sample_of(const unsigned char *source, uint32_t index) {
    constexpr size_t stride = StereoSource ? 4 : 2;
    constexpr size_t offset = Second ? 2 : 0;
    return load_little_endian<int16_t>(source + index * stride + offset);
}

// The samples of one channel for the four frames of a quad, as 32-bit
// integers, one load each.
template <bool StereoSource, bool Second>
LAGRANGE_KERNEL vi quad_samples(const unsigned char *source, const std::array<uint32_t, Q> &i) {
    return vi{sample_of<StereoSource, Second>(source, i[0]),
              sample_of<StereoSource, Second>(source, i[1]),
              sample_of<StereoSource, Second>(source, i[2]),
              sample_of<StereoSource, Second>(source, i[3])};
}

template <Isa I>
LAGRANGE_KERNEL Doubles<4> as_double(vi x) {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
    if constexpr (I == Isa::avx2) {
        // GCC converts four integers to doubles in two halves; AVX has one
        // instruction for it.
        v4d out;
        asm("vcvtdq2pd %1, %0" : "=x"(out) : "x"(x));
        return {out};
    }
#endif
    return {__builtin_convertvector(x, v4d)};
}

// The samples of one channel for the frames of a chunk, as doubles, one
// load each.
template <Isa I, bool StereoSource, bool Second>
LAGRANGE_KERNEL Doubles<lanes(I)> chunk_sample_values(const unsigned char *source,
                                                      const std::array<uint32_t, lanes(I)> &i) {
    if constexpr (lanes(I) == Q) {
        return as_double<I>(quad_samples<StereoSource, Second>(source, i));
    } else {
        return {low_pair_as_doubles(vi{sample_of<StereoSource, Second>(source, i[0]),
                                       sample_of<StereoSource, Second>(source, i[1]), 0, 0})};
    }
}

typedef uint64_t vuq __attribute__((vector_size(32)));
typedef uint8_t vb32 __attribute__((vector_size(32)));

// With AVX2, where consecutive frames read source frames at most one apart,
// the four frames of a quad lie within the four source frames from its
// first: one load takes them all, and one byte shuffle picks each frame's
// samples out of them.
//
// Where a quad's frames lie: the first frame's bytes, and each frame's
// distance from it in frames (0 to 3), one a lane.
struct ChunkPlace {
    const unsigned char *first;
    vuq offsets;
};
// Where the quad of chunk c lies. HeldFirst: on 64-bit hosts the first
// frame's index is held in its register where the quad is read. The kernels
// of two-channel output take it so: they are chosen by the order in force,
// and GCC would otherwise work out every quad's first index ahead of that
// choice and keep them all in memory until the chosen kernel reads them (3 %
// at order 3 from a one-channel source). One-channel output has a single
// kernel, which ran 2 % slower with it.
template <bool HeldFirst, typename Frames>
LAGRANGE_KERNEL ChunkPlace chunk_place(const Frames &f, int c, const unsigned char *source,
                                       size_t stride) {
    const vuq index = std::bit_cast<vuq>(f.q[c]) >> f.fraction_bits;
    if constexpr (paired_64_bit_integers) {
        // The first frame's index copied within the vector, so that no
        // 64-bit integer goes from general registers into one; its low
        // half alone is the index (frame indices are below 2^24, as
        // positions are).
        const vuq first = __builtin_shufflevector(index, index, 0, 0, 0, 0);
        return {source + static_cast<size_t>(index[0]) * stride, index - first};
    } else {
        uint64_t first = static_cast<uint64_t>(f.q[c][0] >> f.fraction_bits);
        if constexpr (HeldFirst) asm volatile("" : "+r"(first));
        return {source + first * stride, index - first};
    }
}

// The four source frames from the first, in both halves of a vector (a
// byte shuffle picks within each half). With GCC on x86 each by one load
// that fills the vector, where GCC would load and then spread the bytes
// (clang takes no 256-bit operand outside an AVX function): always from a
// one-channel source; from a two-channel one on 64-bit hosts only (2 %
// faster there, 15 % slower on the 32-bit host).
template <size_t Stride>
LAGRANGE_KERNEL vb32 four_frames(const ChunkPlace &p) {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
    if constexpr (Stride == 2) {
        typedef uint64_t unaligned_bytes __attribute__((aligned(1), may_alias));
        vb32 out;
        asm("vpbroadcastq %1, %0"
            : "=x"(out)
            : "m"(*reinterpret_cast<const unaligned_bytes *>(p.first)));
        return out;
    } else if constexpr (!paired_64_bit_integers) {
        typedef vb unaligned_bytes __attribute__((aligned(1), may_alias));
        vb32 out;
        asm("vbroadcasti128 %1, %0"
            : "=x"(out)
            : "m"(*reinterpret_cast<const unaligned_bytes *>(p.first)));
        return out;
    }
#endif
    if constexpr (Stride == 4) {
        vb four;
        std::memcpy(&four, p.first, sizeof four);
        return __builtin_shufflevector(four, four, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                       15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    } else {
        uint64_t four;
        std::memcpy(&four, p.first, sizeof four);
        return std::bit_cast<vb32>(vuq{four, four, four, four});
    }
}

// The bytes of `frames` that `pick` names, byte by byte within each half;
// an index with its high bit set gives 0. One AVX2 instruction, which the
// generic shuffle does not give (it masks the indices, and never gives 0).
LAGRANGE_KERNEL vb32 picked(vb32 frames, vu8 pick) {
    vb32 out;
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
    asm("vpshufb %2, %1, %0" : "=x"(out) : "x"(frames), "x"(pick));
#elif defined(__x86_64__) || defined(__i386__)
    // Clang takes no 256-bit operand outside an AVX function: half by half.
    const vb32 indices = std::bit_cast<vb32>(pick);
    vb halves[2];
    for (int h = 0; h < 2; ++h) {
        vb part, at;
        std::memcpy(&part, reinterpret_cast<const unsigned char *>(&frames) + 16 * h, 16);
        std::memcpy(&at, reinterpret_cast<const unsigned char *>(&indices) + 16 * h, 16);
        asm("vpshufb %2, %1, %0" : "=x"(halves[h]) : "x"(part), "x"(at));
    }
    std::memcpy(&out, halves, sizeof out);
#else
    // The same, byte by byte (only AVX2 bodies take this way).
    const vb32 indices = std::bit_cast<vb32>(pick);
    for (int i = 0; i < 32; ++i) {
        out[i] = indices[i] & 0x80 ? 0 : frames[(i & 16) | (indices[i] & 15)];
    }
#endif
    return out;
}

// The shuffle indices of each frame's sample at byte Offset (frame j lies
// Stride·o_j bytes from the first): o_j × Stride·0x0101 plus `pattern`,
// with the sample's two bytes in the low bytes of each 32-bit lane.
template <size_t Stride, size_t Offset>
LAGRANGE_KERNEL vu8 sample_pick(const ChunkPlace &p, vu8 pattern) {
    // The offsets' high 32-bit halves are zero: there the pattern stays.
    return std::bit_cast<vu8>(p.offsets) * uint32_t{Stride * 0x0101u} +
           (pattern | static_cast<uint32_t>((Offset + 1) << 8 | Offset));
}

// One channel's samples of a quad as doubles: each sample into the two low
// bytes of its lane, zeros above (0x80 indices), and made a double by its
// bits: the double with bits 0x4330000000008000 ^ s (s the sample's 16
// bits) is 2^52 + 32768 + sample, exactly.
template <size_t Stride, size_t Offset>
LAGRANGE_KERNEL Doubles<4> chunk_doubles(const ChunkPlace &p, vb32 frames) {
    constexpr uint32_t z = 0x80808080u, low = 0x80800000u;
    const vu8 pick = sample_pick<Stride, Offset>(p, vu8{low, z, low, z, low, z, low, z});
    const vuq bits = std::bit_cast<vuq>(picked(frames, pick)) ^ 0x4330000000008000;
    return {std::bit_cast<v4d>(bits) - (0x1p52 + 32768.0)};
}

// What order 0 adds into a quad's words, two a frame: the first channel's
// sample and the second's (or the first's again), times 2048. One byte
// shuffle puts each sample into the high half of its word (both words of a
// frame take the frame's distance from the first), and an arithmetic shift
// by 5 brings it down to sample × 2048, with its sign.
template <size_t Stride, size_t SecondOffset>
LAGRANGE_KERNEL vu8 chunk_scaled_words(const ChunkPlace &p, vb32 frames) {
    // The distances are the low halves of the offsets' lanes.
    const vu8 distance = std::bit_cast<vu8>(p.offsets);
    const vu8 each_word = __builtin_shufflevector(distance, distance, 0, 0, 2, 2, 4, 4, 6, 6);
    constexpr uint32_t first = 0x01008080u;
    constexpr uint32_t second = (SecondOffset + 1) << 24 | SecondOffset << 16 | 0x8080u;
    const vu8 pick = each_word * uint32_t{Stride * 0x01010000u} +
                     vu8{first, second, first, second, first, second, first, second};
    return std::bit_cast<vu8>(std::bit_cast<vi8>(picked(frames, pick)) >> 5);
}

// The values of one channel just before a chunk: the chunk before it and,
// where a chunk has fewer lanes than the history has values, the chunk
// before that. Before the first chunk they hold the history.
template <int N>
struct Recent;
template <>
struct Recent<4> {
    Doubles<4> last;  // lanes 1 to 3
};
template <>
struct Recent<2> {
    Doubles<2> older;  // lane 1
    Doubles<2> last;
};
LAGRANGE_KERNEL Recent<4> then(Recent<4>, Doubles<4> x) { return {x}; }
LAGRANGE_KERNEL Recent<2> then(Recent<2> r, Doubles<2> x) { return {r.last, x}; }
// The value k frames before the chunk that follows (k from 0 to 2).
LAGRANGE_KERNEL double back(const Recent<4> &r, int k) { return r.last.v[3 - k]; }
LAGRANGE_KERNEL double back(const Recent<2> &r, int k) {
    return k < 2 ? r.last.v[1 - k] : r.older.v[3 - k];
}

// A channel's values for the frames of a chunk: x, and the history before
// each frame, the values read for the three frames before it.
LAGRANGE_KERNEL Taps<Doubles<4>> taps(const Recent<4> &r, Doubles<4> x) {
    return {x,
            {__builtin_shufflevector(r.last.v, x.v, 3, 4, 5, 6)},
            {__builtin_shufflevector(r.last.v, x.v, 2, 3, 4, 5)},
            {__builtin_shufflevector(r.last.v, x.v, 1, 2, 3, 4)}};
}
LAGRANGE_KERNEL Taps<Doubles<2>> taps(const Recent<2> &r, Doubles<2> x) {
    return {x,
            {__builtin_shufflevector(r.last.v, x.v, 1, 2)},
            r.last,
            {__builtin_shufflevector(r.older.v, r.last.v, 1, 2)}};
}

template <int N>
LAGRANGE_KERNEL Recent<N> history_before(const History &h) {
    if constexpr (N == 4) {
        return {{v4d{0.0, h.h2, h.h1, h.h0}}};
    } else {
        return {{v2d{0.0, h.h2}}, {v2d{h.h1, h.h0}}};
    }
}
template <int N>
LAGRANGE_KERNEL void history_after(History &h, const Recent<N> &r) {
    h.h0 = static_cast<float>(back(r, 0));
    h.h1 = static_cast<float>(back(r, 1));
    h.h2 = static_cast<float>(back(r, 2));
}
// One-channel output's history after a block: it shifts by two places, so
// [2] stays.
template <int N>
LAGRANGE_KERNEL void one_channel_history_after(History &h, const Recent<N> &r) {
    h.h0 = static_cast<float>(back(r, 0));
    h.h1 = static_cast<float>(back(r, 1));
}

// round_to_int of each lane of a stored sum (a single, so far below 2^31).
// Four lanes without a conversion: adding 1.5 × 2^52 leaves the integer in
// the low 32 bits of each lane; answers those halves, [1], [3], ... being
// the high ones. Two lanes answer the two integers in [0] and [1].
LAGRANGE_KERNEL vi8 rounded_words(Doubles<4> y) { return std::bit_cast<vi8>((y + 0x1.8p52).v); }
LAGRANGE_KERNEL vi rounded_words(Doubles<2> y) { return singles_to_integers(y.v); }

// add_scaled for the words of four frames: n × 2048 into each, wrapping.
LAGRANGE_KERNEL void add_words(unsigned char *at, vi n) {
    vu sum;
    std::memcpy(&sum, at, sizeof sum);
    sum += std::bit_cast<vu>(n) << 11;
    std::memcpy(at, &sum, sizeof sum);
}
// Values already scaled into the words of eight frames (four of two-channel
// output), wrapping.
LAGRANGE_KERNEL void add_scaled_words(unsigned char *at, vu8 scaled) {
    vu8 sum;
    std::memcpy(&sum, at, sizeof sum);
    sum += scaled;
    std::memcpy(at, &sum, sizeof sum);
}
LAGRANGE_KERNEL void add_words(unsigned char *at, vi8 n) {
    add_scaled_words(at, std::bit_cast<vu8>(n) << 11);
}

// One word a frame for the frames of a chunk, from the rounded lanes.
LAGRANGE_KERNEL void add_single_words(unsigned char *at, vi8 r) {
    const vi low = __builtin_shufflevector(r, r, 0, 1, 2, 3);
    const vi high = __builtin_shufflevector(r, r, 4, 5, 6, 7);
    add_words(at, __builtin_shufflevector(low, high, 0, 2, 4, 6));
}
LAGRANGE_KERNEL void add_single_words(unsigned char *at, vi r) {
    add_scaled(at, r[0]);
    add_scaled(at + 4, r[1]);
}

// Two words a frame for the frames of a chunk, the first channel's and the
// second's, straight from the rounded lanes.
LAGRANGE_KERNEL void add_word_pairs(unsigned char *at, vi8 first, vi8 second) {
    add_words(at, __builtin_shufflevector(first, second, 0, 8, 2, 10, 4, 12, 6, 14));
}
LAGRANGE_KERNEL void add_word_pairs(unsigned char *at, vi first, vi second) {
    add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5));
}
LAGRANGE_KERNEL void add_word_pairs(unsigned char *at, vi8 both) {
    add_words(at, __builtin_shufflevector(both, both, 0, 0, 2, 2, 4, 4, 6, 6));
}
LAGRANGE_KERNEL void add_word_pairs(unsigned char *at, vi both) {
    add_words(at, __builtin_shufflevector(both, both, 0, 0, 1, 1));
}
// Order 0: the samples of a quad themselves, with AVX2 in one vector,
// elsewhere in two halves of two frames each.
template <Isa I>
LAGRANGE_KERNEL void add_sample_pairs(unsigned char *at, vi first, vi second) {
    if constexpr (I == Isa::avx2) {
        add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5, 2, 6, 3, 7));
    } else {
        add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5));
        add_words(at + 16, __builtin_shufflevector(first, second, 2, 6, 3, 7));
    }
}

// The weights of order k (1 to 3) and each channel's weighted sum with
// them, as plain_frame's frame_weights and mix_weighted_channel form them.
template <int Order, typename Real>
LAGRANGE_KERNEL auto weights_of(const Nodes<Real> &n) {
    if constexpr (Order == 3) {
        return four_point_weights(n);
    } else if constexpr (Order == 2) {
        return three_point_weights(n);
    } else {
        return two_point_weights(n);
    }
}
template <bool SecondChannel, typename Real>
LAGRANGE_KERNEL Real weighted_sum(const FourPointWeights<Real> &w, const Taps<Real> &t) {
    return SecondChannel ? order3_second_channel_sum(w, t) : order3_first_channel_sum(w, t);
}
template <bool SecondChannel, typename Real>
LAGRANGE_KERNEL Real weighted_sum(const ThreePointWeights<Real> &w, const Taps<Real> &t) {
    return SecondChannel ? order2_second_channel_sum(w, t) : order2_first_channel_sum(w, t);
}
template <bool SecondChannel, typename Real>
LAGRANGE_KERNEL Real weighted_sum(const TwoPointWeights<Real> &w, const Taps<Real> &t) {
    return order1_sum(w, t);
}

// The values of one channel of `Count` chunks, one a chunk.
template <int N, size_t Count>
using ChannelValues = std::array<Doubles<N>, Count>;

// The values of the first channel of the chunks from `from` on, and of the
// second where `second` is given (a two-channel source), from one look at
// each chunk's frames (HeldFirst as for chunk_place).
template <Isa I, bool StereoSource, bool Gather, bool HeldFirst, size_t Count, typename Frames>
LAGRANGE_KERNEL void channel_values(const PassBlock &block, const Frames &f, int from,
                                    ChannelValues<lanes(I), Count> &first,
                                    ChannelValues<lanes(I), Count> *second) {
    constexpr int N = lanes(I);
    constexpr size_t stride = StereoSource ? 4 : 2;
    for (int c = 0; c < static_cast<int>(Count); ++c) {
        if constexpr (Gather) {
            const std::array<uint32_t, N> i = chunk_indices<N>(f, from + c);
            if constexpr (N == 2 && StereoSource) {
                if (second != nullptr) {
                    frame_pair_samples(block.source + i[0] * stride, block.source + i[1] * stride,
                                       first[c].v, (*second)[c].v);
                    continue;
                }
            }
            first[c] = chunk_sample_values<I, StereoSource, false>(block.source, i);
            if (second != nullptr)
                (*second)[c] = chunk_sample_values<I, true, true>(block.source, i);
        } else {
            static_assert(N == Q, "one load a quad");
            const ChunkPlace place = chunk_place<HeldFirst>(f, from + c, block.source, stride);
            const vb32 frames = four_frames<stride>(place);
            first[c] = chunk_doubles<stride, 0>(place, frames);
            if (second != nullptr) (*second)[c] = chunk_doubles<stride, 2>(place, frames);
        }
    }
}

// x itself, but a value the compiler cannot see into: it forms what follows
// from x again rather than keep what it formed from x before, and it
// finishes x where this is called rather than carry the operands of x's
// last operations on to where x is used. (With GCC on x86: clang takes no
// 256-bit register operand outside an AVX function, and elsewhere x stays as
// it is.)
template <int N>
LAGRANGE_KERNEL Doubles<N> opaque(Doubles<N> x) {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(x.v));
#endif
    return x;
}

// The chunks that each step of weighted_block runs over before the next
// step begins: all of the block's, but four in the baseline body, whose
// sixteen vector registers a whole block's values crowd more than the
// overlap gains.
template <Isa I, typename Frames>
constexpr int group_chunks = I == Isa::baseline ? 4 : chunks<lanes(I), Frames>;

// Whether the AVX2 body finishes each value it keeps for a later step in
// the step that forms it (-T and the weights of the regrouped set, the
// weighted sums): on 64-bit hosts. Left to itself, GCC moves the last two
// subtractions of their rounding to where the value is used and holds both
// operands until then, in memory or in registers that the later step then
// lacks (at order 3 from a one-channel source each of the two finishings
// gains 3 %, from a two-channel one -T and the weights gain 3 %, the sums
// nothing). On the 32-bit host, with eight vector registers, its own placement
// ran 2 to 5 % faster; the baseline body's rounding is one conversion each
// way, and finishing its sums early ran 5 to 9 % slower.
template <Isa I>
constexpr bool finishes_in_step = I == Isa::avx2 && !paired_64_bit_integers;

// Whether a group's samples are read before its weights are formed rather
// than after: in the AVX2 body on 64-bit hosts, where that ran 3 % faster
// at order 3 from a one-channel source (4 % at order 2 from a two-channel
// one, within 1 % elsewhere). The baseline body ran 4 % slower so, the
// 32-bit host 10 %.
template <Isa I>
constexpr bool reads_samples_first = I == Isa::avx2 && !paired_64_bit_integers;

// Whether blocks whose fractions have at most single_u3_fraction_bits bits
// take v - 3 into the regrouped four-point set (which they take, below)
// without storing it: in the baseline body, and in the AVX2 body where
// 64-bit integers are not paired. On the 32-bit host, with eight vector
// registers, the AVX2 body stores it all the same: without, it ran 5 to 7 %
// slower there.
template <Isa I>
constexpr bool leaves_single_u3_unstored = I == Isa::baseline || !paired_64_bit_integers;

// Whether blocks whose fractions have at most regrouped_fraction_bits bits
// take the regrouped four-point set: from a one-channel source, and from a
// two-channel one where v - 3 is left unstored, so in the baseline body from
// either (in the AVX2 body 3 % faster there; on the 32-bit host, which
// stores it, the set in two steps ran 1 % faster).
template <Isa I, bool StereoSource>
constexpr bool takes_regrouped_set = !StereoSource || leaves_single_u3_unstored<I>;

// Whether the AVX2 body's regrouped set takes the shared products
// (four_point_weights_shared) rather than the four factors: on 64-bit
// hosts, 2 % faster from either source. The 32-bit host takes the regrouped
// set from a one-channel source only (takes_regrouped_set), and there the
// factors ran 2 % faster.
constexpr bool shares_products = !paired_64_bit_integers;

// The chunks of one block: two-channel output at order 1 to 3. Each step
// runs over a group of chunks before the next begins (the weights and the
// samples, in the order reads_samples_first gives, then the sums, then the
// words): the chunks are independent, so the processor
// overlaps their long chains of dependent operations. U3IsSingle: the
// block's fractions have at most single_u3_fraction_bits bits, and the
// regrouped set takes v - 3 without storing it.
template <Isa I, bool StereoSource, bool Gather, int Order, bool U3IsSingle = false,
          typename Frames>
LAGRANGE_KERNEL void weighted_block(const PassBlock &block, const Frames &f, PassState &s,
                                    unsigned char *words) {
    constexpr int N = lanes(I), G = group_chunks<I, Frames>;
    using Real = Doubles<N>;
    using Weights = decltype(weights_of<Order>(Nodes<Real>{}));
    Recent<N> before_first = history_before<N>(s.left), before_second = history_before<N>(s.right);
    for (int from = 0; from < chunks<N, Frames>; from += G) {
        ChannelValues<N, G> first, second;
        if constexpr (reads_samples_first<I>) {
            channel_values<I, StereoSource, Gather, true>(block, f, from, first,
                                                          StereoSource ? &second : nullptr);
        }
        std::array<Weights, G> w;
        if constexpr (Order == 3) {
            if (takes_regrouped_set<I, StereoSource> &&
                f.fraction_bits <= regrouped_fraction_bits) {
                // The regrouped set, with its shorter chains: with AVX2 -T
                // (and v - 3, where it is stored) first, then the weights,
                // with the exact factors formed again from the positions (a
                // few operations, where keeping all six from the first step
                // would take them to memory and back); where
                // shares_products holds, the weights of the same two steps
                // with the shared products. The baseline body takes each
                // chunk's weights straight from 1 + v, with the shared
                // products: its instructions, not the chains, bound it.
                if constexpr (I == Isa::baseline) {
                    for (int c = 0; c < G; ++c) {
                        w[c] = four_point_weights_shared<U3IsSingle>(
                            one_plus_fraction<N>(f, from + c));
                    }
                } else {
                    std::array<Real, G> t_negated, u3_stored;
                    for (int c = 0; c < G; ++c) {
                        const FourPointFactors<Real> first =
                            four_point_factors<U3IsSingle>(one_plus_fraction<N>(f, from + c));
                        t_negated[c] =
                            finishes_in_step<I> ? opaque(first.t_negated) : first.t_negated;
                        if constexpr (!U3IsSingle) u3_stored[c] = first.u3_stored;
                    }
                    const auto weights_at = [&](int c) LAGRANGE_KERNEL_LAMBDA {
                        const Real again = opaque(one_plus_fraction<N>(f, from + c));
                        FourPointFactors<Real> factors = four_point_factors<U3IsSingle>(again);
                        factors.t_negated = t_negated[c];
                        if constexpr (!U3IsSingle) factors.u3_stored = u3_stored[c];
                        if constexpr (shares_products) {
                            w[c] = four_point_weights_shared(again, factors);
                        } else {
                            w[c] = four_point_weights(factors);
                        }
                        if constexpr (finishes_in_step<I>) {
                            w[c] = {opaque(w[c].p0), opaque(w[c].p1), opaque(w[c].p2),
                                    opaque(w[c].p3)};
                        }
                    };
                    if constexpr (finishes_in_step<I>) {
                        // Unrolled whole, as GCC unrolls the other steps
                        // (the opaque weights would stop it).
#pragma GCC unroll 8
                        for (int c = 0; c < G; ++c) weights_at(c);
                    } else {
                        for (int c = 0; c < G; ++c) weights_at(c);
                    }
                }
            } else {
                // The four-point set in two steps: the shared T and v - 3
                // first.
                std::array<Nodes<Real>, G> n;
                std::array<FourPointShared<Real>, G> shared;
                for (int c = 0; c < G; ++c) n[c] = nodes_of(one_plus_fraction<N>(f, from + c));
                for (int c = 0; c < G; ++c) shared[c] = four_point_shared(n[c]);
                for (int c = 0; c < G; ++c) w[c] = four_point_weights(n[c], shared[c]);
            }
        } else {
            for (int c = 0; c < G; ++c)
                w[c] = weights_of<Order>(nodes_of(one_plus_fraction<N>(f, from + c)));
        }
        if constexpr (!reads_samples_first<I>) {
            channel_values<I, StereoSource, Gather, true>(block, f, from, first,
                                                          StereoSource ? &second : nullptr);
        }
        std::array<Real, G> y_first;
        for (int c = 0; c < G; ++c) {
            y_first[c] = weighted_sum<false>(w[c], taps(before_first, first[c]));
            if constexpr (finishes_in_step<I>) y_first[c] = opaque(y_first[c]);
            before_first = then(before_first, first[c]);
        }
        if constexpr (StereoSource) {
            std::array<Real, G> y_second;
            for (int c = 0; c < G; ++c) {
                y_second[c] = weighted_sum<true>(w[c], taps(before_second, second[c]));
                if constexpr (finishes_in_step<I>) y_second[c] = opaque(y_second[c]);
                before_second = then(before_second, second[c]);
            }
            for (int c = 0; c < G; ++c, words += 8 * N) {
                add_word_pairs(words, rounded_words(y_first[c]), rounded_words(y_second[c]));
            }
        } else {
            for (int c = 0; c < G; ++c, words += 8 * N) {
                add_word_pairs(words, rounded_words(y_first[c]));
            }
        }
    }
    history_after(s.left, before_first);
    if (StereoSource) history_after(s.right, before_second);
}

// The quads of one block at order 0: the samples unweighted; only the
// second channel's history takes its samples.
template <Isa I, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_KERNEL void unweighted_block(const PassBlock &block, const Frames &f, PassState &s,
                                      unsigned char *words) {
    constexpr size_t stride = StereoSource ? 4 : 2;
    constexpr int quads = Frames::quads;
    for (int c = 0; c < quads; ++c, words += 8 * Q) {
        if constexpr (Gather) {
            const std::array<uint32_t, Q> i = chunk_indices<Q>(f, c);
            const vi first = quad_samples<StereoSource, false>(block.source, i);
            add_sample_pairs<I>(words, first,
                                StereoSource ? quad_samples<true, true>(block.source, i) : first);
        } else {
            constexpr size_t second = StereoSource ? 2 : 0;
            const ChunkPlace place = chunk_place<true>(f, c, block.source, stride);
            add_scaled_words(words,
                             chunk_scaled_words<stride, second>(place, four_frames<stride>(place)));
        }
    }
    if (StereoSource) {
        const std::array<uint32_t, Q> last = chunk_indices<Q>(f, quads - 1);
        s.right.h0 = sample_of<true, true>(block.source, last[3]);
        s.right.h1 = sample_of<true, true>(block.source, last[2]);
        s.right.h2 = sample_of<true, true>(block.source, last[1]);
    }
}

// The chunks of one block of one-channel output: the three-point set with
// the unrounded third weight on the first sample, and a history that
// shifts by two places ([2] stays).
template <Isa I, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_KERNEL void one_channel_block(const PassBlock &block, const Frames &f, PassState &s,
                                       unsigned char *words) {
    constexpr int N = lanes(I), C = chunks<N, Frames>;
    std::array<ThreePointWeights<Doubles<N>>, C> w;
    for (int c = 0; c < C; ++c) w[c] = three_point_weights(nodes_of(one_plus_fraction<N>(f, c)));
    ChannelValues<N, C> x;
    channel_values<I, StereoSource, Gather, false, C>(block, f, 0, x, nullptr);
    Recent<N> before = history_before<N>(s.left);
    for (int c = 0; c < C; ++c, words += 4 * N) {
        add_single_words(words, rounded_words(one_channel_output_sum(w[c], taps(before, x[c]))));
        before = then(before, x[c]);
    }
    one_channel_history_after(s.left, before);
}

// The chunks of one block in the layout, at the order in force.
template <Isa I, bool StereoOut, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_KERNEL void mix_chunks(const FilterState &filter, const PassBlock &block,
                                const Frames &f, PassState &s, unsigned char *words) {
    if constexpr (!StereoOut) {
        one_channel_block<I, StereoSource, Gather>(block, f, s, words);
    } else {
        switch (order_in_force(load_order(filter.order))) {
            case 0:
                unweighted_block<I, StereoSource, Gather>(block, f, s, words);
                break;
            case 1:
                weighted_block<I, StereoSource, Gather, 1>(block, f, s, words);
                break;
            case 2:
                weighted_block<I, StereoSource, Gather, 2>(block, f, s, words);
                break;
            default:
                if constexpr (leaves_single_u3_unstored<I>) {
                    if (f.fraction_bits <= single_u3_fraction_bits) {
                        weighted_block<I, StereoSource, Gather, 3, true>(block, f, s, words);
                        break;
                    }
                }
                weighted_block<I, StereoSource, Gather, 3>(block, f, s, words);
                break;
        }
    }
}

// The block of a body and output layout.
template <Isa I, bool StereoOut>
using BodyFrames = BlockFrames<block_quads<I, StereoOut>>;

// Mixes the next block of frames, or answers false (changing nothing) when
// they cannot be done at once.
template <Isa I, bool StereoOut, bool StereoSource>
LAGRANGE_KERNEL bool mix_block(const FilterState &filter, const PassBlock &block,
                               BlockPositions<BodyFrames<I, StereoOut>::frames> &positions,
                               PassState &s) {
    using Frames = BodyFrames<I, StereoOut>;
    constexpr int quads = Frames::quads;
    Frames f;
    if (!positions.next_block(s.position, f.found)) return false;
    arrange<I>(f);
    // Positions only grow: the last frame decides whether all can be read,
    // with the slack that the loads of a quad at once need.
    const uint64_t last = static_cast<uint64_t>(f.q[quads - 1][Q - 1] >> f.fraction_bits);
    if (!(last + Q < block.readable_frames)) return false;
    unsigned char *words = block.accumulators + (StereoOut ? 8 : 4) * s.n;
    // Where consecutive frames read source frames at most one apart, four
    // frames lie within four source frames, which one load and a shuffle
    // take; elsewhere, or without a shuffle by a vector of indices, each
    // sample is loaded by itself.
    if constexpr (shuffles_bytes(I)) {
        if (block.step <= 1.0f) {
            mix_chunks<I, StereoOut, StereoSource, false>(filter, block, f, s, words);
        } else {
            mix_chunks<I, StereoOut, StereoSource, true>(filter, block, f, s, words);
        }
    } else {
        mix_chunks<I, StereoOut, StereoSource, true>(filter, block, f, s, words);
    }
    s.position = f.found.next;
    s.n += Frames::frames;
    s.last = last;
    return true;
}

template <Isa I, bool StereoOut, bool StereoSource>
LAGRANGE_KERNEL FrameIndex fast_pass_body(const FilterState &filter, const PassBlock &block) {
    PassState s = begin_pass(filter);
    constexpr int B = BodyFrames<I, StereoOut>::frames;
    BlockPositions<B> positions(block.step);
    while (s.n < block.output_frames) {
        if (block.output_frames - s.n >= B &&
            mix_block<I, StereoOut, StereoSource>(filter, block, positions, s)) {
            continue;
        }
        if (!plain_frame<StereoOut, StereoSource>(filter, block, s)) break;
    }
    end_pass(filter, s);
    return s.last;
}

template <Isa I>
LAGRANGE_KERNEL FrameIndex fast_pass_any(Layout layout, const FilterState &filter,
                                         const PassBlock &block) {
    return with_layout(layout, [&]<bool StereoOut, bool StereoSource>() LAGRANGE_KERNEL_LAMBDA {
        return fast_pass_body<I, StereoOut, StereoSource>(filter, block);
    });
}

}  // namespace

FrameIndex fast_pass_baseline(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass_any<Isa::baseline>(layout, filter, block);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter,
                                                          const PassBlock &block) {
    return fast_pass_any<Isa::avx2>(layout, filter, block);
}
#else
FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter, const PassBlock &block) {
    return fast_pass_baseline(layout, filter, block);
}
#endif

}  // namespace lagrange
