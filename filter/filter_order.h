// The "LaGrange Filter Order" of a sample: the value a setting stores, how a
// pass reads it, and the order in force that a stored value gives.
#ifndef LAGRANGE_FILTER_FILTER_ORDER_H
#define LAGRANGE_FILTER_FILTER_ORDER_H

#include <atomic>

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

// The value an order setting stores: clamped to [0, 3], NaN to 0, every value
// inside the range (fractions, tiny values, negative zero) kept bit for bit.
LAGRANGE_ALWAYS_INLINE float clamp_order(float requested) {
    if (requested > 3.0f) return 3.0f;
    if (!(requested >= 0.0f)) return 0.0f;
    return requested;
}

// The order in force for one output frame: the stored order rounded to the
// nearest integer, ties to even, for a stored value in [0, 3] or -0. The
// comparisons with the midpoints are exact in single precision: 0.5 goes to
// 0, 1.5 and 2.5 to 2.
LAGRANGE_ALWAYS_INLINE int order_in_force(float order) {
    if (order <= 0.5f) return 0;
    if (order < 1.5f) return 1;
    if (order <= 2.5f) return 2;
    return 3;
}

}  // namespace lagrange

#endif
