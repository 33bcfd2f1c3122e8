// The operations that the provider's two interface tables point to, as types,
// and the records and codes that pass through them. A host takes an entry
// point from a registered row and calls it through the matching type here.
#ifndef LAGRANGE_PROVIDER_OPERATIONS_H
#define LAGRANGE_PROVIDER_OPERATIONS_H

#include <stdint.h>

#include "host/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of start-up, shut-down and the release.
enum {
    FILTER_OK = 0,
    FILTER_ALREADY_STARTED = 2,
    FILTER_NOT_INITIALIZED = 8,
};

// Attribute tokens.
enum {
    ATTR_FILTER_ORDER = 0,  // sample level: "LaGrange Filter Order"
    ATTR_NAME = -100,       // provider level: "Name"
    ATTR_VERSION = -101,    // provider level: "Version"
};

// Mixing-operation flags of a pass; no other bit is consulted.
enum {
    MIXOP_STEREO_OUT = 0x1,  // two accumulator words per output frame
    MIXOP_STEREO_SRC = 0x8,  // source frames are two interleaved samples
};

// One record per driver that the host opens on this provider.
typedef struct DriverContext {
    uint32_t host_driver;
    uint32_t host_value_b;
    uint32_t host_value_c;
} DriverContext;

// One record per playing sample: what survives from one pass to the next.
// Histories hold source values as reals, [0] the most recent.
typedef struct SampleContext {
    uint32_t sample;
    DriverContext *driver;
    float output_rate;
    float left_history[3];
    float right_history[3];
    float step;
    float order;
} SampleContext;

// Driver level, "ZEL pipeline filter".
typedef uintptr_t(ZEL_CALL *PROVIDER_query_attribute_fn)(int32_t token);
typedef int32_t(ZEL_CALL *FLT_startup_fn)(void);
typedef const char *(ZEL_CALL *FLT_error_fn)(void);
typedef int32_t(ZEL_CALL *FLT_shutdown_fn)(void);
typedef DriverContext *(ZEL_CALL *FLT_open_driver_fn)(uint32_t host_driver, uint32_t host_value_b,
                                                      uint32_t host_value_c);
typedef int32_t(ZEL_CALL *FLT_close_driver_fn)(void *record);
typedef void(ZEL_CALL *FLT_premix_process_fn)(uint32_t value);
typedef int32_t(ZEL_CALL *FLT_set_provider_preference_fn)(int32_t token, uint32_t value);

// Sample level, "Pipeline filter sample services".
typedef SampleContext *(ZEL_CALL *FLTSMP_open_sample_fn)(DriverContext *driver, uint32_t sample);
typedef FLT_close_driver_fn FLTSMP_close_sample_fn;
typedef int32_t(ZEL_CALL *FLTSMP_sample_process_fn)(
    SampleContext *sample_context, const void **source_cursor, uint32_t host_value_3,
    const void *source_end, int32_t **accumulator_cursor, const void *accumulator_end,
    uint32_t host_value_7, uint32_t host_value_8, uint32_t host_value_9, uint32_t host_value_10,
    uint32_t host_value_11, uint32_t host_value_12, uint32_t host_value_13, uint32_t mix_flags);
typedef uint32_t(ZEL_CALL *FLTSMP_sample_attribute_fn)(SampleContext *sample_context,
                                                       int32_t token);
typedef uint32_t(ZEL_CALL *FLTSMP_set_sample_preference_fn)(SampleContext *sample_context,
                                                            int32_t token, const float *value);

#ifdef __cplusplus
}
#endif

#endif
