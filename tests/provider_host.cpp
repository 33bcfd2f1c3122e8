#include "tests/provider_host.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace test_host {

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

const char *provider_path() { return LAGRANGE_PROVIDER_PATH; }

namespace {
template <typename Operation>
void resolve(Operation &operation, const char *interface_name, const char *row) {
    operation = reinterpret_cast<Operation>(zel32_row_token(provider_handle, interface_name, row));
}
}  // namespace

void *load_provider(Operations &o) {
    void *library = load_library(provider_path());
    if (library == nullptr) return nullptr;
    resolve(o.query_attribute, driver_interface, "PROVIDER_query_attribute");
    resolve(o.startup, driver_interface, "FLT_startup");
    resolve(o.error, driver_interface, "FLT_error");
    resolve(o.shutdown, driver_interface, "FLT_shutdown");
    resolve(o.open_driver, driver_interface, "FLT_open_driver");
    resolve(o.close_driver, driver_interface, "FLT_close_driver");
    resolve(o.premix_process, driver_interface, "FLT_premix_process");
    resolve(o.postmix_process, driver_interface, "FLT_postmix_process");
    resolve(o.set_provider_preference, driver_interface, "FLT_set_provider_preference");
    resolve(o.open_sample, sample_interface, "FLTSMP_open_sample");
    resolve(o.close_sample, sample_interface, "FLTSMP_close_sample");
    resolve(o.sample_process, sample_interface, "FLTSMP_sample_process");
    resolve(o.sample_attribute, sample_interface, "FLTSMP_sample_attribute");
    resolve(o.set_sample_preference, sample_interface, "FLTSMP_set_sample_preference");
    return library;
}

std::vector<Zel32Call> host_calls() {
    std::vector<Zel32Call> calls(zel32_call_count());
    for (uint32_t i = 0; i < calls.size(); ++i) zel32_call(i, &calls[i]);
    return calls;
}

std::vector<Zel32Call> host_calls_to(const std::string &function) {
    std::vector<Zel32Call> matching;
    for (const Zel32Call &call : host_calls()) {
        if (function == call.function) matching.push_back(call);
    }
    return matching;
}

void ProviderTest::SetUp() {
    zel32_reset();
    zel32_set_next_provider_handle(provider_handle);
    library = load_provider(ops);
    ASSERT_NE(library, nullptr) << "cannot load " << provider_path();
    const void *const *all = reinterpret_cast<const void *const *>(&ops);
    for (size_t i = 0; i < sizeof ops / sizeof(void *); ++i) {
        ASSERT_NE(all[i], nullptr) << "operation " << i << " not registered";
    }
}

void ProviderTest::TearDown() {
    if (library == nullptr) return;
    for (void *record : opened) EXPECT_EQ(ops.close_driver(record), FILTER_OK);
    EXPECT_EQ(zel32_live_blocks(), 0u) << "records left allocated";
    EXPECT_TRUE(unload_library(library));
    EXPECT_EQ(zel32_interface_total(), 0) << "interfaces left registered after unload";
    EXPECT_EQ(zel32_bad_frees(), 0u);
}

DriverContext *ProviderTest::open_driver(uint32_t host_driver, int32_t output_rate) {
    zel32_set_output_rate(host_driver, output_rate);
    DriverContext *driver = ops.open_driver(host_driver, 0, 0);
    if (driver != nullptr) opened.push_back(driver);
    return driver;
}

SampleContext *ProviderTest::open_sample(DriverContext *driver, uint32_t sample,
                                         int32_t playback_rate) {
    zel32_set_playback_rate(sample, playback_rate);
    SampleContext *context = ops.open_sample(driver, sample);
    if (context != nullptr) opened.push_back(context);
    return context;
}

uint32_t ProviderTest::set_order(SampleContext *context, float order) {
    return ops.set_sample_preference(context, ATTR_FILTER_ORDER, &order);
}

void ProviderTest::process(SampleContext *context, const void **source, const void *source_end,
                           int32_t **accumulators, const void *accumulator_end,
                           uint32_t mix_flags) {
    // The host's own values in the unconsulted places.
    const int32_t answer =
        ops.sample_process(context, source, 0xDEAD0003u, source_end, accumulators, accumulator_end,
                           7, 8, 9, 10, 11, 12, 13, mix_flags);
    EXPECT_EQ(answer, 0);
}

}  // namespace test_host
