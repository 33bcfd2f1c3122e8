// The resample-and-mix pass, driven through the registered operation: the
// four layouts, the orders, positions, continuity across calls, wrap-around,
// and the limits of the block, the stretch and the step.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <tuple>

#include "pass_record.h"
#include "provider_host.h"
#include "test_names.h"

namespace test_host {
namespace {

std::vector<int32_t> scaled(std::vector<int32_t> values, int32_t offset = 0) {
    for (int32_t &v : values) v = v * 2048 + offset;
    return values;
}

// Two interleaved channels from two lists of one length.
std::vector<int16_t> interleave(const std::vector<int16_t> &first,
                                const std::vector<int16_t> &second) {
    std::vector<int16_t> frames;
    for (size_t i = 0; i < first.size(); ++i) {
        frames.push_back(first[i]);
        frames.push_back(second[i]);
    }
    return frames;
}

std::vector<int32_t> pairs(const std::vector<int32_t> &first, const std::vector<int32_t> &second) {
    std::vector<int32_t> words;
    for (size_t i = 0; i < first.size(); ++i) {
        words.push_back(first[i]);
        words.push_back(second[i]);
    }
    return words;
}

std::vector<float> history(const float (&h)[3]) { return {h[0], h[1], h[2]}; }

intptr_t moved(const void *after, const void *before) {
    return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(after) -
                                 reinterpret_cast<uintptr_t>(before));
}

struct Outcome {
    intptr_t source_moved;       // bytes the source pointer moved
    intptr_t accumulator_moved;  // bytes the accumulator pointer moved
};

class PassTest : public ProviderTest {
protected:
    // A fresh sample context at the given rates and order.
    SampleContext *context(int32_t playback_rate, int32_t output_rate, float order = 3.0f) {
        const uint32_t id = next_id++;
        DriverContext *driver = open_driver(id, output_rate);
        SampleContext *c = open_sample(driver, id, playback_rate);
        EXPECT_NE(c, nullptr);
        set_order(c, order);
        return c;
    }

    // One pass over `source_bytes` bytes from `source` into the stretch.
    Outcome pass(SampleContext *c, const int16_t *source, size_t source_bytes, Stretch &stretch,
                 uint32_t flags) {
        const void *cursor = source;
        int32_t *accumulators = stretch.begin();
        const void *end = reinterpret_cast<const unsigned char *>(source) + source_bytes;
        process(c, &cursor, end, &accumulators, stretch.end(), flags);
        EXPECT_TRUE(stretch.guards_intact()) << "a word outside the stretch was written";
        return {moved(cursor, source), moved(accumulators, stretch.begin())};
    }
    Outcome pass(SampleContext *c, const std::vector<int16_t> &source, Stretch &stretch,
                 uint32_t flags) {
        return pass(c, source.data(), source.size() * 2, stretch, flags);
    }

    uint32_t next_id = 0x100;
};

// Fresh context, one-channel source, two-channel output, order 3, step 1: the
// first three frames add 0, then 0.99599993 times the value three frames back.
TEST_F(PassTest, OrderThreeLagsThreeFramesAndScalesBy0996) {
    SampleContext *c = context(48000, 48000);
    Stretch out(12);
    const Outcome o = pass(c, {1000, 2000, 3000, 4000, 5000, 6000}, out, stereo_out_mono_src);
    // 1000 × 0.99599993 = 995.99993 → 996; 1991.9999 → 1992; 2987.9998 → 2988.
    EXPECT_EQ(out.values(), scaled({0, 0, 0, 0, 0, 0, 996, 996, 1992, 1992, 2988, 2988}));
    EXPECT_EQ(history(c->left_history), (std::vector<float>{6000, 5000, 4000}));
    EXPECT_EQ(history(c->right_history), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(o.source_moved, 5 * 2);  // the last frame read
    EXPECT_EQ(o.accumulator_moved, 12 * 4);
}

// One-channel output: the value from two frames back, and only two history
// places shift. The context is first given a full history by another pass.
TEST_F(PassTest, OneChannelOutputShiftsTwoPlaces) {
    SampleContext *fresh = context(48000, 48000);
    Stretch out(6);
    pass(fresh, {1000, 2000, 3000, 4000, 5000, 6000}, out, mono_out_mono_src);
    EXPECT_EQ(out.values(), scaled({0, 0, 1000, 2000, 3000, 4000}));
    EXPECT_EQ(history(fresh->left_history), (std::vector<float>{6000, 5000, 0}));

    SampleContext *seeded = context(48000, 48000);
    Stretch first(6);
    pass(seeded, {7, 8, 9}, first, stereo_out_mono_src);
    ASSERT_EQ(history(seeded->left_history), (std::vector<float>{9, 8, 7}));
    Stretch second(6);
    pass(seeded, {1000, 2000, 3000, 4000, 5000, 6000}, second, mono_out_mono_src);
    EXPECT_EQ(second.values(), scaled({8, 9, 1000, 2000, 3000, 4000}));
    EXPECT_EQ(history(seeded->left_history), (std::vector<float>{6000, 5000, 7}));
    EXPECT_EQ(history(seeded->right_history), (std::vector<float>{0, 0, 0}));
}

// One pass from a fresh context: the words it leaves and how far it moves
// both pointers, at the limits of the step, the source and the stretch.
struct ShapeCase {
    const char *name;
    int32_t playback_rate;  // the output rate is 48000
    float step;             // what the pass stores
    float order;
    uint32_t flags;
    std::vector<int16_t> samples;
    size_t words;
    int32_t fill;  // what the words hold before the pass
    std::vector<int32_t> words_after;
    intptr_t source_moved, accumulator_moved;
};

class PassShapes : public PassTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(PassShapes, LeaveTheseWordsAndPointers) {
    const ShapeCase &p = GetParam();
    SampleContext *c = context(p.playback_rate, 48000, p.order);
    Stretch out(p.words, p.fill);
    const int16_t nothing = 99;  // an empty block still has an address
    const Outcome o = pass(c, p.samples.empty() ? &nothing : p.samples.data(), p.samples.size() * 2,
                           out, p.flags);
    EXPECT_EQ(c->step, p.step);
    EXPECT_EQ(out.values(), p.words_after);
    EXPECT_EQ(o.source_moved, p.source_moved);
    EXPECT_EQ(o.accumulator_moved, p.accumulator_moved);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PassShapes,
    ::testing::Values(
        // Step 0.5 reads each frame twice and ends on frame 1.
        ShapeCase{"HalfStep",
                  24000,
                  0.5f,
                  0.0f,
                  stereo_out_mono_src,
                  {100, 200, 300},
                  8,
                  0,
                  scaled({100, 100, 100, 100, 200, 200, 200, 200}),
                  2,
                  32},
        // Playback rate 0: frame 0 throughout, the source pointer stays.
        ShapeCase{"PlaybackRateZero",
                  0,
                  0.0f,
                  0.0f,
                  stereo_out_mono_src,
                  {42, 43},
                  6,
                  0,
                  scaled({42, 42, 42, 42, 42, 42}),
                  0,
                  24},
        // Two frames of lag, then frames 0 and 1; the pass stops at frame 4,
        // source_end, and words 4 to 9 keep their 7.
        ShapeCase{"SourceRunsOut",
                  48000,
                  1.0f,
                  3.0f,
                  mono_out_mono_src,
                  {1000, 2000, 3000, 4000},
                  10,
                  7,
                  {7, 7, 7 + 1000 * 2048, 7 + 2000 * 2048, 7, 7, 7, 7, 7, 7},
                  8,
                  40},
        // Step 2.5: positions 0, 2.5 and 5; frames 0 and 2 are read, frame 5
        // lies one frame beyond the block.
        ShapeCase{"LargeStepStopsBeyondTheEnd",
                  120000,
                  2.5f,
                  0.0f,
                  stereo_out_mono_src,
                  {10, 20, 30, 40},
                  8,
                  0,
                  scaled({10, 10, 30, 30, 0, 0, 0, 0}),
                  10,
                  32},
        // Five words hold two whole output frames; the fifth keeps its 7.
        ShapeCase{"WholeOutputFramesOnly",
                  48000,
                  1.0f,
                  0.0f,
                  stereo_out_mono_src,
                  {1, 2, 3},
                  5,
                  7,
                  {7 + 2048, 7 + 2048, 7 + 4096, 7 + 4096, 7},
                  2,
                  20},
        ShapeCase{
            "EmptySource", 48000, 1.0f, 0.0f, stereo_out_mono_src, {}, 4, 7, {7, 7, 7, 7}, 0, 16}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

TEST_F(PassTest, ANextCallRereadsTheFrameTheLastOneEndedOn) {
    SampleContext *c = context(48000, 48000, 0.0f);
    const std::vector<int16_t> samples = {1, 2, 3, 4, 5, 6};
    Stretch first(4);
    const Outcome o1 = pass(c, samples, first, stereo_out_mono_src);
    EXPECT_EQ(first.values(), scaled({1, 1, 2, 2}));
    ASSERT_EQ(o1.source_moved, 2);
    Stretch second(4);
    pass(c, samples.data() + 1, (samples.size() - 1) * 2, second, stereo_out_mono_src);
    EXPECT_EQ(second.values(), scaled({2, 2, 3, 3}));
}

// At order 3 and step 1 the histories carry over, and the frame the first
// call ended on enters them a second time.
TEST_F(PassTest, HistoriesCarryAcrossCalls) {
    SampleContext *c = context(48000, 48000);
    const std::vector<int16_t> s = {1000, 2000, 3000, 4000, 5000};
    Stretch first(3);
    const Outcome o1 = pass(c, s, first, stereo_out_mono_src);  // three words: one frame
    ASSERT_EQ(o1.source_moved, 0);
    Stretch second(6);
    pass(c, s, second, stereo_out_mono_src);  // frames 0, 1, 2; history (1000, 0, 0) before
    // Before each frame H = (1000,0,0), (1000,1000,0), (2000,1000,1000).
    EXPECT_EQ(second.values(), scaled({0, 0, 0, 0, 996, 996}));
    Stretch third(6);
    pass(c, s.data() + 2, 3 * 2, third, stereo_out_mono_src);  // frames 2, 3, 4
    // H = (3000,2000,1000), (3000,3000,2000), (4000,3000,3000) before each:
    // 1000 × 0.99599993 → 996, 2000 → 1992, 3000 → 2988.
    EXPECT_EQ(third.values(), scaled({996, 996, 1992, 1992, 2988, 2988}));
}

TEST_F(PassTest, OrderZeroStereoShiftsOnlyTheSecondHistory) {
    SampleContext *c = context(48000, 48000, 0.0f);
    Stretch out(8);
    pass(c, interleave({1, 2, 3, 4}, {-1, -2, -3, -4}), out, stereo_out_stereo_src);
    EXPECT_EQ(out.values(), scaled({1, -1, 2, -2, 3, -3, 4, -4}));
    EXPECT_EQ(history(c->right_history), (std::vector<float>{-4, -3, -2}));
    EXPECT_EQ(history(c->left_history), (std::vector<float>{0, 0, 0}));
}

TEST_F(PassTest, AccumulatorAddsWrapAround) {
    SampleContext *c = context(48000, 48000, 0.0f);
    Stretch low(2);
    pass(c, {-32768}, low, stereo_out_mono_src);
    EXPECT_EQ(low.values(), (std::vector<int32_t>{-67108864, -67108864}));
    Stretch high(2, 2147483000);
    pass(c, {1}, high, stereo_out_mono_src);
    EXPECT_EQ(high.values(), (std::vector<int32_t>{-2147482248, -2147482248}));
}

// At step 1 every fraction is 0, so the order shows as the lag: order k
// adds the value from k frames back (order 3 scaled by 0.99599993).
struct OrderCase {
    float order;
    std::vector<int32_t> first_channel;  // for samples 1000, 2000, ..., 6000
};

const std::vector<int32_t> order0 = {1000, 2000, 3000, 4000, 5000, 6000};
const std::vector<int32_t> order1 = {0, 1000, 2000, 3000, 4000, 5000};
const std::vector<int32_t> order2 = {0, 0, 1000, 2000, 3000, 4000};
const std::vector<int32_t> order3 = {0, 0, 0, 996, 1992, 2988};

class OrderInForce : public PassTest, public ::testing::WithParamInterface<OrderCase> {};

std::vector<int32_t> negated(std::vector<int32_t> v) {
    for (int32_t &x : v) x = -x;
    return v;
}

TEST_P(OrderInForce, RoundsToNearestEvenPerFrame) {
    const std::vector<int16_t> first = {1000, 2000, 3000, 4000, 5000, 6000};
    const std::vector<int16_t> second = {-1000, -2000, -3000, -4000, -5000, -6000};
    const std::vector<int32_t> &want = GetParam().first_channel;

    Stretch mono_source(12);
    pass(context(48000, 48000, GetParam().order), first, mono_source, stereo_out_mono_src);
    EXPECT_EQ(mono_source.values(), scaled(pairs(want, want)));

    Stretch stereo_source(12);
    pass(context(48000, 48000, GetParam().order), interleave(first, second), stereo_source,
         stereo_out_stereo_src);
    EXPECT_EQ(stereo_source.values(), scaled(pairs(want, negated(want))));

    // One-channel output does not consult the order.
    Stretch mono_out(6);
    pass(context(48000, 48000, GetParam().order), first, mono_out, mono_out_mono_src);
    EXPECT_EQ(mono_out.values(), scaled(order2));
}

// The midpoints 0.5, 1.5 and 2.5 go to the even order; the singles just
// beside them go to the nearer one.
INSTANTIATE_TEST_SUITE_P(Orders, OrderInForce,
                         ::testing::Values(OrderCase{0.0f, order0}, OrderCase{-0.0f, order0},
                                           OrderCase{0x1p-149f, order0}, OrderCase{0.5f, order0},
                                           OrderCase{0x1.000002p-1f, order1},
                                           OrderCase{1.0f, order1},
                                           OrderCase{0x1.7ffffep0f, order1},
                                           OrderCase{1.5f, order2}, OrderCase{2.0f, order2},
                                           OrderCase{2.5f, order2},
                                           OrderCase{0x1.400002p1f, order3},
                                           OrderCase{2.7f, order3}, OrderCase{3.0f, order3}),
                         [](const ::testing::TestParamInfo<OrderCase> &info) {
                             return "order_" + test_names::number_name(info.param.order);
                         });

// Step 0.5: frames 0,0,1,1,2,2,3,3 at v = 0, 0.5, 0, 0.5, ... Before output
// frame n a channel's history holds the values of frames n-1, n-2, n-3.
//
// Order 2 (and one-channel output), weights (1, 0, -0) at v = 0 and
// (0.375, 0.75, -0.125) at v = 0.5: out(2m) = s(m-1), out(2m+1) =
// 0.375 s(m-1) + 0.625 s(m), all exact for these values.
// Order 3, p at v = 0 is (0.99599993, 0, -0, 0) and at v = 0.5 is
// (0.31125000, 0.9375, -0.3125, 0.06224999577): for instance
// out(3) = 0.9375×800 + 0.06225×1600 − 0.3125×1600 + 0.31125×800 = 598.59999 → 599.
const std::vector<int16_t> half_first = {800, 1600, 2400, 3200};
const std::vector<int16_t> half_second = {-1600, -3200, -4800, -6400};
const std::vector<int32_t> half_order0_first = {800, 800, 1600, 1600, 2400, 2400, 3200, 3200};
const std::vector<int32_t> half_order0_second = {-1600, -1600, -3200, -3200,
                                                 -4800, -4800, -6400, -6400};
const std::vector<int32_t> half_order2_first = {0, 500, 800, 1300, 1600, 2100, 2400, 2900};
const std::vector<int32_t> half_order2_second = {0,     -1000, -1600, -2600,
                                                 -3200, -4200, -4800, -5800};
const std::vector<int32_t> half_order3_first = {0, -200, 0, 599, 797, 1397, 1594, 2196};
const std::vector<int32_t> half_order3_second = {0, 400, 0, -1197, -1594, -2795, -3187, -4392};

struct LayoutCase {
    const char *name;
    uint32_t flags;
    float order;
    std::vector<int32_t> words;
    std::vector<float> left_after, right_after;
};

class Layouts : public PassTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layouts, MixHalfStepBitForBit) {
    const LayoutCase &l = GetParam();
    const bool stereo_source = (l.flags & MIXOP_STEREO_SRC) != 0;
    SampleContext *c = context(24000, 48000, l.order);
    Stretch out(l.words.size());
    const Outcome o =
        pass(c, stereo_source ? interleave(half_first, half_second) : half_first, out, l.flags);
    EXPECT_EQ(c->step, 0.5f);
    EXPECT_EQ(out.values(), scaled(l.words));
    EXPECT_EQ(history(c->left_history), l.left_after);
    EXPECT_EQ(history(c->right_history), l.right_after);
    EXPECT_EQ(o.source_moved, 3 * (stereo_source ? 4 : 2));
}

const std::vector<float> untouched = {0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    FourLayouts, Layouts,
    ::testing::Values(LayoutCase{"MonoOutMonoSrc",
                                 mono_out_mono_src,
                                 3.0f,
                                 half_order2_first,
                                 {3200, 3200, 0},
                                 untouched},
                      LayoutCase{"MonoOutMonoSrcOrder0",
                                 mono_out_mono_src,
                                 0.0f,
                                 half_order2_first,
                                 {3200, 3200, 0},
                                 untouched},
                      LayoutCase{"MonoOutStereoSrc",
                                 mono_out_stereo_src,
                                 3.0f,
                                 half_order2_first,
                                 {3200, 3200, 0},
                                 untouched},
                      LayoutCase{"StereoOutMonoSrcOrder0", stereo_out_mono_src, 0.0f,
                                 pairs(half_order0_first, half_order0_first), untouched, untouched},
                      LayoutCase{"StereoOutMonoSrcOrder2",
                                 stereo_out_mono_src,
                                 2.0f,
                                 pairs(half_order2_first, half_order2_first),
                                 {3200, 3200, 2400},
                                 untouched},
                      LayoutCase{"StereoOutMonoSrcOrder3",
                                 stereo_out_mono_src,
                                 3.0f,
                                 pairs(half_order3_first, half_order3_first),
                                 {3200, 3200, 2400},
                                 untouched},
                      LayoutCase{"StereoOutStereoSrcOrder0",
                                 stereo_out_stereo_src,
                                 0.0f,
                                 pairs(half_order0_first, half_order0_second),
                                 untouched,
                                 {-6400, -6400, -4800}},
                      LayoutCase{"StereoOutStereoSrcOrder2",
                                 stereo_out_stereo_src,
                                 2.0f,
                                 pairs(half_order2_first, half_order2_second),
                                 {3200, 3200, 2400},
                                 {-6400, -6400, -4800}},
                      LayoutCase{"StereoOutStereoSrcOrder3",
                                 stereo_out_stereo_src,
                                 3.0f,
                                 pairs(half_order3_first, half_order3_second),
                                 {3200, 3200, 2400},
                                 {-6400, -6400, -4800}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// The position is the running single-precision sum of the step, restarted
// at 0 on every call; with order 0 and a ramp source each word shows the
// frame index that its output frame read.
struct PositionCase {
    int32_t playback, output;
    double step;
    std::vector<std::pair<int, double>> positions;  // output frame, its position
};

class Positions : public PassTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Positions, FollowTheRunningSum) {
    const PositionCase &p = GetParam();
    SampleContext *c = context(p.playback, p.output, 0.0f);
    ASSERT_EQ(static_cast<double>(c->step), 0.0) << "the step is set by the pass";
    constexpr int frames = 1000;
    std::vector<int16_t> ramp(frames);
    for (int i = 0; i < frames; ++i) ramp[i] = static_cast<int16_t>(i);
    Stretch out(2 * frames);
    pass(c, ramp, out, stereo_out_mono_src);
    EXPECT_EQ(static_cast<double>(c->step), p.step);

    std::vector<float> position(frames);
    float running = 0.0f;
    for (int n = 0; n < frames; ++n) {
        position[n] = running;
        running = running + static_cast<float>(p.step);
    }
    for (const auto &[n, value] : p.positions) EXPECT_EQ(static_cast<double>(position[n]), value);
    const std::vector<int32_t> words = out.values();
    for (int n = 0; n < frames && position[n] < frames; ++n) {
        ASSERT_EQ(words[2 * n], static_cast<int32_t>(std::trunc(position[n])) * 2048)
            << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Positions,
    ::testing::Values(PositionCase{44100,
                                   48000,
                                   0.918749988079071,
                                   {{10, 9.187499046325684}, {100, 91.87494659423828}}},
                      PositionCase{4410, 44100, 0.10000000149011612, {{10, 1.0000001192092896}}}),
    [](const ::testing::TestParamInfo<PositionCase> &info) {
        return std::to_string(info.param.playback) + "_to_" + std::to_string(info.param.output);
    });

// A step that is negative, zero-divided or not finite: nothing is read or
// written, the source pointer stays and the accumulator pointer goes to the end.
struct DegenerateCase {
    const char *name;
    int32_t playback;
    bool output_written;
    int32_t output;
    uint32_t step_bits;
};

class DegenerateStep : public PassTest, public ::testing::WithParamInterface<DegenerateCase> {};

TEST_P(DegenerateStep, ReadsAndWritesNothing) {
    const DegenerateCase &d = GetParam();
    for (uint32_t flags :
         {mono_out_mono_src, mono_out_stereo_src, stereo_out_mono_src, stereo_out_stereo_src}) {
        SCOPED_TRACE(flags);
        const uint32_t id = next_id++;
        DriverContext *driver = open_driver(id, d.output);
        if (!d.output_written) zel32_clear_output_rate(id);  // asked at the sample's open
        SampleContext *c = open_sample(driver, id, d.playback);
        Stretch out(8, 7);
        const Outcome o = pass(c, {1, 2, 3, 4, 5, 6, 7, 8}, out, flags);
        EXPECT_EQ(out.values(), std::vector<int32_t>(8, 7));
        EXPECT_EQ(o.source_moved, 0);
        EXPECT_EQ(o.accumulator_moved, 32);
        EXPECT_EQ(std::bit_cast<uint32_t>(c->step), d.step_bits);
        EXPECT_EQ(history(c->left_history), untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DegenerateStep,
    ::testing::Values(DegenerateCase{"NegativePlayback", -44100, true, 44100, 0xBF800000u},
                      DegenerateCase{"NegativeOutput", 44100, true, -44100, 0xBF800000u},
                      DegenerateCase{"ZeroOutput", 44100, true, 0, 0x7F800000u},
                      DegenerateCase{"ZeroOutputNegativePlayback", -1, true, 0, 0xFF800000u},
                      DegenerateCase{"ZeroOverZero", 0, true, 0, 0x7FC00000u},
                      DegenerateCase{"ZeroOverNegative", 0, true, -48000, 0x80000000u},
                      DegenerateCase{"NoRateWritten", 44100, false, 0, 0x7F800000u}),
    [](const ::testing::TestParamInfo<DegenerateCase> &info) {
        return std::string(info.param.name);
    });

// The largest step, 2^31: frame 0 is read, then the frame index 2^31 lies
// beyond the block. The source pointer is source + 2^32 bytes in
// address-width arithmetic, which in a 32-bit build wraps back to source.
TEST_F(PassTest, HugeStepLeavesThePointerInAddressArithmetic) {
    SampleContext *c = context(2147483647, 1, 0.0f);
    EXPECT_EQ(c->output_rate, 1.0f);
    Stretch out(8);
    const std::vector<int16_t> samples = {11, 12, 13, 14};
    const void *cursor = samples.data();
    int32_t *accumulators = out.begin();
    process(c, &cursor, samples.data() + samples.size(), &accumulators, out.end(),
            stereo_out_mono_src);
    EXPECT_EQ(c->step, 2147483648.0f);
    EXPECT_EQ(out.values(), scaled({11, 11, 0, 0, 0, 0, 0, 0}));
    const uintptr_t expected =
        reinterpret_cast<uintptr_t>(samples.data()) + static_cast<uintptr_t>(uint64_t{1} << 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cursor), expected);
    EXPECT_TRUE(out.guards_intact());
}

// Stretches too small for a frame, reversed, or with a partial word.
struct StretchCase {
    const char *name;
    intptr_t end_offset;  // bytes from start to accumulator_end
    uint32_t flags;
    size_t words_written;
    intptr_t moved;
};

class StretchSizes : public PassTest, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StretchSizes, WriteWholeFramesAndMoveByWholeWords) {
    const StretchCase &s = GetParam();
    SampleContext *c = context(48000, 48000, 0.0f);
    const std::vector<int16_t> samples = {1, 2, 3, 4};
    // One-channel output adds the value from two frames back: a first pass
    // over frames 0 and 1 leaves 1 there, so a written word shows.
    Stretch seed(2);
    pass(c, samples, seed, mono_out_mono_src);
    Stretch out(4, 7);
    const void *cursor = samples.data();
    int32_t *accumulators = out.begin() + 2;  // two words of room before the start
    const void *end = reinterpret_cast<const unsigned char *>(accumulators) + s.end_offset;
    process(c, &cursor, samples.data() + samples.size(), &accumulators, end, s.flags);
    EXPECT_EQ(moved(accumulators, out.begin() + 2), s.moved);
    std::vector<int32_t> want(4, 7);
    for (size_t i = 0; i < s.words_written; ++i)
        want[2 + i] = 7 + 2048 * (i / (s.flags & MIXOP_STEREO_OUT ? 2 : 1) + 1);
    EXPECT_EQ(out.values(), want);
    EXPECT_TRUE(out.guards_intact());
    if (s.words_written == 0) {
        EXPECT_EQ(cursor, samples.data());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StretchSizes,
    ::testing::Values(StretchCase{"Empty", 0, stereo_out_mono_src, 0, 0},
                      StretchCase{"OneWordStereoOut", 4, stereo_out_mono_src, 0, 4},
                      StretchCase{"OneWordMonoOut", 4, mono_out_mono_src, 1, 4},
                      StretchCase{"PartialWord", 7, mono_out_mono_src, 1, 4},
                      StretchCase{"PartialWordOnly", 3, mono_out_mono_src, 0, 0},
                      StretchCase{"Reversed", -8, stereo_out_mono_src, 0, -8},
                      StretchCase{"ReversedPartial", -5, mono_out_mono_src, 0, -4}),
    [](const ::testing::TestParamInfo<StretchCase> &info) { return std::string(info.param.name); });

// An odd number of samples in a two-channel block: two-channel output never
// reads the trailing half frame, one-channel output reads its first sample.
TEST_F(PassTest, TrailingHalfFrame) {
    const std::vector<int16_t> samples = {1, -1, 2, -2, 3};
    Stretch stereo(8);
    const Outcome s = pass(context(48000, 48000, 0.0f), samples, stereo, stereo_out_stereo_src);
    EXPECT_EQ(stereo.values(), scaled({1, -1, 2, -2, 0, 0, 0, 0}));
    EXPECT_EQ(s.source_moved, 8);  // the partial frame, not read
    Stretch mono(5);
    const Outcome m = pass(context(48000, 48000), samples, mono, mono_out_stereo_src);
    EXPECT_EQ(mono.values(), scaled({0, 0, 1, 0, 0}));  // frames 0, 1, 2; two frames of lag
    EXPECT_EQ(m.source_moved, 12);
    // A one-channel block of 7 bytes holds three whole samples.
    Stretch odd(4);
    const Outcome b =
        pass(context(48000, 48000, 0.0f), samples.data(), 7, odd, stereo_out_mono_src);
    EXPECT_EQ(odd.values(), scaled({1, 1, -1, -1}));
    EXPECT_EQ(b.source_moved, 2);
}

// Bits outside the two flags are not consulted.
TEST_F(PassTest, OtherFlagBitsAreIgnored) {
    Stretch plain(8), noisy(8);
    pass(context(24000, 48000), half_first, plain, stereo_out_mono_src);
    pass(context(24000, 48000), half_first, noisy, stereo_out_mono_src | 0xFFFFFFF6u);
    EXPECT_EQ(noisy.values(), plain.values());
}

// The order may change from another thread while a pass runs. Every frame
// uses one order for both channels, so with equal channels both words of a
// frame agree, and each is the value of order 0 (1000) or of order 3 (996).
// And a change takes effect within a pass, not only at its start: the setter
// toggles without pause, so a pass that shows both orders comes at once on
// any machine; the test gives up only after ten seconds without one.
TEST_F(PassTest, OrderChangedDuringPassesAppliesPerFrame) {
    SampleContext *c = context(48000, 48000);
    constexpr size_t frames = 4096;
    // Frames to spare beyond the stretch, so that blocks take every frame of
    // it (none goes one by one at the end): the order must change between
    // blocks, not only in a tail that reads it frame by frame.
    const std::vector<int16_t> samples(2 * (frames + 64), 1000);
    Stretch warm_up(8);  // fills both histories with 1000
    pass(c, samples, warm_up, stereo_out_stereo_src);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (uint32_t i = 0; !done.load(std::memory_order_relaxed); ++i)
            set_order(c, (i & 1) ? 3.0f : 0.0f);
    });
    // The setter stops and is joined however the test leaves, a failed
    // assertion included.
    struct StopSetter {
        std::atomic<bool> &done;
        std::thread &setter;
        ~StopSetter() {
            done = true;
            setter.join();
        }
    } stop_setter{done, setter};
    bool both_in_one_pass = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0;
         round < 20 || (!both_in_one_pass && std::chrono::steady_clock::now() < deadline);
         ++round) {
        Stretch out(2 * frames);
        pass(c, samples, out, stereo_out_stereo_src);
        const std::vector<int32_t> words = out.values();
        bool order0 = false, order3 = false;
        for (size_t n = 0; n < frames; ++n) {
            ASSERT_EQ(words[2 * n], words[2 * n + 1]) << "frame " << n;
            ASSERT_TRUE(words[2 * n] == 1000 * 2048 || words[2 * n] == 996 * 2048) << words[2 * n];
            (words[2 * n] == 1000 * 2048 ? order0 : order3) = true;
        }
        both_in_one_pass = both_in_one_pass || (order0 && order3);
    }
    EXPECT_TRUE(both_in_one_pass) << "no pass took up an order set while it ran";
}

// The pass as the host runs it, against the plain pass of the filter
// library, which defines every bit: stretches long enough for the fast
// blocks to carry nearly every frame, in every layout and at every order,
// over consecutive passes that continue where the last one left the source.
// Stretches of 1536 frames end on a block boundary (blocks of 32 or 64
// frames from the first), so the blocks leave the histories and the source
// pointer themselves; those of 1500 end in frames done one by one.
struct RatePair {
    int32_t playback, output;
};

using ShippedCase = std::tuple<uint32_t, float, RatePair, size_t>;

std::string shipped_name(const ShippedCase &c) {
    const auto &[flags, order, rates, frames] = c;
    return test_names::layout_name(flags & MIXOP_STEREO_OUT, flags & MIXOP_STEREO_SRC) +
           "_order_" + test_names::number_name(order) + "_" + std::to_string(rates.playback) +
           "_to_" + std::to_string(rates.output) + "_" + std::to_string(frames) + "_frames";
}

class ShippedPass : public PassTest, public ::testing::WithParamInterface<ShippedCase> {};

TEST_P(ShippedPass, MatchesThePlainPass) {
    const auto [flags, order, rates, frames] = GetParam();
    const size_t channels = source_channels(flags);
    std::mt19937 random(flags * 7919u + static_cast<uint32_t>(order * 10) + rates.playback +
                        static_cast<uint32_t>(frames));
    // Enough source for three passes at the largest step, about 2.18.
    const size_t source_frames = 12000;
    const std::vector<int16_t> samples = noise(source_frames * channels, random());
    std::vector<int32_t> initial(frames * words_per_frame(flags));
    for (int32_t &w : initial) w = static_cast<int32_t>(random());

    SampleContext *c = context(rates.playback, rates.output, order);
    PlainSample reference;
    reference.order = order;
    size_t frame = 0;  // where the next pass starts
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("pass " + std::to_string(round));
        const PassInput input{samples, frame, initial, flags};
        const PassRecord got = host_pass(ops, c, input);
        const PassRecord want = plain_pass_record(reference, c->step, input);  // this pass's step
        ASSERT_EQ(difference(got, want), "");
        frame += static_cast<size_t>(got.source_moved) / (2 * channels);
        ASSERT_LT(frame, source_frames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayoutAndOrder, ShippedPass,
    ::testing::Combine(::testing::Values(mono_out_mono_src, mono_out_stereo_src,
                                         stereo_out_mono_src, stereo_out_stereo_src),
                       ::testing::Values(0.0f, 1.0f, 2.0f, 3.0f, 1.5f, 2.7f),
                       ::testing::Values(RatePair{44100, 48000}, RatePair{22050, 48000},
                                         RatePair{48000, 44100}, RatePair{96000, 44100},
                                         RatePair{48000, 48000}),
                       ::testing::Values(size_t{1500}, size_t{1536})),
    [](const ::testing::TestParamInfo<ShippedCase> &info) { return shipped_name(info.param); });

}  // namespace
}  // namespace test_host
