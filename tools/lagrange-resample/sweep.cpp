/*
 * Computes the tone on demand: the constructor fixes the length, and reads continue from next_,
 * deriving the phase from the absolute frame position, so block sizes do not alter the signal.
 */
#include "sweep.h"

#include <algorithm>
#include <cmath>

namespace resample {

LogSweep::LogSweep(int32_t rate, double seconds, double low, double high)
    : rate_(rate),
      seconds_(seconds),
      low_(low),
      high_(high),
      frames_(static_cast<int64_t>(seconds * rate)) {}

bool LogSweep::read(int16_t *samples, size_t frames, size_t &got, std::string &) {
    constexpr double two_pi = 6.283185307179586;
    constexpr double amplitude = 16384.0;
    // With 220500 frames in all, a read of 4096 at 220000 gets 500; the next gets 0, still
    // answering true.
    got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(frames), frames_ - next_));
    // Phase of an exponential sweep: 2π f1 T / ln(f2/f1) · (e^(t ln(f2/f1) / T) − 1).
    const double growth = std::log(high_ / low_);
    for (size_t i = 0; i < got; ++i, ++next_) {
        const double t = static_cast<double>(next_) / rate_;
        const double phase =
            two_pi * low_ * seconds_ / growth * (std::exp(t * growth / seconds_) - 1.0);
        samples[i] = static_cast<int16_t>(std::nearbyint(amplitude * std::sin(phase)));
    }
    return true;
}

}  // namespace resample
