// The resample-and-mix pass: one mixing pass of one playing sample.
#ifndef LAGRANGE_FILTER_SAMPLE_PROCESS_H
#define LAGRANGE_FILTER_SAMPLE_PROCESS_H

#include "provider/operations.h"

namespace lagrange {

// The step of a pass: playback rate over output rate, divided in double and
// stored in single precision. A zero output rate gives the IEEE quotient
// (an infinity, or NaN for 0 / 0) without dividing by zero.
float pass_step(int32_t playback_rate, float output_rate);

// Whether a step lets the pass run: finite with its sign bit clear. Any other
// step (negative, -0, infinite, NaN) would walk the position out of the block
// or the fraction out of [0, 1), so such a pass reads and writes nothing.
bool step_is_usable(float step);

}  // namespace lagrange

extern "C" int32_t ZEL_CALL FLTSMP_sample_process(
    SampleContext *sample_context, const void **source_cursor, uint32_t host_value_3,
    const void *source_end, int32_t **accumulator_cursor, const void *accumulator_end,
    uint32_t host_value_7, uint32_t host_value_8, uint32_t host_value_9, uint32_t host_value_10,
    uint32_t host_value_11, uint32_t host_value_12, uint32_t host_value_13, uint32_t mix_flags);

#endif
