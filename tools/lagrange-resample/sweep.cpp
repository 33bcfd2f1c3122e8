/*
 * Fills a mono 16-bit buffer with an exponential sine sweep, computing each frame's phase straight
 * from its time, so no rounding error accumulates from one frame to the next.
 */
#include "sweep.h"

#include <cmath>

namespace resample {

Audio log_sweep(int32_t rate, double seconds, double low, double high) {
    constexpr double two_pi = 6.283185307179586;
    constexpr double amplitude = 16384.0;
    Audio audio;
    audio.rate = rate;
    audio.channels = 1;
    // The fraction of a frame is dropped; 5.0 seconds at 44100 Hz gives 220500 frames.
    const size_t frames = static_cast<size_t>(seconds * rate);
    audio.samples.resize(frames);
    // Phase of an exponential sweep: 2π f1 T / ln(f2/f1) · (e^(t ln(f2/f1) / T) − 1).
    const double growth = std::log(high / low);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase =
            two_pi * low * seconds / growth * (std::exp(t * growth / seconds) - 1.0);
        audio.samples[i] = static_cast<int16_t>(std::nearbyint(amplitude * std::sin(phase)));
    }
    return audio;
}

}  // namespace resample
