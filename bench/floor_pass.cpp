#include "floor_pass.h"

#include "filter/pass_block.h"

namespace bench {

namespace {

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

// One function per layout, each starting on a 64-byte boundary, so that where
// its loop lies depends on its own code alone.
template <bool StereoOut, bool StereoSource>
[[gnu::noinline, gnu::aligned(64)]] uint64_t floor_loop(const int16_t *source, uint64_t readable,
                                                        float step, int32_t *words,
                                                        uint64_t frames) {
    constexpr uint64_t channels = StereoSource ? 2 : 1;
    float position = 0.0f;
    uint64_t last = 0;
    for (uint64_t n = 0; n < frames; ++n) {
        // Truncation by the signed conversion: the position is not negative
        // and far below 2^63.
        const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(position));
        if (i >= readable) return i;
        position = position + step;
        keep_in_register(position);
        const int16_t first = source[i * channels];
        if (StereoOut) {
            add_shifted(words[2 * n], first);
            add_shifted(words[2 * n + 1], StereoSource ? source[i * channels + 1] : first);
        } else {
            add_shifted(words[n], first);
        }
        last = i;
    }
    return last;
}

}  // namespace

uint64_t floor_pass(bool stereo_out, bool stereo_source, const int16_t *source, uint64_t readable,
                    float step, int32_t *words, uint64_t frames) {
    return lagrange::with_layout({stereo_out, stereo_source},
                                 [&]<bool StereoOut, bool StereoSource>() {
                                     return floor_loop<StereoOut, StereoSource>(source, readable,
                                                                                step, words, frames);
                                 });
}

}  // namespace bench
