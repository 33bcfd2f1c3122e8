#include "floor_pass.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define LAGRANGE_BENCH_X86 1
#include <immintrin.h>
#endif

#include "filter/pass_block.h"
#include "filter/pass_bodies.h"
#include "filter/pass_positions.h"

namespace bench {

namespace {

using lagrange::paired_64_bit_integers;

// Keeps `position` in a register as an opaque value: the next frame's add
// must wait for this one, and nothing can be hoisted out of the chain.
inline void keep_in_register(float &position) {
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(position));
#elif defined(__aarch64__) || defined(__arm__)
    asm("" : "+w"(position));
#else
    asm("" : "+r"(position));
#endif
}

inline void add_shifted(int32_t &word, int16_t sample) {
    const uint32_t scaled = static_cast<uint32_t>(static_cast<int32_t>(sample)) << 11;
    word = static_cast<int32_t>(static_cast<uint32_t>(word) + scaled);
}

// Output frame n from source frame i: the loads and the adds.
template <bool StereoOut, bool StereoSource>
[[gnu::always_inline]] inline void mix_frame(const int16_t *source, uint64_t i, int32_t *words,
                                             uint64_t n) {
    constexpr uint64_t channels = StereoSource ? 2 : 1;
    const int16_t first = source[i * channels];
    if (StereoOut) {
        add_shifted(words[2 * n], first);
        add_shifted(words[2 * n + 1], StereoSource ? source[i * channels + 1] : first);
    } else {
        add_shifted(words[n], first);
    }
}

// The frame index of a position, by the signed conversion's truncation: the
// position is not negative and far below 2^63. The 32-bit build converts to 32
// bits, in one instruction (64 bits would take the x87 unit); its positions
// stay below 2^31.
[[gnu::always_inline]] inline uint64_t frame_index(float position) {
    if constexpr (paired_64_bit_integers) {
        return static_cast<uint32_t>(static_cast<int32_t>(position));
    } else {
        return static_cast<uint64_t>(static_cast<int64_t>(position));
    }
}

// Output frames n to `frames` by the running sum from `position`. Answers
// the last frame read (`last` if none), or the first one past `readable`.
template <bool StereoOut, bool StereoSource>
[[gnu::always_inline]] inline uint64_t running_sum_frames(const int16_t *source, uint64_t readable,
                                                          float step, int32_t *words, uint64_t n,
                                                          uint64_t frames, float position,
                                                          uint64_t last) {
    for (; n < frames; ++n) {
        const uint64_t i = frame_index(position);
        if (i >= readable) return i;
        position = position + step;
        keep_in_register(position);
        mix_frame<StereoOut, StereoSource>(source, i, words, n);
        last = i;
    }
    return last;
}

// One function per layout, each starting on a 64-byte boundary, so that where
// its loop lies depends on its own code alone.
template <bool StereoOut, bool StereoSource>
[[gnu::noinline, gnu::aligned(64)]] uint64_t floor_loop(const int16_t *source, uint64_t readable,
                                                        float step, int32_t *words,
                                                        uint64_t frames) {
    return running_sum_frames<StereoOut, StereoSource>(source, readable, step, words, 0, frames,
                                                       0.0f, 0);
}

// The frames of a block.
constexpr int block_frames = 32;
using Block = lagrange::BlockOfPositions<block_frames>;

// The pass by blocks: each block's frames mixed by `mix` from its positions,
// while whole blocks fit the stretch and their frames lie in the source with
// four frames to spare (a load of four frames from any of its frames then
// reads whole frames only); the rest by the running sum, which the block
// positions are exactly.
template <bool StereoOut, bool StereoSource, typename Mix>
[[gnu::always_inline]] inline uint64_t by_blocks(const int16_t *source, uint64_t readable,
                                                 float step, int32_t *words, uint64_t frames,
                                                 Mix mix) {
    lagrange::BlockPositions<block_frames> positions(step);
    Block b;
    float position = 0.0f;
    uint64_t n = 0, last = 0;
    while (frames - n >= block_frames && positions.next_block(position, b)) {
        const uint64_t end = static_cast<uint64_t>(b.at(block_frames - 1) >> b.fraction_bits);
        if (!(end + 4 < readable)) break;
        mix(b, words + (StereoOut ? 2 : 1) * n);
        position = b.next;
        last = end;
        n += block_frames;
    }
    return running_sum_frames<StereoOut, StereoSource>(source, readable, step, words, n, frames,
                                                       position, last);
}

// The frame index of frame j of a block; Run: the block is a run of one
// increment. Where 64-bit integers are paired (the 32-bit build), a run's from
// 32-bit values, in one register each, as the pass there makes them: a run
// lies in one binade, below 2^24, so its positions fit 32 bits and a shift
// of 24 bits or more leaves 0.
template <bool Run>
[[gnu::always_inline]] inline uint64_t index_at(const Block &b, int j) {
    if constexpr (Run && paired_64_bit_integers) {
        const uint32_t q = static_cast<uint32_t>(b.first) +
                           static_cast<uint32_t>(j) * static_cast<uint32_t>(b.increment);
        return q >> (b.fraction_bits < 24 ? b.fraction_bits : 24);
    } else {
        const int64_t q = Run ? b.first + j * b.increment : b.q[j];
        return static_cast<uint64_t>(q >> b.fraction_bits);
    }
}

// Each frame of a block by itself: its index, its loads, its adds.
template <bool StereoOut, bool StereoSource>
struct FramesOneByOne {
    const int16_t *source;
    template <bool Run>
    [[gnu::always_inline]] void mix(const Block &b, int32_t *words) const {
        for (int j = 0; j < block_frames; ++j) {
            mix_frame<StereoOut, StereoSource>(source, index_at<Run>(b, j), words, j);
        }
    }
    void operator()(const Block &b, int32_t *words) const {
        if (b.run) {
            mix<true>(b, words);
        } else {
            mix<false>(b, words);
        }
    }
};

// The pass by blocks with each block's frames mixed by Mix: one function
// per way and layout, each starting on a 64-byte boundary (as floor_loop),
// and on x86 (64- and 32-bit) the same again built for AVX2, which the quad
// loop needs and whose three-operand encoding saves the frame loads'
// register copies.
template <template <bool, bool> class Mix, bool StereoOut, bool StereoSource>
[[gnu::noinline, gnu::aligned(64)]] uint64_t blocks_loop(const int16_t *source, uint64_t readable,
                                                         float step, int32_t *words,
                                                         uint64_t frames) {
    return by_blocks<StereoOut, StereoSource>(source, readable, step, words, frames,
                                              Mix<StereoOut, StereoSource>{source});
}
#if defined(LAGRANGE_BENCH_X86)
template <template <bool, bool> class Mix, bool StereoOut, bool StereoSource>
[[gnu::noinline, gnu::aligned(64), gnu::target("avx2")]] uint64_t blocks_loop_avx2(
    const int16_t *source, uint64_t readable, float step, int32_t *words, uint64_t frames) {
    return by_blocks<StereoOut, StereoSource>(source, readable, step, words, frames,
                                              Mix<StereoOut, StereoSource>{source});
}

// The frame index in the lowest lane of `index`. In the 32-bit build from its
// low half alone, in one register: a source there holds fewer than 2^32
// frames.
[[gnu::always_inline, gnu::target("avx2")]] inline uint64_t first_index(__m256i index) {
#if defined(__x86_64__)
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(index)));
#else
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(index)));
#endif
}

// Four frames at a time where consecutive frames read source frames at most
// one apart: the four lie within the four source frames from the first, which
// one load takes; one byte shuffle puts each frame's sample (or samples)
// into the high half of its word, and an arithmetic shift by 5 brings it
// down to sample << 11 with its sign.
template <bool StereoOut, bool StereoSource>
struct FramesByFours {
    const int16_t *source;
    static constexpr uint64_t stride = StereoSource ? 4 : 2;

    [[gnu::target("avx2")]] void operator()(const Block &b, int32_t *words) const {
        constexpr int quads = block_frames / 4;
        const __m128i fraction_bits = _mm_cvtsi32_si128(b.fraction_bits);
        // Each frame's distance from its quad's first in frames (0 to 3),
        // times the stride, into the sample's two bytes of its word.
        const __m256i spread = _mm256_set1_epi32(static_cast<int>(stride * 0x01010000u));
        const __m256i pattern =
            StereoOut && StereoSource
                ? _mm256_setr_epi32(0x01008080, 0x03028080, 0x01008080, 0x03028080, 0x01008080,
                                    0x03028080, 0x01008080, 0x03028080)
                : _mm256_set1_epi32(0x01008080);
        __m256i q[quads];
        if (b.run && paired_64_bit_integers) {
            // From 32-bit values (see index_at): 64-bit ones would reach
            // the vector through memory in halves, a stall each time.
            const int32_t q0 = static_cast<int32_t>(b.first), d = static_cast<int32_t>(b.increment);
            __m256i at = _mm256_cvtepi32_epi64(_mm_setr_epi32(q0, q0 + d, q0 + 2 * d, q0 + 3 * d));
            const __m256i next = _mm256_cvtepi32_epi64(_mm_set1_epi32(4 * d));
            for (int c = 0; c < quads; ++c, at = _mm256_add_epi64(at, next)) q[c] = at;
        } else if (b.run) {
            const int64_t d = b.increment;
            __m256i at = _mm256_setr_epi64x(b.first, b.first + d, b.first + 2 * d, b.first + 3 * d);
            const __m256i next = _mm256_set1_epi64x(4 * d);
            for (int c = 0; c < quads; ++c, at = _mm256_add_epi64(at, next)) q[c] = at;
        } else {
            for (int c = 0; c < quads; ++c) {
                q[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&b.q[4 * c]));
            }
        }
        for (int c = 0; c < quads; ++c) {
            const __m256i index = _mm256_srl_epi64(q[c], fraction_bits);
            const uint64_t first = first_index(index);
            const __m256i offsets = _mm256_sub_epi64(index, _mm256_permute4x64_epi64(index, 0));
            const unsigned char *frames =
                reinterpret_cast<const unsigned char *>(source) + first * stride;
            if constexpr (StereoOut) {
                const __m256i bytes =
                    StereoSource ? _mm256_broadcastsi128_si256(
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(frames)))
                                 : _mm256_broadcastq_epi64(
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(frames)));
                // Both words of a frame take its distance.
                const __m256i pick = _mm256_add_epi32(
                    _mm256_mullo_epi32(_mm256_shuffle_epi32(offsets, 0xA0), spread), pattern);
                const __m256i add = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, pick), 5);
                __m256i *at = reinterpret_cast<__m256i *>(words + 8 * c);
                _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), add));
            } else {
                const __m128i bytes =
                    StereoSource ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(frames))
                                 : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(frames));
                // The four distances into one half, one a word.
                const __m128i distance = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                    offsets, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
                const __m128i pick =
                    _mm_add_epi32(_mm_mullo_epi32(distance, _mm256_castsi256_si128(spread)),
                                  _mm256_castsi256_si128(pattern));
                const __m128i add = _mm_srai_epi32(_mm_shuffle_epi8(bytes, pick), 5);
                __m128i *at = reinterpret_cast<__m128i *>(words + 4 * c);
                _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), add));
            }
        }
    }
};

// Each frame of a block by its own loads, four frames a vector: the samples
// go into the high halves of 32-bit lanes, where one arithmetic shift by 5
// brings each down to sample << 11 with its sign, and the words of the four
// frames take one vector add (two for two-channel output). Only SSE2, which
// every x86-64 CPU has and the 32-bit build asks for, so the loop can be
// built for any CPU that the provider runs on.
template <bool StereoOut, bool StereoSource>
struct FrameLoads {
    const int16_t *source;
    static constexpr uint64_t stride = StereoSource ? 4 : 2;

    [[gnu::always_inline]] static void add_to(int32_t *words, __m128i add) {
        __m128i *at = reinterpret_cast<__m128i *>(words);
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), add));
    }
    [[gnu::always_inline]] const unsigned char *frame(uint64_t i) const {
        return reinterpret_cast<const unsigned char *>(source) + i * stride;
    }
    [[gnu::always_inline]] int first_sample(uint64_t i) const {
        int16_t s;
        std::memcpy(&s, frame(i), sizeof s);
        return s;
    }
    // Run: the block is a run of one increment, whose positions take one
    // addition each.
    template <bool Run>
    [[gnu::always_inline]] void mix(const Block &b, int32_t *words) const {
        for (int c = 0; c < block_frames / 4; ++c) {
            uint64_t i[4];
            for (int j = 0; j < 4; ++j) i[j] = index_at<Run>(b, 4 * c + j);
            if constexpr (StereoOut && StereoSource) {
                // Both samples of a frame by one 32-bit load.
                __m128i f[4];
                for (int j = 0; j < 4; ++j) {
                    int32_t both;
                    std::memcpy(&both, frame(i[j]), sizeof both);
                    f[j] = _mm_cvtsi32_si128(both);
                }
                const __m128i zero = _mm_setzero_si128();
                add_to(words + 8 * c,
                       _mm_srai_epi32(_mm_unpacklo_epi16(zero, _mm_unpacklo_epi32(f[0], f[1])), 5));
                add_to(words + 8 * c + 4,
                       _mm_srai_epi32(_mm_unpacklo_epi16(zero, _mm_unpacklo_epi32(f[2], f[3])), 5));
            } else {
                __m128i s = _mm_setzero_si128();
                s = _mm_insert_epi16(s, first_sample(i[0]), 1);
                s = _mm_insert_epi16(s, first_sample(i[1]), 3);
                s = _mm_insert_epi16(s, first_sample(i[2]), 5);
                s = _mm_insert_epi16(s, first_sample(i[3]), 7);
                s = _mm_srai_epi32(s, 5);
                if constexpr (StereoOut) {
                    add_to(words + 8 * c, _mm_unpacklo_epi32(s, s));
                    add_to(words + 8 * c + 4, _mm_unpackhi_epi32(s, s));
                } else {
                    add_to(words + 4 * c, s);
                }
            }
        }
    }
    [[gnu::always_inline]] void operator()(const Block &b, int32_t *words) const {
        if (b.run) {
            mix<true>(b, words);
        } else {
            mix<false>(b, words);
        }
    }
};

#endif

}  // namespace

uint64_t floor_pass(bool stereo_out, bool stereo_source, const int16_t *source, uint64_t readable,
                    float step, int32_t *words, uint64_t frames) {
    return lagrange::with_layout(
        {stereo_out, stereo_source}, [&]<bool StereoOut, bool StereoSource>() {
            return floor_loop<StereoOut, StereoSource>(source, readable, step, words, frames);
        });
}

uint64_t block_floor_pass(bool stereo_out, bool stereo_source, const int16_t *source,
                          uint64_t readable, float step, int32_t *words, uint64_t frames) {
#if defined(LAGRANGE_BENCH_X86)
    static const bool avx2 = lagrange::cpu_runs_avx2();
    const bool by_fours = avx2 && step <= 1.0f;
#endif
    return lagrange::with_layout(
        {stereo_out, stereo_source}, [&]<bool StereoOut, bool StereoSource>() {
#if defined(LAGRANGE_BENCH_X86)
            if (by_fours) {
                return blocks_loop_avx2<FramesByFours, StereoOut, StereoSource>(
                    source, readable, step, words, frames);
            }
#endif
            return blocks_loop<FramesOneByOne, StereoOut, StereoSource>(source, readable, step,
                                                                        words, frames);
        });
}

uint64_t frame_loads_floor_pass(bool stereo_out, bool stereo_source, const int16_t *source,
                                uint64_t readable, float step, int32_t *words, uint64_t frames) {
#if defined(LAGRANGE_BENCH_X86)
    static const bool avx2 = lagrange::cpu_runs_avx2();
#endif
    return lagrange::with_layout(
        {stereo_out, stereo_source}, [&]<bool StereoOut, bool StereoSource>() {
#if defined(LAGRANGE_BENCH_X86)
            if (avx2) {
                return blocks_loop_avx2<FrameLoads, StereoOut, StereoSource>(source, readable, step,
                                                                             words, frames);
            }
            return blocks_loop<FrameLoads, StereoOut, StereoSource>(source, readable, step, words,
                                                                    frames);
#else
            return blocks_loop<FramesOneByOne, StereoOut, StereoSource>(source, readable, step,
                                                                        words, frames);
#endif
        });
}

}  // namespace bench
