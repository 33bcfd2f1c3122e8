/*
 * Wraps the platform's dynamic loader and uses it to bring in a provider and fill a table of typed
 * function pointers from the broker's rows. The handle is set before the library loads, and the
 * rows are then looked up under that same handle. A row that is not found leaves a null pointer,
 * so a caller checks the whole table before calling through it.
 */
#include "zel32/provider_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "zel32/zel32_control.h"

namespace zel32_host {

void *load_library(const char *path) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(LoadLibraryA(path));
#else
    // RTLD_NOW makes an undefined function fail the load here, not at its first call; RTLD_LOCAL
    // keeps the library's symbols out of lookups by libraries loaded later.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

bool unload_library(void *library) {
#if defined(_WIN32)
    // FreeLibrary reports success as nonzero and dlclose as zero; both become true here.
    return FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
#else
    return dlclose(library) == 0;
#endif
}

bool library_is_loaded(const char *path) {
#if defined(_WIN32)
    // GetModuleHandle takes no reference, so unlike the dlopen branch there is nothing to release.
    return GetModuleHandleA(path) != nullptr;
#else
    void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);  // the reference that the question took
    return true;
#endif
}

// The entry point of the row named after `operation`, as the type a host
// calls it through; null when no such row is registered.
#define RESOLVE(member, interface_name, operation) \
    member = reinterpret_cast<operation##_fn>(zel32_row_token(handle, interface_name, #operation))

void *load_provider(const char *path, uint32_t handle, Operations &o) {
    // Has to precede the load: the broker hands this value to the next caller that asks for a
    // handle, and the lookups below use it as their key.
    zel32_set_next_provider_handle(handle);
    void *library = load_library(path);
    if (library == nullptr) return nullptr;
    RESOLVE(o.query_attribute, LAGRANGE_DRIVER_INTERFACE, PROVIDER_query_attribute);
    RESOLVE(o.startup, LAGRANGE_DRIVER_INTERFACE, FLT_startup);
    RESOLVE(o.error, LAGRANGE_DRIVER_INTERFACE, FLT_error);
    RESOLVE(o.shutdown, LAGRANGE_DRIVER_INTERFACE, FLT_shutdown);
    RESOLVE(o.open_driver, LAGRANGE_DRIVER_INTERFACE, FLT_open_driver);
    RESOLVE(o.close_driver, LAGRANGE_DRIVER_INTERFACE, FLT_close_driver);
    RESOLVE(o.premix_process, LAGRANGE_DRIVER_INTERFACE, FLT_premix_process);
    RESOLVE(o.postmix_process, LAGRANGE_DRIVER_INTERFACE, FLT_postmix_process);
    RESOLVE(o.set_provider_preference, LAGRANGE_DRIVER_INTERFACE, FLT_set_provider_preference);
    RESOLVE(o.open_sample, LAGRANGE_SAMPLE_INTERFACE, FLTSMP_open_sample);
    RESOLVE(o.close_sample, LAGRANGE_SAMPLE_INTERFACE, FLTSMP_close_sample);
    RESOLVE(o.sample_process, LAGRANGE_SAMPLE_INTERFACE, FLTSMP_sample_process);
    RESOLVE(o.sample_attribute, LAGRANGE_SAMPLE_INTERFACE, FLTSMP_sample_attribute);
    RESOLVE(o.set_sample_preference, LAGRANGE_SAMPLE_INTERFACE, FLTSMP_set_sample_preference);
    return library;
}

bool all_resolved(const Operations &o) {
    return o.query_attribute && o.startup && o.error && o.shutdown && o.open_driver &&
           o.close_driver && o.premix_process && o.postmix_process && o.set_provider_preference &&
           o.open_sample && o.close_sample && o.sample_process && o.sample_attribute &&
           o.set_sample_preference;
}

}  // namespace zel32_host
