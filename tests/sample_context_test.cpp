// Sample contexts: the open with its rate query, the order attribute and the
// order preference with its clamp.
#include <bit>
#include <cmath>
#include <limits>

#include "provider_host.h"
#include "test_names.h"

namespace test_host {
namespace {

// Opens sample contexts on a driver through the provider's operations and checks the fields, the
// answers and the recorded host calls. The fixture opens one driver per test; a sample's open then
// asks the host for that driver's output rate and stores it, so a test that changes the rate must
// do so before opening the sample. The order is read as an attribute and set as a preference, and
// both answer a float's bit pattern in an integer.
static_assert(sizeof(void *) == 8 ? sizeof(SampleContext) == 56 : sizeof(SampleContext) == 44);
// Twelve is not a multiple of eight, so a naturally aligned pointer added to this struct would
// break the assertion in a 64-bit build.
static_assert(sizeof(DriverContext) == 12);

constexpr uint32_t three = 0x40400000u;  // 3.0f
// Read as a float this pattern is a NaN, which the clamp turns into 0.0, so it cannot be mistaken
// for a stored order.
constexpr uint32_t unserved = 0xFFFFFFFFu;

class SampleContextTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        driver = open_driver(0xD1, 44100);
        // A fatal failure here makes the framework skip the test body, so no test runs with a null
        // driver.
        ASSERT_NE(driver, nullptr);
    }
    uint32_t order_bits(SampleContext *context) {
        return ops.sample_attribute(context, ATTR_FILTER_ORDER);
    }
    DriverContext *driver = nullptr;
};

TEST_F(SampleContextTest, OpenSetsEveryFieldAndAsksTheRateOnce) {
    // Drops the calls recorded while the fixture opened its driver, so the counts below belong to
    // the sample's open alone.
    zel32_clear_calls();
    SampleContext *context = open_sample(driver, 0xCAFE, 44100);
    ASSERT_NE(context, nullptr);
    const std::vector<Zel32Call> allocations = host_calls_to("HOV_mem_alloc_lock");
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].size, sizeof(SampleContext));
    const std::vector<Zel32Call> queries = host_calls_to("HOV_digital_configuration");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].handle, 0xD1u);
    EXPECT_NE(queries[0].address, 0u);
    EXPECT_TRUE(host_calls_to("HOV_sample_playback_rate").empty());

    // The host's block arrives filled with 0xA5: every field is the open's.
    EXPECT_EQ(context->sample, 0xCAFEu);
    EXPECT_EQ(context->driver, driver);
    EXPECT_EQ(context->output_rate, 44100.0f);
    for (int i = 0; i < 3; ++i) {
        // Comparing bits also rejects -0.0, which a float comparison would accept as equal to 0.
        EXPECT_EQ(std::bit_cast<uint32_t>(context->left_history[i]), 0u);
        EXPECT_EQ(std::bit_cast<uint32_t>(context->right_history[i]), 0u);
    }
    // The step stays 0 until a pass sets it, which is why the open need not ask for the playback
    // rate.
    EXPECT_EQ(std::bit_cast<uint32_t>(context->step), 0u);
    EXPECT_EQ(order_bits(context), three);
}

struct RateCase {
    int32_t written;
    float stored;
};

class OutputRate : public SampleContextTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(OutputRate, IsTheWrittenRateRoundedToSingle) {
    // The driver is already open, but the rate is asked for at the sample's open, so this value is
    // the one stored.
    zel32_set_output_rate(0xD1, GetParam().written);
    SampleContext *context = open_sample(driver, 1, 0);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->output_rate, GetParam().stored);
}

// From 2^24 to 2^25 singles lie 2 apart: 16777219 is midway between 16777218 and 16777220 and goes
// to the latter, whose significand is even. 2147483647 rounds up to 2^31.
INSTANTIATE_TEST_SUITE_P(
    Rates, OutputRate,
    ::testing::Values(RateCase{48000, 48000.0f}, RateCase{0, 0.0f}, RateCase{-48000, -48000.0f},
                      RateCase{16777216, 16777216.0f},
                      // 2^24 + 1 lies halfway between two singles: ties to even.
                      RateCase{16777217, 16777216.0f}, RateCase{16777219, 16777220.0f},
                      RateCase{2147483647, 2147483648.0f}),
    [](const ::testing::TestParamInfo<RateCase> &info) {
        // The framework takes only letters, digits and underscores in these names, so a rate with
        // a minus sign cannot be used as it is.
        return "written_" + test_names::number_name(info.param.written);
    });

TEST_F(SampleContextTest, AHostThatWritesNoRateLeavesZero) {
    zel32_clear_output_rate(0xD1);
    SampleContext *context = open_sample(driver, 1, 0);
    ASSERT_NE(context, nullptr);
    // The block starts out filled with 0xA5, so a zero here has to come from the open itself.
    EXPECT_EQ(std::bit_cast<uint32_t>(context->output_rate), 0u);
}

TEST_F(SampleContextTest, FailedOpenAsksNoRateAndLeavesOutOfMemory) {
    zel32_clear_calls();
    zel32_fail_allocations(1);
    EXPECT_EQ(ops.open_sample(driver, 1), nullptr);
    EXPECT_TRUE(host_calls_to("HOV_digital_configuration").empty());
    ASSERT_NE(ops.error(), nullptr);
    EXPECT_STREQ(ops.error(), "Out of memory");
    // Only one allocation was set to fail, so this open succeeds, and the earlier error text must
    // outlast that success.
    ASSERT_NE(open_sample(driver, 2, 0), nullptr);
    EXPECT_STREQ(ops.error(), "Out of memory");
}

TEST_F(SampleContextTest, OpensWhetherOrNotStarted) {
    EXPECT_NE(open_sample(driver, 1, 0), nullptr);
    ops.startup();
    EXPECT_NE(open_sample(driver, 2, 0), nullptr);
    ops.shutdown();
}

TEST_F(SampleContextTest, ContextsOnOneDriverAreIndependent) {
    SampleContext *first = open_sample(driver, 1, 0);
    SampleContext *second = open_sample(driver, 2, 0);
    ASSERT_NE(first, second);
    EXPECT_EQ(set_order(second, 1.0f), three);
    // An order kept per driver or globally would show 1.0 here.
    EXPECT_EQ(order_bits(first), three);
    EXPECT_EQ(order_bits(second), 0x3F800000u);
}

TEST_F(SampleContextTest, AttributeServesOnlyTheOrderToken) {
    SampleContext *context = open_sample(driver, 1, 0);
    // The order's token is 0, so 1 and -1 are its neighbours on either side.
    for (int32_t token : {int32_t{1}, int32_t{-1}, int32_t{ATTR_NAME}, int32_t{ATTR_VERSION}}) {
        EXPECT_EQ(ops.sample_attribute(context, token), unserved) << "token " << token;
    }
}

// Both values are bit patterns because a float comparison cannot tell -0.0 from 0.0 and never
// finds a NaN equal to itself.
struct ClampCase {
    uint32_t requested;
    uint32_t stored;
};

class OrderClamp : public SampleContextTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(OrderClamp, StoresTheClampedValueAndAnswersThePrevious) {
    SampleContext *context = open_sample(driver, 1, 0);
    const float requested = std::bit_cast<float>(GetParam().requested);
    EXPECT_EQ(ops.set_sample_preference(context, ATTR_FILTER_ORDER, &requested), three);
    EXPECT_EQ(order_bits(context), GetParam().stored);
    EXPECT_EQ(std::bit_cast<uint32_t>(context->order), GetParam().stored);
}

// The NaN rows matter when the clamp is rewritten: every ordered comparison with a NaN is false,
// so a plain test for below 0 and above 3 would let one through.
INSTANTIATE_TEST_SUITE_P(Values, OrderClamp,
                         ::testing::Values(ClampCase{0x40200000u, 0x40200000u},  // 2.5 kept
                                           ClampCase{0x3FC00000u, 0x3FC00000u},  // 1.5 kept
                                           ClampCase{0x40400000u, 0x40400000u},  // 3.0 kept
                                           ClampCase{0x40400001u, three},  // next single above 3.0
                                           ClampCase{0x41100000u, three},  // 9.0
                                           ClampCase{0x7F800000u, three},  // +infinity
                                           ClampCase{0x00000000u, 0x00000000u},  // 0.0 kept
                                           ClampCase{0x80000000u, 0x80000000u},  // -0.0 kept
                                           ClampCase{0x00000001u,
                                                     0x00000001u},  // smallest positive kept
                                           ClampCase{0xBF800000u, 0x00000000u},    // -1.0
                                           ClampCase{0xFF800000u, 0x00000000u},    // -infinity
                                           ClampCase{0x7FC00000u, 0x00000000u},    // quiet NaN
                                           ClampCase{0x7F800001u, 0x00000000u},    // signalling NaN
                                           ClampCase{0xFFFFFFFFu, 0x00000000u}),  // negative NaN
                         [](const ::testing::TestParamInfo<ClampCase> &info) {
                             return "bits_" + test_names::bits_name(info.param.requested);
                         });

TEST_F(SampleContextTest, EachSettingAnswersTheOrderBeforeIt) {
    SampleContext *context = open_sample(driver, 1, 0);
    EXPECT_EQ(set_order(context, 9.0f), three);
    EXPECT_EQ(set_order(context, 1.0f), three);  // the clamped 3.0, not 9.0's pattern
    // The answer is the 1.0 set just before; 0.5 shows only in the attribute read that follows.
    EXPECT_EQ(set_order(context, 0.5f), 0x3F800000u);
    EXPECT_EQ(order_bits(context), 0x3F000000u);
}

TEST_F(SampleContextTest, OtherTokensAndANullAddressReadNoValue) {
    SampleContext *context = open_sample(driver, 1, 0);
    ASSERT_EQ(set_order(context, 2.0f), three);
    // Token 1 is not served: the (null) address is not read.
    EXPECT_EQ(ops.set_sample_preference(context, 1, nullptr), unserved);
    EXPECT_EQ(ops.set_sample_preference(context, ATTR_NAME, nullptr), unserved);
    // Token 0 with no value: the order stays and is answered as it stands.
    EXPECT_EQ(ops.set_sample_preference(context, ATTR_FILTER_ORDER, nullptr), 0x40000000u);
    // The answer is still 2.0, so none of the three calls above changed the order.
    EXPECT_EQ(set_order(context, 3.0f), 0x40000000u);
}

TEST_F(SampleContextTest, StaysUsableAfterItsDriverCloses) {
    DriverContext *own = ops.open_driver(0xD2, 0, 0);
    // This driver is opened directly with the operation, so its rate is given here, before the
    // sample's open asks for it.
    zel32_set_output_rate(0xD2, 48000);
    SampleContext *context = open_sample(own, 0x77, 48000);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ops.close_driver(own), FILTER_OK);
    // Order 0 adds each frame without lag; at the default 3.0 the first output frame of a fresh
    // context would add 0.
    EXPECT_EQ(set_order(context, 0.0f), three);
    const int16_t samples[] = {5, 6};
    const void *source = samples;
    int32_t words[2] = {0, 0};
    int32_t *accumulators = words;
    // Equal rates give step 1, and two words hold one stereo frame, so only the first sample is
    // mixed: 5 × 2048 = 10240 in both words.
    process(context, &source, samples + 2, &accumulators, words + 2, MIXOP_STEREO_OUT);
    EXPECT_EQ(words[0], 5 * 2048);
    EXPECT_EQ(words[1], 5 * 2048);
}

TEST_F(SampleContextTest, CloseAnswersOkAndFreesTheBlock) {
    SampleContext *context = ops.open_sample(driver, 1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ops.close_sample(context), FILTER_OK);
    // The pointer serves only as an address to look up; the block must not be read after the
    // close.
    EXPECT_FALSE(zel32_block_is_live(context));
}

}  // namespace
}  // namespace test_host
