/*
 * Runs a test against a provider library loaded for that test. SetUp resets the host before
 * loading, so the call log covers the load itself, and the open helpers give the host a rate, then
 * open a record and note it in `opened`. TearDown closes those records while the library is still
 * loaded, then unloads it and checks what is left.
 */
#include "provider_host.h"

#include <cstring>

namespace test_host {

const char *provider_path() { return LAGRANGE_PROVIDER_PATH; }
const char *baseline_provider_path() { return LAGRANGE_BASELINE_PROVIDER_PATH; }

std::vector<Zel32Call> host_calls() {
    std::vector<Zel32Call> calls(zel32_call_count());
    for (uint32_t i = 0; i < calls.size(); ++i) zel32_call(i, &calls[i]);
    return calls;
}

std::vector<Zel32Call> host_calls_to(const std::string &function) {
    std::vector<Zel32Call> matching;
    for (const Zel32Call &call : host_calls()) {
        // The std::string on the left makes this a comparison of text, not of addresses.
        if (function == call.function) matching.push_back(call);
    }
    return matching;
}

void ProviderTest::SetUp() {
    zel32_reset();
    library = zel32_host::load_provider(library_path, provider_handle, ops);
    ASSERT_NE(library, nullptr) << "cannot load " << library_path;
    ASSERT_TRUE(zel32_host::all_resolved(ops)) << "an operation is not registered";
}

void ProviderTest::TearDown() {
    // Null after a failed load, or when the test unloaded the library itself; the checks below are
    // then skipped too.
    if (library == nullptr) return;
    // Drivers and samples both close through this operation, in the order they were opened. A
    // record closed by the test must leave `opened`, or it is closed twice.
    for (void *record : opened) EXPECT_EQ(ops.close_driver(record), FILTER_OK);
    EXPECT_EQ(zel32_live_blocks(), 0u) << "records left allocated";
    EXPECT_TRUE(unload_library(library));
    EXPECT_EQ(zel32_interface_total(), 0) << "interfaces left registered after unload";
    EXPECT_EQ(zel32_bad_frees(), 0u);
}

DriverContext *ProviderTest::open_driver(uint32_t host_driver, int32_t output_rate) {
    zel32_set_output_rate(host_driver, output_rate);
    DriverContext *driver = ops.open_driver(host_driver, 0, 0);
    // A null answer goes back to the caller but is not kept for TearDown to close.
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
