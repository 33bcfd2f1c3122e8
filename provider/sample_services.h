// The sample-level services: a sample's context from its open to its
// release, its filter order, and the resample-and-mix pass.
#ifndef LAGRANGE_PROVIDER_SAMPLE_SERVICES_H
#define LAGRANGE_PROVIDER_SAMPLE_SERVICES_H

#include <lagrange/lagrange.h>

namespace lagrange {

// Picks the body of the fast pass that this CPU runs; called once, at
// attach, before the tables are registered. Until then passes run the
// baseline body.
void choose_pass_body();

}  // namespace lagrange

extern "C" {
SampleContext *ZEL_CALL FLTSMP_open_sample(DriverContext *driver, uint32_t sample);
// FLTSMP_close_sample is the shared release, FLT_close_driver.
int32_t ZEL_CALL FLTSMP_sample_process(SampleContext *sample_context, const void **source_cursor,
                                       uint32_t host_value_3, const void *source_end,
                                       int32_t **accumulator_cursor, const void *accumulator_end,
                                       uint32_t host_value_7, uint32_t host_value_8,
                                       uint32_t host_value_9, uint32_t host_value_10,
                                       uint32_t host_value_11, uint32_t host_value_12,
                                       uint32_t host_value_13, uint32_t mix_flags);
uint32_t ZEL_CALL FLTSMP_sample_attribute(SampleContext *sample_context, int32_t token);
uint32_t ZEL_CALL FLTSMP_set_sample_preference(SampleContext *sample_context, int32_t token,
                                               const float *value);
}

#endif
