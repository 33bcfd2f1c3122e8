// The least work any implementation of the pass must do per output frame:
// the running single-precision position sum, the split into index and
// fraction, one 16-bit load per channel taken, and one add per word.
#ifndef LAGRANGE_BENCH_FLOOR_PASS_H
#define LAGRANGE_BENCH_FLOOR_PASS_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace bench {

// Answers the frame to continue from.
template <bool StereoOut, bool StereoSource>
size_t floor_pass(const int16_t *source, size_t readable, float step, int32_t *words,
                  size_t frames) {
    constexpr size_t channels = StereoSource ? 2 : 1;
    float position = 0.0f;
    size_t last = 0;
    for (size_t n = 0; n < frames; ++n) {
        const float whole = std::trunc(position);
        float v = position - whole;
        benchmark::DoNotOptimize(v);
        const size_t i = static_cast<size_t>(whole);
        if (i >= readable) return i;
        position = position + step;
        const uint32_t first = static_cast<uint32_t>(source[i * channels]);
        if (StereoOut) {
            const uint32_t second =
                StereoSource ? static_cast<uint32_t>(source[i * channels + 1]) : first;
            words[2 * n] =
                static_cast<int32_t>(static_cast<uint32_t>(words[2 * n]) + (first << 11));
            words[2 * n + 1] =
                static_cast<int32_t>(static_cast<uint32_t>(words[2 * n + 1]) + (second << 11));
        } else {
            words[n] = static_cast<int32_t>(static_cast<uint32_t>(words[n]) + (first << 11));
        }
        last = i;
    }
    return last;
}

}  // namespace bench

#endif
