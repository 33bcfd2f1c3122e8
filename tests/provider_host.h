// Drives the provider as a host does: loads the built library through the
// stand-in host, takes every operation from the rows registered under its
// name, and calls it through the operation types.
#ifndef LAGRANGE_TESTS_PROVIDER_HOST_H
#define LAGRANGE_TESTS_PROVIDER_HOST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "provider/operations.h"
#include "zel32/zel32_control.h"

namespace test_host {

inline constexpr char driver_interface[] = "ZEL pipeline filter";
inline constexpr char sample_interface[] = "Pipeline filter sample services";
inline constexpr uint32_t provider_handle = 0x1234ABCDu;

// The platform seam: loading and unloading a library by path.
void *load_library(const char *path);
bool unload_library(void *library);
const char *provider_path();

struct Operations {
    PROVIDER_query_attribute_fn query_attribute;
    FLT_startup_fn startup;
    FLT_error_fn error;
    FLT_shutdown_fn shutdown;
    FLT_open_driver_fn open_driver;
    FLT_close_driver_fn close_driver;
    FLT_premix_process_fn premix_process;
    FLT_premix_process_fn postmix_process;
    FLT_set_provider_preference_fn set_provider_preference;
    FLTSMP_open_sample_fn open_sample;
    FLTSMP_close_sample_fn close_sample;
    FLTSMP_sample_process_fn sample_process;
    FLTSMP_sample_attribute_fn sample_attribute;
    FLTSMP_set_sample_preference_fn set_sample_preference;
};

// Loads the provider (running its attach) and resolves the operations from
// the broker's copy of its rows; null members where a row is missing.
void *load_provider(Operations &operations);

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

    Operations ops{};
    void *library = nullptr;
    // Records opened through the helpers above, released at the test's end.
    std::vector<void *> opened;
};

}  // namespace test_host

#endif
