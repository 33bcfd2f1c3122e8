// The "LaGrange Filter Order" of a sample: the value a setting stores, how a
// pass reads it, and the order in force that a stored value gives.
//
// Both the clamp and the order in force classify the value by its bits, never
// by a floating-point compare. A compare of a NaN raises the invalid flag, a
// compare of a denormal the denormal flag, and either traps on a thread that
// unmasked it; under denormals-are-zero a compare takes a negative denormal
// for -0, and the clamp would keep it. Classified by its bits, every value
// meets the same rule in every floating-point state, and raises no flag.
#ifndef LAGRANGE_FILTER_FILTER_ORDER_H
#define LAGRANGE_FILTER_FILTER_ORDER_H

#include <atomic>
#include <bit>
#include <cstdint>

#include "filter/always_inline.h"

namespace lagrange {

static_assert(std::atomic_ref<float>::required_alignment <= alignof(float),
              "the order must be accessible atomically in place");

// The order may be set from another thread while a pass reads it, so both
// sides access it as one relaxed 32-bit atomic: a reader sees the old or the
// new value, never a mixture.
LAGRANGE_ALWAYS_INLINE float load_order(float *order) {
    return std::atomic_ref<float>(*order).load(std::memory_order_relaxed);
}
LAGRANGE_ALWAYS_INLINE void store_order(float *order, float value) {
    std::atomic_ref<float>(*order).store(value, std::memory_order_relaxed);
}

// Patterns of single-precision values: a non-negative value's pattern grows
// with the value, so a pattern compare orders them as their values.
inline constexpr uint32_t single_sign = 0x80000000u;
inline constexpr uint32_t single_infinity = 0x7F800000u;  // above it, the NaNs
inline constexpr uint32_t single_three = 0x40400000u;

// The value an order setting stores: clamped to [0, 3], NaN to 0, every value
// inside the range (fractions, tiny values, negative zero) kept bit for bit.
// As the compares of the default state give it: above 3 (+infinity too) is 3;
// not at or above 0 (every negative value but -0, -infinity, every NaN) is 0.
LAGRANGE_ALWAYS_INLINE float clamp_order(float requested) {
    const uint32_t bits = std::bit_cast<uint32_t>(requested);
    if (bits == single_sign) return requested;  // -0 is at or above 0
    if ((bits & single_sign) != 0) return 0.0f;
    if (bits > single_infinity) return 0.0f;
    if (bits > single_three) return 3.0f;
    return requested;
}

// The order in force for one output frame: the stored order rounded to the
// nearest integer, ties to even, for a stored value in [0, 3] or -0 (which,
// its sign cleared, is +0). The midpoints are exact: 0.5 (0x3F000000) goes to
// 0, 1.5 (0x3FC00000) and 2.5 (0x40200000) to 2.
LAGRANGE_ALWAYS_INLINE int order_in_force(float order) {
    const uint32_t magnitude = std::bit_cast<uint32_t>(order) & ~single_sign;
    if (magnitude <= 0x3F000000u) return 0;
    if (magnitude < 0x3FC00000u) return 1;
    if (magnitude <= 0x40200000u) return 2;
    return 3;
}

}  // namespace lagrange

#endif
