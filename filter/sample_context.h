// The per-sample filter record and its four operations: open, release (the
// shared release of the driver services), order attribute and order preference.
#ifndef LAGRANGE_FILTER_SAMPLE_CONTEXT_H
#define LAGRANGE_FILTER_SAMPLE_CONTEXT_H

#include <atomic>

#include "provider/operations.h"

namespace lagrange {

// The order may be set from another thread while a pass reads it, so both
// sides access it as one relaxed 32-bit atomic.
inline float load_order(SampleContext &context) {
    return std::atomic_ref<float>(context.order).load(std::memory_order_relaxed);
}
inline void store_order(SampleContext &context, float order) {
    std::atomic_ref<float>(context.order).store(order, std::memory_order_relaxed);
}

// The value an order setting stores: clamped to [0, 3], NaN to 0, every value
// inside the range (fractions, tiny values, negative zero) kept bit for bit.
inline float clamp_order(float requested) {
    if (requested > 3.0f) return 3.0f;
    if (!(requested >= 0.0f)) return 0.0f;
    return requested;
}

}  // namespace lagrange

extern "C" {
SampleContext *ZEL_CALL FLTSMP_open_sample(DriverContext *driver, uint32_t sample);
uint32_t ZEL_CALL FLTSMP_sample_attribute(SampleContext *sample_context, int32_t token);
uint32_t ZEL_CALL FLTSMP_set_sample_preference(SampleContext *sample_context, int32_t token,
                                               const float *value);
}

#endif
