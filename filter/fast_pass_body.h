// The fast pass, written once for every body: the plain pass's bits, a block
// of frames at a time.
//
// A channel's history is the values read for the three previous output frames,
// so once positions are known the frames of a block are independent. A block
// takes its positions as exact integers from BlockPositions (no chain of
// additions), reads its samples, and runs the rules of lagrange_weights.h on a
// chunk of frames at once, one per lane of a vector of doubles. Where the fast
// pass computes a value another way than the plain pass, each step below names
// the plain rule it reproduces; the plain pass stays the definition and
// tests/fast_pass_test.cpp the proof. Wherever a block cannot be done at once
// (the end of the source, the tail of the stretch, positions a block cannot
// hold) the plain frame step does the frame, reading the order for that frame.
//
// The order is read once per block. Every frame of the block then mixes at
// the order one frame-by-frame read could have seen: the reads are relaxed,
// so all of a block's reads may take place before a setting made meanwhile.
//
// A body is one instruction set's implementation, in a file of its own
// (fast_pass_baseline.cpp, fast_pass_avx2.cpp, fast_pass_avx512.cpp) built
// for that instruction set. The file includes this header, defines its Body
// record (the lanes of its vectors, the few operations that differ between
// instruction sets, and its tuning: see fast_pass_tuning.h) and
// instantiates fast_pass<Body>. So that no body's code can stand in for
// another's at link time, everything here has internal linkage, and
// everything it takes from the other filter headers is inlined
// (tests/check_body_symbols.sh checks the objects).
//
// What a Body record provides:
//   lanes                  frames of a chunk: the doubles of one vector (2, 4 or 8)
//   stored(x)              x rounded to single precision, lane by lane
//   plus_exact_product(c, a, b)
//                          c + a × b, lane by lane, where a × b is exact
//                          (lagrange_weights.h): fused or in two operations
//   rounded_words(y)       round_to_int of each lane of a stored sum
//   gathered_samples<StereoSource, Second>(source, indices)
//                          one channel's samples of a chunk's frames as doubles
//   gathered_pair(a, b, first, second)
//                          both channels of two frames of a two-channel source
//                          (bodies of two lanes only)
//   opaque(x)              x, as a value the compiler cannot see into
//   read_chunk_channels<StereoSource, HeldFirst>(f, c, source, first, second)
//                          chunk c's samples, one load and a shuffle a quad
//                          or a chunk (where reads_quads_whole holds)
//   add_quad_unweighted<StereoSource>(f, c, source, words)
//                          order 0's words of quad c, likewise
//   add_chunk_unweighted<StereoSource>(f, c, source, words)
//                          order 0's words of chunk c, likewise (bodies of
//                          eight lanes whose loads take a chunk whole)
//   whole_read_frames      (where reads_quads_whole holds) the source frames
//                          such a load takes from the first frame it reads:
//                          4 where it reads a quad, 8 a chunk of 8
//   and the choices of its Tuning (fast_pass_tuning.h).
#ifndef LAGRANGE_FILTER_FAST_PASS_BODY_H
#define LAGRANGE_FILTER_FAST_PASS_BODY_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "filter/fast_pass.h"
#include "filter/fast_pass_tuning.h"
#include "filter/filter_order.h"
#include "filter/lagrange_weights.h"
#include "filter/pass_positions.h"
#include "filter/plain_pass.h"

// A helper of a body, inlined into its caller so that it takes the caller's
// instruction set; and the same for a lambda's body.
#define LAGRANGE_INLINE LAGRANGE_ALWAYS_INLINE
#define LAGRANGE_INLINE_LAMBDA __attribute__((always_inline))

namespace lagrange {
namespace {

// Vectors of the machine's lanes, named by what they hold.
typedef double EightDoubles __attribute__((vector_size(64)));
typedef double FourDoubles __attribute__((vector_size(32)));
typedef double TwoDoubles __attribute__((vector_size(16)));
typedef int64_t EightInt64 __attribute__((vector_size(64)));
typedef int64_t FourInt64 __attribute__((vector_size(32)));
typedef int64_t TwoInt64 __attribute__((vector_size(16)));
typedef uint64_t EightUint64 __attribute__((vector_size(64)));
typedef uint64_t FourUint64 __attribute__((vector_size(32)));
typedef int32_t FourInt32 __attribute__((vector_size(16)));
typedef int32_t EightInt32 __attribute__((vector_size(32)));
typedef int32_t SixteenInt32 __attribute__((vector_size(64)));
typedef uint32_t FourUint32 __attribute__((vector_size(16)));
typedef uint32_t EightUint32 __attribute__((vector_size(32)));
typedef uint32_t SixteenUint32 __attribute__((vector_size(64)));
typedef uint8_t SixteenBytes __attribute__((vector_size(16)));
typedef uint8_t ThirtyTwoBytes __attribute__((vector_size(32)));

// The vectors of a chunk of N frames (8, 4 or 2), one frame a lane: doubles,
// and the 64-bit integers of their bits.
template <int N>
struct LaneTypes;
template <>
struct LaneTypes<8> {
    using reals = EightDoubles;
    using wholes = EightInt64;
};
template <>
struct LaneTypes<4> {
    using reals = FourDoubles;
    using wholes = FourInt64;
};
template <>
struct LaneTypes<2> {
    using reals = TwoDoubles;
    using wholes = TwoInt64;
};

// The values of a chunk's frames, one per lane, in a body's vectors. A
// struct, so that every compiler passes it between the body's (inlined)
// functions alike, and so that the rules of lagrange_weights.h round it the
// body's way (Rounding below).
template <typename Body>
struct Doubles {
    typename LaneTypes<Body::lanes>::reals v;
};
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator+(Doubles<Body> a, Doubles<Body> b) {
    return {a.v + b.v};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator+(Doubles<Body> a, double b) {
    return {a.v + b};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator-(Doubles<Body> a, Doubles<Body> b) {
    return {a.v - b.v};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator-(Doubles<Body> a, double b) {
    return {a.v - b};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator-(double a, Doubles<Body> b) {
    return {a - b.v};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator-(Doubles<Body> a) {
    return {-a.v};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator*(Doubles<Body> a, Doubles<Body> b) {
    return {a.v * b.v};
}
template <typename Body>
LAGRANGE_INLINE Doubles<Body> operator*(Doubles<Body> a, double b) {
    return {a.v * b};
}

}  // namespace

// Single precision, to nearest with ties to even, as the plain pass's
// conversion to float gives it: each body its own way.
template <typename Body>
struct Rounding<Doubles<Body>> {
    LAGRANGE_INLINE static Doubles<Body> stored(Doubles<Body> x) { return Body::stored(x); }
};
// c + a × b with the product exact: fused or not, as the body does it.
template <typename Body>
struct ExactProductSum<Doubles<Body>> {
    LAGRANGE_INLINE static Doubles<Body> plus(Doubles<Body> c, Doubles<Body> a, Doubles<Body> b) {
        return Body::plus_exact_product(c, a, b);
    }
};

namespace {

// Positions are kept four frames at a time (a quad), and order 0 and the
// whole-quad reads work in quads too.
constexpr int frames_per_quad = 4;

// The positions of a block's frames, q × 2^-fraction_bits: as found, and
// once arranged every frame's in found.q (a run's too), four a quad, whence
// each quad's (or, for a body of eight lanes, each chunk's: Widest) are one
// aligned vector load.
template <int Quads, int Widest = frames_per_quad>
struct BlockFrames {
    static constexpr int quads = Quads;
    static constexpr int frames = frames_per_quad * Quads;
    static constexpr int widest = Widest;
    BlockOfPositions<frames, Widest> found;
    int fraction_bits;
    // The positions of quad c, and of frame j.
    LAGRANGE_INLINE FourInt64 quad(int c) const {
        FourInt64 q;
        std::memcpy(&q, &found.q[frames_per_quad * c], sizeof q);
        return q;
    }
    LAGRANGE_INLINE int64_t at(int j) const { return found.q[j]; }
};
// The chunks of N frames in a block.
template <int N, typename Frames>
constexpr int chunks = Frames::frames / N;
// The source frames that one load of a body's whole reads takes from the
// first frame it reads: a quad's four, or a chunk's eight (Body::whole_read_frames).
template <typename Body>
constexpr int whole_read_frames() {
    if constexpr (requires { Body::whole_read_frames; }) {
        return Body::whole_read_frames;
    } else {
        return frames_per_quad;
    }
}

// The positions of a block from those found: a run's from its first
// position and increment, four at a time (eight for a body of eight lanes),
// in 32-bit integers where the body's tuning says so (every position of a
// run is below 2^24); any other block's are where BlockPositions wrote them.
template <typename Body, typename Frames>
LAGRANGE_INLINE void arrange(Frames &f) {
    constexpr int quads = Frames::quads;
    auto &b = f.found;
    f.fraction_bits = b.fraction_bits;
    if (!b.run) return;
    if constexpr (Frames::widest == 8) {
        constexpr int E = 8;
        EightInt64 at, next;
        if constexpr (Body::tuning.runs_from_32_bit_integers) {
            const int32_t q0 = static_cast<int32_t>(b.first), d = static_cast<int32_t>(b.increment);
            at = __builtin_convertvector((EightInt32{q0, q0 + d, q0 + 2 * d, q0 + 3 * d, q0 + 4 * d,
                                                     q0 + 5 * d, q0 + 6 * d, q0 + 7 * d}),
                                         EightInt64);
            next = __builtin_convertvector(EightInt32{} + E * d, EightInt64);
        } else {
            const int64_t d = b.increment;
            at = EightInt64{b.first,         b.first + d,     b.first + 2 * d, b.first + 3 * d,
                            b.first + 4 * d, b.first + 5 * d, b.first + 6 * d, b.first + 7 * d};
            next = EightInt64{} + E * d;
        }
        for (int c = 0; c < Frames::frames / E; ++c, at += next) {
            std::memcpy(&b.q[E * c], &at, sizeof at);
        }
        return;
    }
    FourInt64 at, next;
    if constexpr (Body::tuning.runs_from_32_bit_integers) {
        const int32_t q0 = static_cast<int32_t>(b.first), d = static_cast<int32_t>(b.increment);
        at = __builtin_convertvector((FourInt32{q0, q0 + d, q0 + 2 * d, q0 + 3 * d}), FourInt64);
        next = __builtin_convertvector((FourInt32{frames_per_quad * d, frames_per_quad * d,
                                                  frames_per_quad * d, frames_per_quad * d}),
                                       FourInt64);
    } else {
        const int64_t d = b.increment;
        at = FourInt64{b.first, b.first + d, b.first + 2 * d, b.first + 3 * d};
        next = FourInt64{} + frames_per_quad * d;
    }
    for (int c = 0; c < quads; ++c, at += next)
        std::memcpy(&b.q[frames_per_quad * c], &at, sizeof at);
}

// Where chunk c of N frames lies: its quad, and the quad's lane it begins
// at. The chunk's number is taken unsigned (it is never negative), so that
// both are a shift and a mask; for a chunk of four, the quad is c itself,
// and a chunk of eight begins at quad 2c.
struct ChunkSpot {
    unsigned quad, lane;
};
template <int N>
LAGRANGE_INLINE ChunkSpot chunk_spot(int c) {
    const unsigned u = static_cast<unsigned>(c);
    if constexpr (N > frames_per_quad) {
        return {u * (N / frames_per_quad), 0};
    } else {
        constexpr unsigned per_quad = frames_per_quad / N;
        return {u / per_quad, u % per_quad * N};
    }
}

// The positions of chunk c of N frames: a quad, one half of one, or two.
template <int N, typename Frames>
LAGRANGE_INLINE typename LaneTypes<N>::wholes chunk_positions(const Frames &f, int c) {
    const ChunkSpot at = chunk_spot<N>(c);
    if constexpr (N == frames_per_quad) {
        return f.quad(at.quad);
    } else {
        typename LaneTypes<N>::wholes q;
        std::memcpy(&q, &f.found.q[frames_per_quad * at.quad + at.lane], sizeof q);
        return q;
    }
}

// The frame indices of chunk c of N frames, each lane read by itself.
template <int N, typename Frames>
LAGRANGE_INLINE std::array<uint32_t, N> chunk_indices(const Frames &f, int c) {
    const ChunkSpot at = chunk_spot<N>(c);
    std::array<uint32_t, N> i;
    for (unsigned j = 0; j < N; ++j) {
        i[j] =
            static_cast<uint32_t>(f.at(frames_per_quad * at.quad + at.lane + j) >> f.fraction_bits);
    }
    return i;
}

// The bits below the point of a position with k fraction bits, for each k
// a block may have, for bodies that read the mask from memory straight into
// a vector rather than form it in registers.
constexpr std::array<int64_t, 53> below_point_masks = [] {
    std::array<int64_t, 53> m{};
    for (int k = 0; k < 53; ++k) m[k] = (int64_t{1} << k) - 1;
    return m;
}();
// The fraction's bits of each position q, those below the point.
template <typename Body, typename Wholes>
LAGRANGE_INLINE Wholes fraction_of(Wholes q, int fraction_bits) {
    if constexpr (Body::tuning.fraction_masks_from_memory) {
        return q & (Wholes{} + below_point_masks[fraction_bits]);
    } else {
        return q & ((int64_t{1} << fraction_bits) - 1);
    }
}

// 1 + v for each frame of chunk c, exactly: the fraction's bits below the
// significand of 1.0 (fraction_bits <= 52).
template <typename Body, typename Frames>
LAGRANGE_INLINE Doubles<Body> one_plus_fraction(const Frames &f, int c) {
    constexpr int N = Body::lanes;
    const typename LaneTypes<N>::wholes bits =
        (fraction_of<Body>(chunk_positions<N>(f, c), f.fraction_bits) << (52 - f.fraction_bits)) |
        0x3FF0000000000000;
    return {std::bit_cast<typename LaneTypes<N>::reals>(bits)};
}

// v, v - 1, v - 2 and v - 3 from 1 + v: the first three differences are
// exact (Sterbenz), the last rounds as the plain pass's v - 3 does. So these
// are the plain pass's nodes_at(v).
template <typename Body>
LAGRANGE_INLINE Nodes<Doubles<Body>> nodes_of(Doubles<Body> one_plus_v) {
    return {one_plus_v - 1.0, one_plus_v - 2.0, one_plus_v - 3.0, one_plus_v - 4.0};
}

// One channel's sample of source frame `index`: the frame's first sample,
// or its second.
template <bool StereoSource, bool Second>
LAGRANGE_INLINE int16_t sample_of(const unsigned char *source, uint32_t index) {
    constexpr size_t stride = StereoSource ? 4 : 2;
    constexpr size_t offset = Second ? 2 : 0;
    return load_little_endian<int16_t>(source + index * stride + offset);
}

// The samples of one channel for the four frames of a quad, as 32-bit
// integers, one load each.
template <bool StereoSource, bool Second>
LAGRANGE_INLINE FourInt32 quad_samples(const unsigned char *source,
                                       const std::array<uint32_t, frames_per_quad> &i) {
    return FourInt32{sample_of<StereoSource, Second>(source, i[0]),
                     sample_of<StereoSource, Second>(source, i[1]),
                     sample_of<StereoSource, Second>(source, i[2]),
                     sample_of<StereoSource, Second>(source, i[3])};
}

// The values of one channel just before a chunk: the chunk before it and,
// where a chunk has fewer lanes than the history has values, the chunk
// before that. Before the first chunk they hold the history.
template <typename Body, int N = Body::lanes>
struct Recent {
    Doubles<Body> last;  // lanes N - 3 to N - 1 (chunks of four or eight)
};
template <typename Body>
struct Recent<Body, 2> {
    Doubles<Body> older;  // lane 1
    Doubles<Body> last;
};
template <typename Body>
LAGRANGE_INLINE Recent<Body> then(const Recent<Body> &r, Doubles<Body> x) {
    if constexpr (Body::lanes >= 4) {
        return {x};
    } else {
        return {r.last, x};
    }
}
// The value k frames before the chunk that follows (k from 0 to 2).
template <typename Body>
LAGRANGE_INLINE double back(const Recent<Body> &r, int k) {
    if constexpr (Body::lanes >= 4) {
        return r.last.v[Body::lanes - 1 - k];
    } else {
        return k < 2 ? r.last.v[1 - k] : r.older.v[3 - k];
    }
}

// The chunk's values K frames back (1 to 3), from the last K lanes of the
// chunk before and the first lanes of x, for chunks of four or eight.
template <int K, typename V, size_t... I>
LAGRANGE_INLINE V shifted_back(V last, V x, std::index_sequence<I...>) {
    constexpr int N = sizeof...(I);
    return __builtin_shufflevector(last, x, (N - K + static_cast<int>(I))...);
}

// A channel's values for the frames of a chunk: x, and the history before
// each frame, the values read for the three frames before it.
template <typename Body>
LAGRANGE_INLINE Taps<Doubles<Body>> taps(const Recent<Body> &r, Doubles<Body> x) {
    if constexpr (Body::lanes >= 4) {
        constexpr auto lanes = std::make_index_sequence<Body::lanes>{};
        return {x,
                {shifted_back<1>(r.last.v, x.v, lanes)},
                {shifted_back<2>(r.last.v, x.v, lanes)},
                {shifted_back<3>(r.last.v, x.v, lanes)}};
    } else {
        return {x,
                {__builtin_shufflevector(r.last.v, x.v, 1, 2)},
                r.last,
                {__builtin_shufflevector(r.older.v, r.last.v, 1, 2)}};
    }
}

template <typename Body>
LAGRANGE_INLINE Recent<Body> history_before(const History &h) {
    if constexpr (Body::lanes == 8) {
        return {{EightDoubles{0.0, 0.0, 0.0, 0.0, 0.0, h.h2, h.h1, h.h0}}};
    } else if constexpr (Body::lanes == 4) {
        return {{FourDoubles{0.0, h.h2, h.h1, h.h0}}};
    } else {
        return {{TwoDoubles{0.0, h.h2}}, {TwoDoubles{h.h1, h.h0}}};
    }
}
template <typename Body>
LAGRANGE_INLINE void history_after(History &h, const Recent<Body> &r) {
    h.h0 = static_cast<float>(back(r, 0));
    h.h1 = static_cast<float>(back(r, 1));
    h.h2 = static_cast<float>(back(r, 2));
}
// One-channel output's history after a block: it shifts by two places, so
// [2] stays.
template <typename Body>
LAGRANGE_INLINE void one_channel_history_after(History &h, const Recent<Body> &r) {
    h.h0 = static_cast<float>(back(r, 0));
    h.h1 = static_cast<float>(back(r, 1));
}

// add_scaled for the words of four frames: n × 2048 into each, wrapping.
LAGRANGE_INLINE void add_words(unsigned char *at, FourInt32 n) {
    FourUint32 sum;
    std::memcpy(&sum, at, sizeof sum);
    sum += std::bit_cast<FourUint32>(n) << 11;
    std::memcpy(at, &sum, sizeof sum);
}
// Values already scaled into the words of eight or sixteen frames (four or
// eight of two-channel output), wrapping.
template <typename ScaledWords>
LAGRANGE_INLINE void add_scaled_words(unsigned char *at, ScaledWords scaled) {
    ScaledWords sum;
    std::memcpy(&sum, at, sizeof sum);
    sum += scaled;
    std::memcpy(at, &sum, sizeof sum);
}
LAGRANGE_INLINE void add_words(unsigned char *at, EightInt32 n) {
    add_scaled_words(at, std::bit_cast<EightUint32>(n) << 11);
}
LAGRANGE_INLINE void add_words(unsigned char *at, SixteenInt32 n) {
    add_scaled_words(at, std::bit_cast<SixteenUint32>(n) << 11);
}

// The rounded lanes of a chunk (Body::rounded_words): eight or four lanes as
// the low halves of sixteen or eight 32-bit integers ([0], [2], ...), two
// lanes as [0] and [1] of four.
//
// One word a frame for the frames of a chunk.
LAGRANGE_INLINE void add_single_words(unsigned char *at, SixteenInt32 r) {
    add_words(at, __builtin_shufflevector(r, r, 0, 2, 4, 6, 8, 10, 12, 14));
}
LAGRANGE_INLINE void add_single_words(unsigned char *at, EightInt32 r) {
    const FourInt32 low = __builtin_shufflevector(r, r, 0, 1, 2, 3);
    const FourInt32 high = __builtin_shufflevector(r, r, 4, 5, 6, 7);
    add_words(at, __builtin_shufflevector(low, high, 0, 2, 4, 6));
}
LAGRANGE_INLINE void add_single_words(unsigned char *at, FourInt32 r) {
    add_scaled(at, r[0]);
    add_scaled(at + 4, r[1]);
}

// Two words a frame for the frames of a chunk, the first channel's and the
// second's, straight from the rounded lanes; or the one channel's twice.
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, SixteenInt32 first, SixteenInt32 second) {
    add_words(at, __builtin_shufflevector(first, second, 0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26,
                                          12, 28, 14, 30));
}
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, EightInt32 first, EightInt32 second) {
    add_words(at, __builtin_shufflevector(first, second, 0, 8, 2, 10, 4, 12, 6, 14));
}
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, FourInt32 first, FourInt32 second) {
    add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5));
}
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, SixteenInt32 both) {
    add_words(at, __builtin_shufflevector(both, both, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12,
                                          14, 14));
}
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, EightInt32 both) {
    add_words(at, __builtin_shufflevector(both, both, 0, 0, 2, 2, 4, 4, 6, 6));
}
LAGRANGE_INLINE void add_word_pairs(unsigned char *at, FourInt32 both) {
    add_words(at, __builtin_shufflevector(both, both, 0, 0, 1, 1));
}
// Order 0: the samples of a quad themselves, in one vector of eight words
// where the body has 256-bit integer vectors (four lanes or eight),
// elsewhere in two halves of two frames each.
template <typename Body>
LAGRANGE_INLINE void add_sample_pairs(unsigned char *at, FourInt32 first, FourInt32 second) {
    if constexpr (Body::lanes >= 4) {
        add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5, 2, 6, 3, 7));
    } else {
        add_words(at, __builtin_shufflevector(first, second, 0, 4, 1, 5));
        add_words(at + 16, __builtin_shufflevector(first, second, 2, 6, 3, 7));
    }
}

// The weights of order k (1 to 3) and each channel's weighted sum with
// them, as plain_frame's frame_weights and mix_weighted_channel form them.
template <int Order, typename Real>
LAGRANGE_INLINE auto weights_of(const Nodes<Real> &n) {
    if constexpr (Order == 3) {
        return four_point_weights(n);
    } else if constexpr (Order == 2) {
        return three_point_weights(n);
    } else {
        return two_point_weights(n);
    }
}
template <bool SecondChannel, typename Real>
LAGRANGE_INLINE Real weighted_sum(const FourPointWeights<Real> &w, const Taps<Real> &t) {
    return SecondChannel ? order3_second_channel_sum(w, t) : order3_first_channel_sum(w, t);
}
template <bool SecondChannel, typename Real>
LAGRANGE_INLINE Real weighted_sum(const ThreePointWeights<Real> &w, const Taps<Real> &t) {
    return SecondChannel ? order2_second_channel_sum(w, t) : order2_first_channel_sum(w, t);
}
template <bool SecondChannel, typename Real>
LAGRANGE_INLINE Real weighted_sum(const TwoPointWeights<Real> &w, const Taps<Real> &t) {
    return order1_sum(w, t);
}

// The values of one channel of `Count` chunks, one a chunk.
template <typename Body, size_t Count>
using ChannelValues = std::array<Doubles<Body>, Count>;

// The values of the first channel of the chunks from `from` on, and of the
// second where `second` is given (a two-channel source), from one look at
// each chunk's frames: each sample by a load of its own (Gather), or a
// quad's or a chunk's frames by one load (HeldFirst: see
// Body::read_chunk_channels).
template <typename Body, bool StereoSource, bool Gather, bool HeldFirst, size_t Count,
          typename Frames>
LAGRANGE_INLINE void channel_values(const PassBlock &block, const Frames &f, int from,
                                    ChannelValues<Body, Count> &first,
                                    ChannelValues<Body, Count> *second) {
    constexpr int N = Body::lanes;
    constexpr size_t stride = StereoSource ? 4 : 2;
    for (int c = 0; c < static_cast<int>(Count); ++c) {
        if constexpr (Gather) {
            const std::array<uint32_t, N> i = chunk_indices<N>(f, from + c);
            if constexpr (N == 2 && StereoSource) {
                if (second != nullptr) {
                    Body::gathered_pair(block.source + i[0] * stride, block.source + i[1] * stride,
                                        first[c], (*second)[c]);
                    continue;
                }
            }
            first[c] = Body::template gathered_samples<StereoSource, false>(block.source, i);
            if (second != nullptr) {
                (*second)[c] = Body::template gathered_samples<true, true>(block.source, i);
            }
        } else {
            static_assert(N >= frames_per_quad, "a load a quad or a chunk");
            Body::template read_chunk_channels<StereoSource, HeldFirst>(
                f, from + c, block.source, first[c], second != nullptr ? &(*second)[c] : nullptr);
        }
    }
}

// The weights of a group of chunks from chunk `from` on, at order 3, by
// each of the ways a body may form them (its tuning chooses). U3IsSingle:
// the block's fractions have at most single_u3_fraction_bits bits, and v - 3
// is taken without storing it.
template <typename Body, int Group>
using FourPointGroup = std::array<FourPointWeights<Doubles<Body>>, Group>;

// The plain grouping, in two steps: the shared T and v - 3 of every chunk
// first, then the weights.
template <typename Body, int Group, typename Frames>
LAGRANGE_INLINE void plain_four_point_weights(const Frames &f, int from,
                                              FourPointGroup<Body, Group> &w) {
    using Real = Doubles<Body>;
    std::array<Nodes<Real>, Group> n;
    std::array<FourPointShared<Real>, Group> shared;
    for (int c = 0; c < Group; ++c) n[c] = nodes_of(one_plus_fraction<Body>(f, from + c));
    for (int c = 0; c < Group; ++c) shared[c] = four_point_shared(n[c]);
    for (int c = 0; c < Group; ++c) w[c] = four_point_weights(n[c], shared[c]);
}

// The regrouped set with the shared products, each chunk's weights straight
// from 1 + v in one step.
template <typename Body, int Group, bool U3IsSingle, typename Frames>
LAGRANGE_INLINE void regrouped_weights_at_once(const Frames &f, int from,
                                               FourPointGroup<Body, Group> &w) {
    for (int c = 0; c < Group; ++c) {
        w[c] = four_point_weights_shared<U3IsSingle>(one_plus_fraction<Body>(f, from + c));
    }
}

// The regrouped set in two steps: -T (and v - 3, where it is stored) of
// every chunk first, then the weights, with the exact factors formed again
// from the positions (a few operations, where keeping all six from the
// first step would take them to memory and back); with the shared products
// or with the four factors, as the tuning says.
template <typename Body, int Group, bool U3IsSingle, typename Frames>
LAGRANGE_INLINE void regrouped_weights_in_two_steps(const Frames &f, int from,
                                                    FourPointGroup<Body, Group> &w) {
    using Real = Doubles<Body>;
    constexpr bool finish = Body::tuning.finishes_in_step;
    std::array<Real, Group> t_negated, u3_stored;
    for (int c = 0; c < Group; ++c) {
        const FourPointFactors<Real> first =
            four_point_factors<U3IsSingle>(one_plus_fraction<Body>(f, from + c));
        t_negated[c] = finish ? Body::opaque(first.t_negated) : first.t_negated;
        if constexpr (!U3IsSingle) u3_stored[c] = first.u3_stored;
    }
    const auto weights_at = [&](int c) LAGRANGE_INLINE_LAMBDA {
        const Real again = Body::opaque(one_plus_fraction<Body>(f, from + c));
        FourPointFactors<Real> factors = four_point_factors<U3IsSingle>(again);
        factors.t_negated = t_negated[c];
        if constexpr (!U3IsSingle) factors.u3_stored = u3_stored[c];
        if constexpr (Body::tuning.regrouped_form == RegroupedForm::two_steps_shared) {
            w[c] = four_point_weights_shared(again, factors);
        } else {
            w[c] = four_point_weights(factors);
        }
        if constexpr (finish) {
            w[c] = {Body::opaque(w[c].p0), Body::opaque(w[c].p1), Body::opaque(w[c].p2),
                    Body::opaque(w[c].p3)};
        }
    };
    if constexpr (finish) {
        // Unrolled whole, as GCC unrolls the other steps (the opaque weights
        // would stop it).
#pragma GCC unroll 8
        for (int c = 0; c < Group; ++c) weights_at(c);
    } else {
        for (int c = 0; c < Group; ++c) weights_at(c);
    }
}

// Order 3's weights of a group, in the form the body's tuning takes for the
// block's fractions.
template <typename Body, bool StereoSource, int Group, bool U3IsSingle, typename Frames>
LAGRANGE_INLINE void four_point_group(const Frames &f, int from, FourPointGroup<Body, Group> &w) {
    constexpr Tuning t = Body::tuning;
    constexpr bool regrouped = t.takes_regrouped_set(StereoSource);
    if (regrouped && f.fraction_bits <= regrouped_fraction_bits) {
        if constexpr (t.regrouped_form == RegroupedForm::at_once_shared) {
            regrouped_weights_at_once<Body, Group, U3IsSingle>(f, from, w);
        } else {
            regrouped_weights_in_two_steps<Body, Group, U3IsSingle>(f, from, w);
        }
    } else {
        plain_four_point_weights<Body, Group>(f, from, w);
    }
}

// The chunks of one block: two-channel output at order 1 to 3. Each step
// runs over a group of chunks before the next begins (the weights and the
// samples, in the order the tuning gives, then the sums, then the words):
// the chunks are independent, so the processor overlaps their long chains
// of dependent operations.
template <typename Body, bool StereoSource, bool Gather, int Order, bool U3IsSingle = false,
          typename Frames>
LAGRANGE_INLINE void weighted_block(const PassBlock &block, const Frames &f, PassState &s,
                                    unsigned char *words) {
    constexpr Tuning t = Body::tuning;
    constexpr int N = Body::lanes, Chunks = chunks<N, Frames>;
    constexpr int Group = t.group_chunks < Chunks ? t.group_chunks : Chunks;
    using Real = Doubles<Body>;
    using Weights = decltype(weights_of<Order>(Nodes<Real>{}));
    Recent<Body> before_first = history_before<Body>(s.left),
                 before_second = history_before<Body>(s.right);
    for (int from = 0; from < Chunks; from += Group) {
        ChannelValues<Body, Group> first, second;
        if constexpr (t.reads_samples_first) {
            channel_values<Body, StereoSource, Gather, true>(block, f, from, first,
                                                             StereoSource ? &second : nullptr);
        }
        std::array<Weights, Group> w;
        if constexpr (Order == 3) {
            four_point_group<Body, StereoSource, Group, U3IsSingle>(f, from, w);
        } else {
            for (int c = 0; c < Group; ++c)
                w[c] = weights_of<Order>(nodes_of(one_plus_fraction<Body>(f, from + c)));
        }
        if constexpr (!t.reads_samples_first) {
            channel_values<Body, StereoSource, Gather, true>(block, f, from, first,
                                                             StereoSource ? &second : nullptr);
        }
        std::array<Real, Group> y_first;
        for (int c = 0; c < Group; ++c) {
            y_first[c] = weighted_sum<false>(w[c], taps(before_first, first[c]));
            if constexpr (t.finishes_in_step) y_first[c] = Body::opaque(y_first[c]);
            before_first = then(before_first, first[c]);
        }
        if constexpr (StereoSource) {
            std::array<Real, Group> y_second;
            for (int c = 0; c < Group; ++c) {
                y_second[c] = weighted_sum<true>(w[c], taps(before_second, second[c]));
                if constexpr (t.finishes_in_step) y_second[c] = Body::opaque(y_second[c]);
                before_second = then(before_second, second[c]);
            }
            for (int c = 0; c < Group; ++c, words += 8 * N) {
                add_word_pairs(words, Body::rounded_words(y_first[c]),
                               Body::rounded_words(y_second[c]));
            }
        } else {
            for (int c = 0; c < Group; ++c, words += 8 * N) {
                add_word_pairs(words, Body::rounded_words(y_first[c]));
            }
        }
    }
    history_after(s.left, before_first);
    if (StereoSource) history_after(s.right, before_second);
}

// Order 0's words of quad c: each sample by a load of its own (Gather), or
// the quad's four frames by one load.
template <typename Body, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_INLINE void unweighted_quad(const PassBlock &block, const Frames &f, int c,
                                     unsigned char *words) {
    if constexpr (Gather) {
        const std::array<uint32_t, frames_per_quad> i = chunk_indices<frames_per_quad>(f, c);
        const FourInt32 first = quad_samples<StereoSource, false>(block.source, i);
        add_sample_pairs<Body>(words, first,
                               StereoSource ? quad_samples<true, true>(block.source, i) : first);
    } else {
        Body::template add_quad_unweighted<StereoSource>(f, c, block.source, words);
    }
}

// The quads of one block at order 0: the samples unweighted; only the
// second channel's history takes its samples. A body whose loads take a
// chunk of eight frames whole adds a chunk's words at a time
// (Body::add_chunk_unweighted).
template <typename Body, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_INLINE void unweighted_block(const PassBlock &block, const Frames &f, PassState &s,
                                      unsigned char *words) {
    constexpr int quads = Frames::quads;
    constexpr int N = Body::lanes;
    if constexpr (!Gather && whole_read_frames<Body>() == N && N > frames_per_quad) {
        for (int c = 0; c < chunks<N, Frames>; ++c, words += 8 * N) {
            Body::template add_chunk_unweighted<StereoSource>(f, c, block.source, words);
        }
    } else {
        for (int c = 0; c < quads; ++c, words += 8 * frames_per_quad) {
            unweighted_quad<Body, StereoSource, Gather>(block, f, c, words);
        }
    }
    if (StereoSource) {
        const std::array<uint32_t, frames_per_quad> last =
            chunk_indices<frames_per_quad>(f, quads - 1);
        s.right.h0 = sample_of<true, true>(block.source, last[3]);
        s.right.h1 = sample_of<true, true>(block.source, last[2]);
        s.right.h2 = sample_of<true, true>(block.source, last[1]);
    }
}

// The chunks of one block of one-channel output: the three-point set with
// the unrounded third weight on the first sample, and a history that
// shifts by two places ([2] stays).
template <typename Body, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_INLINE void one_channel_block(const PassBlock &block, const Frames &f, PassState &s,
                                       unsigned char *words) {
    constexpr int N = Body::lanes, Chunks = chunks<N, Frames>;
    std::array<ThreePointWeights<Doubles<Body>>, Chunks> w;
    for (int c = 0; c < Chunks; ++c) {
        w[c] = three_point_weights(nodes_of(one_plus_fraction<Body>(f, c)));
    }
    ChannelValues<Body, Chunks> x;
    channel_values<Body, StereoSource, Gather, false, Chunks>(block, f, 0, x, nullptr);
    Recent<Body> before = history_before<Body>(s.left);
    for (int c = 0; c < Chunks; ++c, words += 4 * N) {
        add_single_words(words,
                         Body::rounded_words(one_channel_output_sum(w[c], taps(before, x[c]))));
        before = then(before, x[c]);
    }
    one_channel_history_after(s.left, before);
}

// The chunks of one block in the layout, by the block kernel of the order
// in force: one_channel_block, unweighted_block (order 0) or weighted_block
// (orders 1 to 3), each instantiated for the body, the layout and the order.
template <typename Body, bool StereoOut, bool StereoSource, bool Gather, typename Frames>
LAGRANGE_INLINE void mix_chunks(const FilterState &filter, const PassBlock &block, const Frames &f,
                                PassState &s, unsigned char *words) {
    if constexpr (!StereoOut) {
        one_channel_block<Body, StereoSource, Gather>(block, f, s, words);
    } else {
        switch (order_in_force(load_order(filter.order))) {
            case 0:
                unweighted_block<Body, StereoSource, Gather>(block, f, s, words);
                break;
            case 1:
                weighted_block<Body, StereoSource, Gather, 1>(block, f, s, words);
                break;
            case 2:
                weighted_block<Body, StereoSource, Gather, 2>(block, f, s, words);
                break;
            default:
                if constexpr (Body::tuning.leaves_single_u3_unstored) {
                    if (f.fraction_bits <= single_u3_fraction_bits) {
                        weighted_block<Body, StereoSource, Gather, 3, true>(block, f, s, words);
                        break;
                    }
                }
                weighted_block<Body, StereoSource, Gather, 3>(block, f, s, words);
                break;
        }
    }
}

// The block of a body and output layout: its positions read a quad, or a
// chunk of eight, at a time.
template <typename Body, bool StereoOut>
using BodyFrames = BlockFrames<Body::tuning.block_quads(StereoOut),
                               (Body::lanes > frames_per_quad ? Body::lanes : frames_per_quad)>;
// The positions of a body's blocks, a run's written a chunk at a time.
template <typename Body, bool StereoOut>
using BodyPositions = BlockPositions<BodyFrames<Body, StereoOut>::frames, Body::lanes>;

// Mixes the next block of frames, or answers false (changing nothing) when
// they cannot be done at once.
template <typename Body, bool StereoOut, bool StereoSource>
LAGRANGE_INLINE bool mix_block(const FilterState &filter, const PassBlock &block,
                               BodyPositions<Body, StereoOut> &positions, PassState &s) {
    using Frames = BodyFrames<Body, StereoOut>;
    constexpr int quads = Frames::quads;
    Frames f;
    if (!positions.next_block(s.position, f.found)) return false;
    arrange<Body>(f);
    // Positions only grow, so the last frame decides whether all can be
    // read. A quad read by one load takes the four source frames from its
    // first (a one-channel source's quad load is 8 bytes, a two-channel
    // one's 16), so every frame up to last + 3 must be whole. The last of
    // the readable frames may not be (from a two-channel source with
    // one-channel output only its first sample need lie in the block), so
    // they must all come before it: last + 4 < readable_frames. A body that
    // reads a chunk of eight by one load takes eight source frames from the
    // chunk's first: last + 8 < readable_frames.
    constexpr uint64_t read = whole_read_frames<Body>();
    const uint64_t last =
        static_cast<uint64_t>(f.at(frames_per_quad * quads - 1) >> f.fraction_bits);
    if (!(last + read < block.readable_frames)) return false;
    unsigned char *words = block.accumulators + (StereoOut ? 8 : 4) * s.n;
    // Where consecutive frames read source frames at most one apart, four
    // frames lie within four source frames, which one load and a shuffle
    // take; elsewhere, or in a body without such reads, each sample is
    // loaded by itself.
    if constexpr (Body::tuning.reads_quads_whole) {
        if (block.step <= 1.0f) {
            mix_chunks<Body, StereoOut, StereoSource, false>(filter, block, f, s, words);
        } else {
            mix_chunks<Body, StereoOut, StereoSource, true>(filter, block, f, s, words);
        }
    } else {
        mix_chunks<Body, StereoOut, StereoSource, true>(filter, block, f, s, words);
    }
    s.position = f.found.next;
    s.n += Frames::frames;
    s.last = last;
    return true;
}

template <typename Body, bool StereoOut, bool StereoSource>
LAGRANGE_INLINE FrameIndex fast_pass_layout(const FilterState &filter, const PassBlock &block) {
    PassState s = begin_pass(filter);
    constexpr int block_frames = BodyFrames<Body, StereoOut>::frames;
    BodyPositions<Body, StereoOut> positions(block.step);
    while (s.n < block.output_frames) {
        if (block.output_frames - s.n >= block_frames &&
            mix_block<Body, StereoOut, StereoSource>(filter, block, positions, s)) {
            continue;
        }
        if (!plain_frame<StereoOut, StereoSource>(filter, block, s)) break;
    }
    end_pass(filter, s);
    return s.last;
}

// The fast pass of a body, for the layout chosen at run time.
template <typename Body>
LAGRANGE_INLINE FrameIndex fast_pass(Layout layout, const FilterState &filter,
                                     const PassBlock &block) {
    return with_layout(layout, [&]<bool StereoOut, bool StereoSource>() LAGRANGE_INLINE_LAMBDA {
        return fast_pass_layout<Body, StereoOut, StereoSource>(filter, block);
    });
}

}  // namespace
}  // namespace lagrange

#endif
