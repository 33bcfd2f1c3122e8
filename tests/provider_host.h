// Drives the provider as a host does: loads the built library through the
// stand-in host, takes every operation from the rows registered under its
// name, and calls it through the operation types.
#ifndef LAGRANGE_TESTS_PROVIDER_HOST_H
#define LAGRANGE_TESTS_PROVIDER_HOST_H

#include <gtest/gtest.h>
#include <lagrange/lagrange.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace test_host {

using zel32_host::load_library;
using zel32_host::Operations;
using zel32_host::unload_library;

// The names the provider registers its interfaces under.
inline constexpr char driver_interface[] = "ZEL pipeline filter";
inline constexpr char sample_interface[] = "Pipeline filter sample services";

inline constexpr uint32_t provider_handle = 0x1234ABCDu;

// Where the built provider is, and the test build of it whose passes run
// the baseline body of the fast pass on every CPU.
const char *provider_path();
const char *baseline_provider_path();

// The calls the provider made since the log was last cleared.
std::vector<Zel32Call> host_calls();
std::vector<Zel32Call> host_calls_to(const std::string &function);

// A test with a freshly loaded provider, unloaded again at its end.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A driver context whose host driver writes `output_rate`.
    DriverContext *open_driver(uint32_t host_driver, int32_t output_rate);
    // A sample context playing at `playback_rate` on `driver`.
    SampleContext *open_sample(DriverContext *driver, uint32_t sample, int32_t playback_rate);
    uint32_t set_order(SampleContext *context, float order);
    // One mixing pass with the fourteen arguments a host passes.
    void process(SampleContext *context, const void **source, const void *source_end,
                 int32_t **accumulators, const void *accumulator_end, uint32_t mix_flags);

    // The library SetUp loads.
    const char *library_path = provider_path();
    Operations ops{};
    void *library = nullptr;
    // Records opened through the helpers above, released at the test's end.
    std::vector<void *> opened;
};

}  // namespace test_host

#endif
