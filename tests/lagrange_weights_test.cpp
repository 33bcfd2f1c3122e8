// The weight sets, bit for bit at the positions whose values are known, and
// the one-channel sum that takes the unrounded third weight.
#include "filter/lagrange_weights.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

using namespace lagrange;

struct WeightCase {
    float v;
    double q0, q1, q2;
    double p0, p1, p2, p3;
};

class Weights : public ::testing::TestWithParam<WeightCase> {};

// Each expected value is the exact value of a single, written in full.
TEST_P(Weights, MatchBitForBit) {
    const WeightCase &c = GetParam();
    const ThreePointWeights<double> q = lagrange_weights_order2(c.v);
    EXPECT_EQ(static_cast<double>(q.q0), c.q0);
    EXPECT_EQ(static_cast<double>(q.q1), c.q1);
    EXPECT_EQ(static_cast<double>(q.q2), c.q2);
    const FourPointWeights<double> p = lagrange_weights_order3(c.v);
    EXPECT_EQ(static_cast<double>(p.p0), c.p0);
    EXPECT_EQ(static_cast<double>(p.p1), c.p1);
    EXPECT_EQ(static_cast<double>(p.p2), c.p2);
    EXPECT_EQ(static_cast<double>(p.p3), c.p3);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Weights,
    ::testing::Values(WeightCase{0.25f, 0.65625, 0.4375, -0.09375, 0.5991562008857727, 0.6015625,
                                 -0.2578125, 0.05446874722838402},
                      WeightCase{0.5f, 0.375, 0.75, -0.125, 0.3112500011920929, 0.9375, -0.3125,
                                 0.06224999576807022},
                      WeightCase{0.75f, 0.15625, 0.9375, -0.09375, 0.11671874672174454, 1.0546875,
                                 -0.2109375, 0.03890625014901161},
                      WeightCase{0.3f, 0.5949999690055847, 0.5099999904632568, -0.10500000417232513,
                                 0.5333579778671265, 0.6885000467300415, -0.2835000157356262,
                                 0.0592619962990284}),
    [](const ::testing::TestParamInfo<WeightCase> &info) {
        // The position in thousandths: v_250, v_500, v_750, v_300.
        return "v_" + std::to_string(static_cast<int>(std::lround(info.param.v * 1000)));
    });

// The four-point set at the fractions of the first positions of a pass at
// the host's steps, all below 2, where a fraction has more than 22 bits below
// the point and v - 3 is not a single: there the set's p1 and p2 take the
// stored v - 3, and the weight named would come out another single from the
// unrounded one. Each expected value is the rule's own operations in IEEE
// double with the singles stored, worked out apart from this code (at
// single(0.3) and single(0.999) the same working gives the values above).
struct FirstPositionCase {
    const char *name;  // the rates, and the output frame whose position it is
    uint32_t v_bits;
    double p0, p1, p2, p3;
};

class FourPointSetBelowTwo : public ::testing::TestWithParam<FirstPositionCase> {};

TEST_P(FourPointSetBelowTwo, TakesTheStoredVMinusThree) {
    const FirstPositionCase &c = GetParam();
    const float v = std::bit_cast<float>(c.v_bits);
    ASSERT_NE(static_cast<double>(static_cast<float>(v - 3.0)), v - 3.0) << "v - 3 is a single";
    const FourPointWeights<double> p = lagrange_weights_order3(v);
    EXPECT_EQ(p.p0, c.p0);
    EXPECT_EQ(p.p1, c.p1);
    EXPECT_EQ(p.p2, c.p2);
    EXPECT_EQ(p.p3, c.p3);
}

INSTANTIATE_TEST_SUITE_P(
    HostSteps, FourPointSetBelowTwo,
    ::testing::Values(
        // p1 differs with v - 3 unrounded
        FirstPositionCase{"44100_to_48000_frame_1", 0x3F6B3333u, 0.03035162016749382,
                          1.0337551832199097, -0.0776810422539711, 0.013398462906479836},
        FirstPositionCase{"44100_to_48000_frame_2", 0x3F566666u, 0.06781262904405594,
                          1.0526981353759766, -0.147151380777359, 0.026262694969773293},
        // p1 and p2
        FirstPositionCase{"22050_to_48000_frame_1", 0x3EEB3333u, 0.35127052664756775,
                          0.8990314602851868, -0.31548163294792175, 0.0635138601064682},
        // p2
        FirstPositionCase{"8000_to_48000_frame_11", 0x3F555552u, 0.06993528455495834,
                          1.0532407760620117, -0.15046313405036926, 0.026898179203271866},
        FirstPositionCase{"4410_to_44100_frame_6", 0x3F19999Au, 0.22310397028923035,
                          1.0080000162124634, -0.2880000174045563, 0.05577599257230759}),
    [](const ::testing::TestParamInfo<FirstPositionCase> &info) { return info.param.name; });

TEST(Weights, AtZeroTheOldestNodeCarriesTheValue) {
    const ThreePointWeights<double> q = lagrange_weights_order2(0.0f);
    EXPECT_EQ(q.q0, 1.0f);
    EXPECT_EQ(q.q1, 0.0f);
    EXPECT_FALSE(std::signbit(q.q1));
    EXPECT_EQ(q.q2, 0.0f);
    EXPECT_TRUE(std::signbit(q.q2));
    const FourPointWeights<double> p = lagrange_weights_order3(0.0f);
    EXPECT_EQ(static_cast<double>(p.p0), 0.9959999322891235);
    EXPECT_FALSE(std::signbit(p.p1));
    EXPECT_EQ(p.p1, 0.0f);
    EXPECT_TRUE(std::signbit(p.p2));
    EXPECT_EQ(p.p2, 0.0f);
    EXPECT_FALSE(std::signbit(p.p3));
    EXPECT_EQ(p.p3, 0.0f);
}

TEST(Weights, NearOneTheSetsApproachTheNextNode) {
    const FourPointWeights<double> p = lagrange_weights_order3(0.999f);
    EXPECT_EQ(static_cast<double>(p.p0), 0.0003324938879813999);
    EXPECT_EQ(static_cast<double>(p.p1), 1.0004990100860596);
    EXPECT_EQ(static_cast<double>(p.p2), -0.0009994866559281945);
    EXPECT_EQ(static_cast<double>(p.p3), 0.00016599769878666848);
    const float below_one = std::nextafter(1.0f, 0.0f);
    const ThreePointWeights<double> q = lagrange_weights_order2(below_one);
    EXPECT_NEAR(q.q0, 0.0, 1e-7);
    EXPECT_NEAR(q.q1, 1.0, 1e-7);
    EXPECT_NEAR(q.q2, 0.0, 1e-7);
}

// With 0.166 in place of 1/6 the four-point set falls short of one.
TEST(Weights, FourPointSetSumsBelowOne) {
    const struct {
        float v;
        double sum;
        double tolerance;
    } cases[] = {{0.0f, 0.99599993, 1e-8},
                 {0.25f, 0.99737, 1e-5},
                 {0.5f, 0.9985, 1e-5},
                 {0.75f, 0.99937, 1e-5}};
    for (const auto &c : cases) {
        const FourPointWeights<double> p = lagrange_weights_order3(c.v);
        const double sum = double{p.p0} + p.p1 + p.p2 + p.p3;
        EXPECT_NEAR(sum, c.sum, c.tolerance) << "v = " << c.v;
    }
}

TEST(Weights, UnroundedThirdWeightKeepsItsDoubleValue) {
    const ThreePointWeights<double> q = lagrange_weights_order2(0.3f);
    EXPECT_EQ(q.q2_unrounded, -0.10500000238418572);
    EXPECT_EQ(static_cast<double>(q.q2), -0.10500000417232513);
}

// Order 1 interpolates linearly from history[0] (node 0) to x (node 1).
TEST(Weights, OrderOneIsLinear) {
    const struct {
        float v;
        float w_h0, w_x;
    } cases[] = {{0.0f, 1.0f, 0.0f},
                 {0.25f, 0.75f, 0.25f},
                 {0.5f, 0.5f, 0.5f},
                 // 1 - 2^-30 rounds to 1 in single precision.
                 {0x1p-30f, 1.0f, 0x1p-30f},
                 // 1 - (1 - 2^-24) = 2^-24 exactly.
                 {1.0f - 0x1p-24f, 0x1p-24f, 1.0f - 0x1p-24f}};
    for (const auto &c : cases) {
        const TwoPointWeights<double> w = lagrange_weights_order1(c.v);
        EXPECT_EQ(w.w_h0, c.w_h0) << "v = " << c.v;
        EXPECT_EQ(w.w_x, c.w_x) << "v = " << c.v;
    }
}

// The one-channel sum takes q2 unrounded. At this position and with these
// values it lands exactly on 13284.5, which rounds to the even 13284; with
// the single-precision q2 the same grouping gives 13284.5009765625.
TEST(OneChannelSum, UsesTheUnroundedThirdWeight) {
    const ThreePointWeights<double> q = lagrange_weights_order2(0.21941496431827545f);
    const double x = -25766, h0 = -15049, h1 = 24401;
    const Taps<double> taps{x, h0, h1, 0.0};
    const double y = one_channel_output_sum(q, taps);
    EXPECT_EQ(y, 13284.5);
    EXPECT_EQ(std::nearbyint(y), 13284.0);
    const double with_rounded = order2_first_channel_sum(q, taps);
    EXPECT_EQ(with_rounded, 13284.5009765625);
    EXPECT_EQ(std::nearbyint(with_rounded), 13285.0);
}

// Each sum is evaluated as written: every product rounded to double on its
// own, then the additions in their grouping. A build that contracts a
// multiply and an add into one fused operation (GCC's default on aarch64)
// keeps a product's rounding error instead, and these arguments show it. A
// pass never gives such arguments: there each product is a single weight
// times a 16-bit sample or a single history value, exact in double. The
// arithmetic, with the order-3 weights at v = 0.5 (from the table above):
//   p1 = 0.9375 = 15/16, p2 = -0.3125 = -5/16, and p0, p3 on x = h2 = 0.
//   h1 = 1 + 2^-50 and h0 = 3 h1 = 3 + 3·2^-50, both exact doubles.
//   p1·h1 = 15/16 + 15·2^-54 exactly. Doubles in [1/2, 1) lie 2^-53 apart, so
//   15·2^-54 is 7.5 spacings: a tie, to the even 8, and p1·h1 rounds to
//   15/16 + 2^-50. p2·h0 = -(15/16 + 15·2^-54) rounds to -(15/16 + 2^-50).
// First channel, ((p1·h1 + p3·x) + p2·h0) + p0·h2:
//   as written (15/16 + 2^-50) - (15/16 + 2^-50) + 0 = +0;
//   p2·h0 fused into its add: (15/16 + 2^-50) - (15/16 + 15·2^-54) = 2^-54.
// Second channel, ((p0·h2 + p3·x) + p2·h0) + p1·h1:
//   as written -(15/16 + 2^-50) + (15/16 + 2^-50) = +0;
//   p1·h1 fused into its add: -(15/16 + 2^-50) + 15/16 + 15·2^-54 = -2^-54.
// The arguments pass through volatile objects, so the compiler evaluates the
// sums in the built code: evaluated while compiling, they would be rounded as
// written whatever the build.
TEST(OrderThreeSums, RoundEveryProductApartFromItsAdd) {
    volatile float position = 0.5f;
    volatile double history[] = {3.0 + 3 * 0x1p-50, 1.0 + 0x1p-50, 0.0};  // h0, h1, h2
    volatile double sample = 0.0;
    const FourPointWeights<double> p = lagrange_weights_order3(position);
    ASSERT_EQ(p.p1, 0.9375);
    ASSERT_EQ(p.p2, -0.3125);
    const Taps<double> taps{sample, history[0], history[1], history[2]};
    ASSERT_EQ(taps.h0, 3.0 * taps.h1);  // exact
    const double first = order3_first_channel_sum(p, taps);
    const double second = order3_second_channel_sum(p, taps);
    EXPECT_EQ(std::bit_cast<uint64_t>(first), 0u) << first << " (2^-54 when fused)";
    EXPECT_EQ(std::bit_cast<uint64_t>(second), 0u) << second << " (-2^-54 when fused)";
}

}  // namespace
