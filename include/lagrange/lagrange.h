/* The Lagrangian Interpolator as a host program sees it: the rows of the two
 * interfaces that the provider registers with the host's broker when it is
 * loaded, the operations those rows carry, and the records and codes that
 * pass through them.
 *
 * A host loads the provider library (liblagrange.so, lagrange.dll), takes
 * each operation's entry point from the row named after it, and calls it
 * through the matching type below. The provider exports nothing by name.
 *
 * The seven host functions that the provider imports from the host library
 * are in <lagrange/host_functions.h>; the kit's version, LAGRANGE_KIT_VERSION,
 * in <lagrange/kit_version.h>, included here.
 *
 * Plain C; every record has natural alignment. Values that carry addresses
 * take the address width, everything else is one 32-bit word. */
#ifndef LAGRANGE_LAGRANGE_H
#define LAGRANGE_LAGRANGE_H

#include <lagrange/kit_version.h>
#include <stdint.h>

/* The host's calling convention, of every operation in the tables and every
 * host function: __stdcall on 32-bit Windows, the platform's C convention
 * elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_CALL __stdcall
#else
#define ZEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interfaces, their row counts, and the names of their value rows. Every
 * operation row is named after its operation ("FLT_startup" carries an
 * FLT_startup_fn); the release operation is registered twice, as
 * "FLT_close_driver" and "FLTSMP_close_sample", and the do-nothing hook twice,
 * as "FLT_premix_process" and "FLT_postmix_process". */
#define LAGRANGE_DRIVER_INTERFACE "ZEL pipeline filter"
#define LAGRANGE_DRIVER_ROWS 11
#define LAGRANGE_SAMPLE_INTERFACE "Pipeline filter sample services"
#define LAGRANGE_SAMPLE_ROWS 7
#define LAGRANGE_NAME_ROW "Name"
#define LAGRANGE_VERSION_ROW "Version"
#define LAGRANGE_FILTER_ORDER_ROW "LaGrange Filter Order"

/* Row kinds of an interface table. */
enum {
    ENTRY_FUNCTION = 0,   /* token is an operation's entry point */
    ENTRY_ATTRIBUTE = 1,  /* token names a value the table's attribute operation answers */
    ENTRY_PREFERENCE = 2, /* token names a value the table's preference operation sets */
};

/* Value subtypes of a row. */
enum {
    VALUE_NONE = 0,    /* every operation row */
    VALUE_INTEGER = 3, /* a 32-bit integer */
    VALUE_REAL = 4,    /* a single-precision real: answered as its 32-bit pattern, set by address */
    VALUE_TEXT = 7,    /* the address of a NUL-terminated text */
};

/* One row of an interface table. A table is a plain array of rows whose count
 * travels beside it. `token` holds an entry point, or a sign-extended token.
 * 16 bytes on a 32-bit target, 32 on a 64-bit one. */
typedef struct InterfaceEntry {
    int32_t kind;
    const char *name;
    uintptr_t token;
    int32_t subtype;
} InterfaceEntry;

/* Result codes of start-up, shut-down and the release. */
enum {
    FILTER_OK = 0,
    FILTER_ALREADY_STARTED = 2,
    FILTER_NOT_INITIALIZED = 8,
};

/* Attribute and preference tokens. */
enum {
    ATTR_FILTER_ORDER = 0, /* sample level: "LaGrange Filter Order", VALUE_REAL */
    ATTR_NAME = -100,      /* provider level: "Name", VALUE_TEXT */
    ATTR_VERSION = -101,   /* provider level: "Version", VALUE_INTEGER */
};

/* Mixing-operation flags of a pass; no other bit is consulted. */
enum {
    MIXOP_STEREO_OUT = 0x1, /* two accumulator words per output frame */
    MIXOP_STEREO_SRC = 0x8, /* source frames are two interleaved samples */
};

/* One record per driver that the host opens on this provider. 12 bytes. */
typedef struct DriverContext {
    uint32_t host_driver;
    uint32_t host_value_b;
    uint32_t host_value_c;
} DriverContext;

/* One record per playing sample: what survives from one pass to the next.
 * Histories hold source values as reals, [0] the most recent. 44 bytes on a
 * 32-bit target, 56 on a 64-bit one. */
typedef struct SampleContext {
    uint32_t sample;
    DriverContext *driver;
    float output_rate;
    float left_history[3];
    float right_history[3];
    float step;
    float order;
} SampleContext;

/* Driver level, LAGRANGE_DRIVER_INTERFACE. */
typedef uintptr_t(ZEL_CALL *PROVIDER_query_attribute_fn)(int32_t token);
typedef int32_t(ZEL_CALL *FLT_startup_fn)(void);
typedef const char *(ZEL_CALL *FLT_error_fn)(void);
typedef int32_t(ZEL_CALL *FLT_shutdown_fn)(void);
typedef DriverContext *(ZEL_CALL *FLT_open_driver_fn)(uint32_t host_driver, uint32_t host_value_b,
                                                      uint32_t host_value_c);
typedef int32_t(ZEL_CALL *FLT_close_driver_fn)(void *record);
typedef void(ZEL_CALL *FLT_premix_process_fn)(uint32_t value);
typedef FLT_premix_process_fn FLT_postmix_process_fn;
typedef int32_t(ZEL_CALL *FLT_set_provider_preference_fn)(int32_t token, uint32_t value);

/* Sample level, LAGRANGE_SAMPLE_INTERFACE. */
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
