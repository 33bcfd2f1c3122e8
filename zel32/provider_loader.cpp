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
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

bool unload_library(void *library) {
#if defined(_WIN32)
    return FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
#else
    return dlclose(library) == 0;
#endif
}

namespace {
template <typename Operation>
void resolve(Operation &operation, uint32_t handle, const char *interface_name, const char *row) {
    operation = reinterpret_cast<Operation>(zel32_row_token(handle, interface_name, row));
}
}  // namespace

void *load_provider(const char *path, uint32_t handle, Operations &o) {
    zel32_set_next_provider_handle(handle);
    void *library = load_library(path);
    if (library == nullptr) return nullptr;
    resolve(o.query_attribute, handle, driver_interface, "PROVIDER_query_attribute");
    resolve(o.startup, handle, driver_interface, "FLT_startup");
    resolve(o.error, handle, driver_interface, "FLT_error");
    resolve(o.shutdown, handle, driver_interface, "FLT_shutdown");
    resolve(o.open_driver, handle, driver_interface, "FLT_open_driver");
    resolve(o.close_driver, handle, driver_interface, "FLT_close_driver");
    resolve(o.premix_process, handle, driver_interface, "FLT_premix_process");
    resolve(o.postmix_process, handle, driver_interface, "FLT_postmix_process");
    resolve(o.set_provider_preference, handle, driver_interface, "FLT_set_provider_preference");
    resolve(o.open_sample, handle, sample_interface, "FLTSMP_open_sample");
    resolve(o.close_sample, handle, sample_interface, "FLTSMP_close_sample");
    resolve(o.sample_process, handle, sample_interface, "FLTSMP_sample_process");
    resolve(o.sample_attribute, handle, sample_interface, "FLTSMP_sample_attribute");
    resolve(o.set_sample_preference, handle, sample_interface, "FLTSMP_set_sample_preference");
    return library;
}

bool all_resolved(const Operations &o) {
    return o.query_attribute && o.startup && o.error && o.shutdown && o.open_driver &&
           o.close_driver && o.premix_process && o.postmix_process && o.set_provider_preference &&
           o.open_sample && o.close_sample && o.sample_process && o.sample_attribute &&
           o.set_sample_preference;
}

}  // namespace zel32_host
