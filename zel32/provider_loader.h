// What a host program does to use the provider: load the library (which
// registers its tables with the broker), and take every operation from the
// row registered under its name. Shared by the tests, fuzzers and tools.
#ifndef LAGRANGE_ZEL32_PROVIDER_LOADER_H
#define LAGRANGE_ZEL32_PROVIDER_LOADER_H

#include <lagrange/lagrange.h>

#include <cstdint>

namespace zel32_host {

struct Operations {
    PROVIDER_query_attribute_fn query_attribute;
    FLT_startup_fn startup;
    FLT_error_fn error;
    FLT_shutdown_fn shutdown;
    FLT_open_driver_fn open_driver;
    FLT_close_driver_fn close_driver;
    FLT_premix_process_fn premix_process;
    FLT_postmix_process_fn postmix_process;
    FLT_set_provider_preference_fn set_provider_preference;
    FLTSMP_open_sample_fn open_sample;
    FLTSMP_close_sample_fn close_sample;
    FLTSMP_sample_process_fn sample_process;
    FLTSMP_sample_attribute_fn sample_attribute;
    FLTSMP_set_sample_preference_fn set_sample_preference;
};

// The platform's loader: dlopen / LoadLibrary and their counterparts.
void *load_library(const char *path);
bool unload_library(void *library);
// Whether the library at `path` is in the process, without loading it.
bool library_is_loaded(const char *path);

// Loads the provider at `path`, with the broker handing it `handle`, and
// resolves the operations from the rows registered under that handle. Null
// when the library does not load; a missing row leaves its member null.
void *load_provider(const char *path, uint32_t handle, Operations &operations);

// Whether every operation was found.
bool all_resolved(const Operations &operations);

}  // namespace zel32_host

#endif
