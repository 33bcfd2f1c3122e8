// The step of a pass: source frames per output frame.
#ifndef LAGRANGE_FILTER_PASS_STEP_H
#define LAGRANGE_FILTER_PASS_STEP_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace lagrange {

// Playback rate over output rate, divided in double and stored in single
// precision. A zero output rate gives the IEEE quotient (an infinity, or NaN
// for 0 / 0) without dividing by zero.
inline float pass_step(int32_t playback_rate, float output_rate) {
    const double rate = playback_rate;
    const double divisor = output_rate;
    if (divisor == 0.0) {
        if (rate == 0.0) return std::numeric_limits<float>::quiet_NaN();
        const bool negative = std::signbit(rate) != std::signbit(divisor);
        return negative ? -std::numeric_limits<float>::infinity()
                        : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(rate / divisor);
}

// Whether a step lets the pass run: finite with its sign bit clear. Any other
// step (negative, -0, infinite, NaN) would walk the position out of the block
// or the fraction out of [0, 1), so such a pass reads and writes nothing.
inline bool step_is_usable(float step) { return std::isfinite(step) && !std::signbit(step); }

}  // namespace lagrange

#endif
