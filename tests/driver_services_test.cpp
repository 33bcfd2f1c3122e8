// Driver-level services: start-up count and codes, the error text and its
// address, the provider's attributes, driver contexts and the empty hooks.
#include <cstring>

#include "provider_host.h"

namespace test_host {
namespace {

using DriverServicesTest = ProviderTest;

// A sequence of start-ups ('S') and shut-downs ('D') from load, with the code
// each answers and the text FLT_error answers afterwards (null: "").
struct CountCase {
    const char *calls;
    std::vector<int32_t> codes;
    const char *error_after;
};

class StartupSequence : public ProviderTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(StartupSequence, AnswersCodesAndLeavesText) {
    const CountCase &c = GetParam();
    std::vector<int32_t> answered;
    for (const char *call = c.calls; *call != '\0'; ++call) {
        answered.push_back(*call == 'S' ? ops.startup() : ops.shutdown());
    }
    EXPECT_EQ(answered, c.codes);
    const char *text = ops.error();
    if (*c.error_after == '\0') {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.error_after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StartupSequence,
    ::testing::Values(CountCase{"", {}, ""}, CountCase{"D", {8}, "Not initialized"},
                      CountCase{"DS", {8, 0}, ""}, CountCase{"SS", {0, 2}, "Already started"},
                      CountCase{"SSDDD", {0, 2, 0, 0, 8}, "Not initialized"},
                      CountCase{"SSSDDDD", {0, 2, 2, 0, 0, 0, 8}, "Not initialized"},
                      // A successful shut-down leaves the text, even the one back to zero.
                      CountCase{"SSDD", {0, 2, 0, 0}, "Already started"},
                      CountCase{"SD", {0, 0}, ""},
                      // Only a start-up from the not-started state empties the text.
                      CountCase{"SSDDS", {0, 2, 0, 0, 0}, ""},
                      CountCase{"DSS", {8, 0, 2}, "Already started"}),
    // The calls in order: S a start-up, D a shut-down.
    [](const ::testing::TestParamInfo<CountCase> &info) {
        return *info.param.calls == '\0' ? std::string("no_calls") : std::string(info.param.calls);
    });

TEST_F(DriverServicesTest, ErrorAnswersTheProviderBufferItself) {
    EXPECT_EQ(ops.shutdown(), FILTER_NOT_INITIALIZED);
    const char *first = ops.error();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ops.error(), first);  // reading does not clear or copy
    EXPECT_STREQ(first, "Not initialized");

    ops.startup();
    ops.startup();  // "Already started" at the same address
    EXPECT_EQ(ops.error(), first);
    EXPECT_STREQ(first, "Already started");

    // A shorter message replaces a longer one whole.
    zel32_fail_allocations(1);
    EXPECT_EQ(ops.open_driver(1, 2, 3), nullptr);
    EXPECT_EQ(ops.error(), first);
    EXPECT_STREQ(first, "Out of memory");

    // A start-up from the not-started state empties the same buffer.
    ops.shutdown();
    ops.shutdown();
    EXPECT_EQ(ops.startup(), FILTER_OK);
    EXPECT_EQ(ops.error(), nullptr);
    EXPECT_STREQ(first, "");
    ops.shutdown();
}

TEST_F(DriverServicesTest, QueryAttributeAnswersVersionNameOrZero) {
    EXPECT_EQ(ops.query_attribute(ATTR_VERSION), 0x100u);
    const uintptr_t name = ops.query_attribute(ATTR_NAME);
    ASSERT_NE(name, 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(name), "Lagrangian Interpolator");
    EXPECT_EQ(ops.query_attribute(ATTR_NAME), name);
    for (int32_t token : {0, -99, -102, 1, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(ops.query_attribute(token), 0u) << "token " << token;
    }
}

TEST_F(DriverServicesTest, ProviderPreferenceRefusesEveryTokenAndChangesNothing) {
    ops.shutdown();  // leaves "Not initialized" with the count at 0
    zel32_clear_calls();
    for (int32_t token : {-100, -101, 0, 1, -1}) {
        EXPECT_EQ(ops.set_provider_preference(token, 0x40400000u), -1) << "token " << token;
    }
    EXPECT_EQ(ops.query_attribute(ATTR_VERSION), 0x100u);
    EXPECT_STREQ(ops.error(), "Not initialized");
    EXPECT_EQ(ops.startup(), FILTER_OK);  // the count was still 0
    ops.shutdown();
    EXPECT_TRUE(host_calls_to("HOV_mem_alloc_lock").empty());
}

TEST_F(DriverServicesTest, OpenDriverStoresTheThreeValuesInAFreshBlock) {
    zel32_clear_calls();
    DriverContext *a = ops.open_driver(0xFFFFFFFFu, 0, 0x80000001u);
    DriverContext *b = ops.open_driver(0xFFFFFFFFu, 0, 0x80000001u);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->host_driver, 0xFFFFFFFFu);
    EXPECT_EQ(a->host_value_b, 0u);
    EXPECT_EQ(a->host_value_c, 0x80000001u);
    const std::vector<Zel32Call> allocations = host_calls_to("HOV_mem_alloc_lock");
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0].size, sizeof(DriverContext));
    EXPECT_EQ(ops.error(), nullptr);  // success writes no text
    for (DriverContext *record : {a, b}) {
        EXPECT_EQ(ops.close_driver(record), FILTER_OK);
        EXPECT_FALSE(zel32_block_is_live(record));
    }
}

TEST_F(DriverServicesTest, FailedOpenLeavesOutOfMemoryUntilAStartUpFromNotStarted) {
    zel32_fail_allocations(1);
    EXPECT_EQ(ops.open_driver(1, 2, 3), nullptr);
    EXPECT_EQ(zel32_live_blocks(), 0u);
    DriverContext *driver = open_driver(1, 48000);
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(ops.error(), "Out of memory");  // a success does not clear it
    EXPECT_EQ(ops.startup(), FILTER_OK);
    EXPECT_EQ(ops.error(), nullptr);
    EXPECT_EQ(ops.startup(), FILTER_ALREADY_STARTED);
    EXPECT_STREQ(ops.error(), "Already started");
}

TEST_F(DriverServicesTest, DriversOpenAndStayUsableWhateverTheStartState) {
    DriverContext *before = open_driver(7, 44100);  // count 0
    ASSERT_NE(before, nullptr);
    ops.startup();
    ops.shutdown();
    DriverContext *after = open_driver(8, 22050);  // after the last shut-down
    ASSERT_NE(after, nullptr);
    SampleContext *on_before = open_sample(before, 0x51, 44100);
    ASSERT_NE(on_before, nullptr);
    EXPECT_EQ(on_before->output_rate, 44100.0f);
}

TEST_F(DriverServicesTest, PremixAndPostmixChangeNothing) {
    ops.shutdown();  // count 0, "Not initialized"
    DriverContext *driver = open_driver(3, 48000);
    zel32_clear_calls();
    for (uint32_t value :
         {0u, 1u, 0xFFFFFFFFu, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(driver))}) {
        ops.premix_process(value);
        ops.postmix_process(value);
    }
    EXPECT_TRUE(host_calls().empty());
    EXPECT_STREQ(ops.error(), "Not initialized");
    EXPECT_EQ(driver->host_driver, 3u);
    EXPECT_EQ(ops.startup(), FILTER_OK);
    ops.shutdown();
}

}  // namespace
}  // namespace test_host
