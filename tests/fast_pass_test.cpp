// The fast pass against the plain one: for every input, the same
// accumulators, the same frame left for the host and the same histories, in
// every body this CPU runs.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filter/fast_pass.h"
#include "filter/lagrange_weights.h"
#include "filter/pass_bodies.h"
#include "filter/pass_positions.h"
#include "filter/plain_pass.h"
#include "guarded_memory.h"
#include "test_names.h"

// Whether the program runs under a sanitizer, which slows it tenfold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LAGRANGE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LAGRANGE_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace lagrange;

// Every body of the build that this CPU runs, and the one the provider
// chooses for it.
std::vector<NamedBody> bodies_this_cpu_runs() {
    std::vector<NamedBody> run;
    for (const NamedBody &body : pass_bodies()) {
        if (body.cpu_runs()) run.push_back(body);
    }
    run.push_back({"chosen for this CPU", body_for_this_cpu(), nullptr});
    return run;
}

PassBody plain_body() {
    return [](Layout layout, const FilterState &filter, const PassBlock &block) {
        return plain_pass(layout, filter, block);
    };
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// One case: a context, a block, a stretch and a series of passes.
struct Case {
    bool stereo_out = false, stereo_source = false;
    float order = 3.0f;
    float step = 1.0f;
    std::vector<int16_t> samples;
    size_t source_bytes = 0;
    size_t words = 0;
    int passes = 1;
    std::vector<int32_t> initial_words;
    float initial_history[6] = {};
};

struct Result {
    std::vector<int32_t> words;
    std::vector<FrameIndex> last;
    std::vector<uint32_t> history;
};

// The case's passes by `body`. The source is the case's samples, or the
// case's first source_bytes bytes as they stand at `source`.
Result run_case(const Case &c, PassBody body, const unsigned char *source = nullptr) {
    if (source == nullptr) source = reinterpret_cast<const unsigned char *>(c.samples.data());
    float left[3], right[3], order = c.order;
    std::memcpy(left, c.initial_history, sizeof left);
    std::memcpy(right, c.initial_history + 3, sizeof right);
    const FilterState filter{left, right, &order};
    const Layout layout{c.stereo_out, c.stereo_source};
    Result r;
    r.words = c.initial_words;
    const size_t stride = c.stereo_source ? 4 : 2;
    size_t start = 0;  // byte offset the host continues from
    for (int p = 0; p < c.passes; ++p) {
        const size_t bytes = c.source_bytes > start ? c.source_bytes - start : 0;
        PassBlock block{};
        block.source = source + start;
        block.readable_frames = readable_frames(bytes, layout);
        block.accumulators = reinterpret_cast<unsigned char *>(r.words.data());
        block.output_frames = c.words / (c.stereo_out ? 2 : 1);
        block.step = c.step;
        const FrameIndex last = body(layout, filter, block);
        r.last.push_back(last);
        const size_t next = start + last * stride;
        start = next < c.source_bytes ? next : 0;
    }
    for (float h : left) r.history.push_back(bits(h));
    for (float h : right) r.history.push_back(bits(h));
    return r;
}

// Steps a host makes from its rates, and steps chosen to meet the edges of
// the position's arithmetic: exact ties in some binade, tiny and large steps.
float random_step(std::mt19937_64 &random) {
    static const std::pair<int, int> rates[] = {{44100, 48000}, {22050, 48000}, {48000, 44100},
                                                {8000, 48000},  {48000, 48000}, {96000, 44100},
                                                {11025, 44100}, {44100, 44100}, {4410, 44100}};
    switch (random() % 6) {
        case 0:
        case 1: {
            const auto &[playback, output] = rates[random() % std::size(rates)];
            return static_cast<float>(static_cast<double>(playback) / output);
        }
        case 2:  // any rate pair
            return static_cast<float>(static_cast<double>(random() % 200000) /
                                      static_cast<double>(1000 + random() % 200000));
        case 3: {  // a step with one more bit than some binade resolves: a tie there
            const int e = static_cast<int>(random() % 8);
            return std::ldexp(1.0f + std::ldexp(1.0f, -23 + e), -static_cast<int>(random() % 3));
        }
        case 4:  // few significant bits
            return std::ldexp(static_cast<float>(1 + random() % 64),
                              -static_cast<int>(random() % 8));
        default:  // tiny, and large
            return random() % 2 ? std::ldexp(1.0f, -static_cast<int>(8 + random() % 20))
                                : static_cast<float>(1 + random() % 8) * 1.37f;
    }
}

float random_order(std::mt19937_64 &random) {
    static const float orders[] = {0.0f, 1.0f, 2.0f, 3.0f,  0.5f,
                                   1.5f, 2.5f, 2.7f, -0.0f, 0x1p-149f};
    if (random() % 4 == 0) return std::uniform_real_distribution<float>(0.0f, 3.0f)(random);
    return orders[random() % std::size(orders)];
}

Case random_case(std::mt19937_64 &random) {
    Case c;
    c.stereo_out = random() % 2;
    c.stereo_source = random() % 2;
    c.order = random_order(random);
    c.step = random_step(random);
    const size_t samples = random() % 6000;
    c.samples.resize(samples);
    // Full scale, quiet, and runs of one value.
    const int shape = static_cast<int>(random() % 3);
    for (size_t i = 0; i < samples; ++i) {
        c.samples[i] = shape == 0   ? static_cast<int16_t>(random())
                       : shape == 1 ? static_cast<int16_t>(static_cast<int>(random() % 201) - 100)
                                    : static_cast<int16_t>(i / 7 % 2 ? 32767 : -32768);
    }
    c.source_bytes =
        samples * 2 - (samples > 0 && random() % 4 == 0 ? 1 : 0);  // odd byte counts too
    c.words = random() % 5000;
    c.passes = 1 + static_cast<int>(random() % 4);
    c.initial_words.resize(c.words);
    // Random words, and words next to the wrap-around.
    for (int32_t &w : c.initial_words) {
        w = random() % 3 ? static_cast<int32_t>(random())
                         : INT32_MAX - static_cast<int32_t>(random() % 100000);
    }
    for (float &h : c.initial_history) h = static_cast<float>(static_cast<int16_t>(random()));
    return c;
}

std::string describe(const Case &c) {
    return "layout " + std::to_string(c.stereo_out) + std::to_string(c.stereo_source) + " order " +
           std::to_string(c.order) + " step " + std::to_string(bits(c.step)) + " samples " +
           std::to_string(c.samples.size()) + " words " + std::to_string(c.words) + " passes " +
           std::to_string(c.passes);
}

// Every body this CPU runs against the plain pass, on one case.
void expect_plain_bits(const Case &c) {
    const Result expected = run_case(c, plain_body());
    for (const NamedBody &v : bodies_this_cpu_runs()) {
        const Result got = run_case(c, v.run);
        ASSERT_EQ(got.words, expected.words) << v.name << ": " << describe(c);
        ASSERT_EQ(got.last, expected.last) << v.name << ": " << describe(c);
        ASSERT_EQ(got.history, expected.history) << v.name << ": " << describe(c);
    }
}

TEST(FastPass, MatchesThePlainPassBitForBit) {
    std::mt19937_64 random(0x1A6A4A6E);
    for (int i = 0; i < 3000; ++i) {
        expect_plain_bits(random_case(random));
        if (HasFatalFailure()) return;
    }
}

// The layouts of a case, as an index: bit 0 two-channel output, bit 1 a
// two-channel source.
bool stereo_out_of(int layout) { return layout & 1; }
bool stereo_source_of(int layout) { return layout & 2; }
std::string layout_of(int layout) {
    return test_names::layout_name(stereo_out_of(layout), stereo_source_of(layout));
}

// Long passes at the host's steps: the fast blocks carry nearly every frame,
// across every binade crossing of the position up to 2^14. At 300 Hz into
// 48000 (a step of 1/160) the blocks after the first begin below 2, where
// their fractions have 26 bits down to 23: the edges of the regrouped set
// and of v - 3 taken as a single.
using LongCase = std::tuple<float, int, float>;  // step, layout, order

class LongPasses : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongPasses, AtHostSteps) {
    const auto [step, layout, order] = GetParam();
    std::mt19937_64 random(7);
    Case c;
    c.stereo_out = stereo_out_of(layout);
    c.stereo_source = stereo_source_of(layout);
    c.order = order;
    c.step = step;
    c.samples.resize(40000);
    for (int16_t &s : c.samples) s = static_cast<int16_t>(random());
    c.source_bytes = c.samples.size() * 2;
    c.words = 2 * 16384;
    c.initial_words.assign(c.words, 0);
    expect_plain_bits(c);
}

INSTANTIATE_TEST_SUITE_P(
    FastPass, LongPasses,
    ::testing::Combine(::testing::Values(0.918749988f, 0.459375f, 1.0884354f, 1.0f, 0.1f,
                                         0.16666667f, 300.0f / 48000),
                       ::testing::Range(0, 4), ::testing::Values(0.0f, 1.0f, 2.0f, 3.0f)),
    [](const ::testing::TestParamInfo<LongCase> &info) {
        return "step_" + test_names::number_name(std::get<0>(info.param)) + "_" +
               layout_of(std::get<1>(info.param)) + "_order_" +
               test_names::number_name(std::get<2>(info.param));
    });

// Passes at large steps whose positions climb through the top binades of
// single precision and past 2^24: the blocks there have few bits below the
// point (none from 2^23 on, where positions are whole numbers), and from
// 2^24 on, where they are 2 apart and more than a block holds, the frames go
// one by one. Each step times the frames passes 2^24 and stays within the
// source: 777.7 × 23000, 600.3 × 30000 and 1024 × 17500 are all between
// 2^24 (16777216) and the 2^24 + 2^21 frames of a two-channel source.
struct LargeStep {
    float step;
    int output_frames;
};
using TopBinadeCase = std::tuple<LargeStep, int, float>;  // step, layout, order

class TopBinades : public ::testing::TestWithParam<TopBinadeCase> {};

TEST_P(TopBinades, AndPast2To24) {
    const auto [large, layout, order] = GetParam();
    constexpr size_t frames = (size_t{1} << 24) + (size_t{1} << 21);
    Case c;
    // Two samples a frame; a one-channel source reads the same bytes as
    // twice as many frames.
    c.samples.resize(2 * frames);
    uint32_t x = 1;
    for (int16_t &s : c.samples) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(x >> 16);
    }
    c.source_bytes = c.samples.size() * 2;
    c.stereo_out = stereo_out_of(layout);
    c.stereo_source = stereo_source_of(layout);
    c.order = order;
    c.step = large.step;
    c.words = static_cast<size_t>(large.output_frames) * (c.stereo_out ? 2 : 1);
    c.initial_words.assign(c.words, 0);
    // The pass reaches past 2^24 rather than stop at the source's end.
    ASSERT_GT(run_case(c, plain_body()).last.back(), FrameIndex{1} << 24);
    expect_plain_bits(c);
}

INSTANTIATE_TEST_SUITE_P(
    FastPass, TopBinades,
    ::testing::Combine(::testing::Values(LargeStep{777.7f, 23000}, LargeStep{600.3f, 30000},
                                         LargeStep{1024.0f, 17500}),
                       ::testing::Range(0, 4), ::testing::Values(0.0f, 1.0f, 2.0f, 3.0f)),
    [](const ::testing::TestParamInfo<TopBinadeCase> &info) {
        return "step_" + test_names::number_name(std::get<0>(info.param).step) + "_" +
               layout_of(std::get<1>(info.param)) + "_order_" +
               test_names::number_name(std::get<2>(info.param));
    });

// The first block of a pass whose fractions have more than 22 bits below the
// point (every position below 2 at these steps: 44100 -> 48000 and 22050 ->
// 48000 have 24 and 25, 56000 -> 48000 has 23), where v - 3 is not a single:
// p1 and p2 must take the stored v - 3 there. The fixture leaves one value
// non-zero, H, so that frame 1 (at the step, or the step's fraction past
// frame 1) sums little more than that weight times H: the context's
// history[0], which is frame 1's history[1] (p1's), or source frame 0,
// frame 1's history[0] (p2's; below a step of 1 also its x). H is chosen so
// that the weight formed from the unrounded v - 3 would round the word to
// another integer; every body must give the plain pass's word.
struct FirstBlockCase {
    const char *name;
    float step;
    int weight;  // 1: p1, H in the context's history; 2: p2, H in source frame 0
};

class FirstBlockBelowTwo : public ::testing::TestWithParam<FirstBlockCase> {};

TEST_P(FirstBlockBelowTwo, TakesTheStoredVMinusThree) {
    const FirstBlockCase &f = GetParam();
    const float v = f.step - std::floor(f.step);  // frame 1's fraction
    const bool reads_frame_0 = f.step < 1.0f;     // frame 1 reads source frame 0
    const FourPointWeights<double> good = lagrange_weights_order3(v);
    // The weight a faulty body would form, with v - 3 unrounded.
    FourPointWeights<double> bad = good;
    const double d = v, u1 = d - 1.0, u2 = d - 2.0, u3 = d - 3.0;
    (f.weight == 1 ? bad.p1 : bad.p2) = f.weight == 1
                                            ? static_cast<float>(((u3 * u2) * d) * 0.5)
                                            : static_cast<float>(((u3 * u1) * d) * -0.5);
    ASSERT_NE(f.weight == 1 ? good.p1 : good.p2, f.weight == 1 ? bad.p1 : bad.p2)
        << "v - 3 unrounded gives the same weight here";
    const auto frame_1_taps = [&](double h) {
        if (f.weight == 1) return Taps<double>{0.0, 0.0, h, 0.0};
        return Taps<double>{reads_frame_0 ? h : 0.0, h, 0.0, 0.0};
    };
    int32_t h = 0;
    for (int32_t candidate = 1; candidate <= 32767 && h == 0; ++candidate) {
        const Taps<double> t = frame_1_taps(candidate);
        if (round_to_int(order3_first_channel_sum(good, t)) !=
            round_to_int(order3_first_channel_sum(bad, t))) {
            h = candidate;
        }
    }
    ASSERT_NE(h, 0) << "no value shows the weight's error";

    // Two-channel output at order 3 from a one-channel source.
    Case c;
    c.stereo_out = true;
    c.order = 3.0f;
    c.step = f.step;
    c.samples.assign(200, 0);
    if (f.weight == 1) {
        c.initial_history[0] = static_cast<float>(h);
    } else {
        c.samples[0] = static_cast<int16_t>(h);
    }
    c.source_bytes = c.samples.size() * 2;
    c.words = 2 * 64;
    c.initial_words.assign(c.words, 0);
    const Result plain_result = run_case(c, plain_body());
    ASSERT_EQ(plain_result.words[2],
              round_to_int(order3_first_channel_sum(good, frame_1_taps(h))) * 2048)
        << "the fixture does not isolate the weight";
    expect_plain_bits(c);
}

INSTANTIATE_TEST_SUITE_P(
    FastPass, FirstBlockBelowTwo,
    ::testing::Values(FirstBlockCase{"p1_44100_to_48000", 44100.0f / 48000, 1},
                      FirstBlockCase{"p1_56000_to_48000", 56000.0f / 48000, 1},
                      FirstBlockCase{"p2_22050_to_48000", 22050.0f / 48000, 2}),
    [](const ::testing::TestParamInfo<FirstBlockCase> &info) { return info.param.name; });

// A block that ends where the source does: frames 0 to 63 at a step of 1/8
// read source frames 0 to 7, and the last quad (7, 7.125, 7.25, 7.375) lies
// wholly on frame 7, whether a body's blocks are of 32 frames (the second
// block ends there) or of 64. A block read by quads takes the four source
// frames from a quad's first, here 7 to 10. The source ends at an
// inaccessible page, so a read past it faults in any build. With 11
// readable frames the block must go frame by frame: the tight case is a
// two-channel source with one-channel output whose block ends in half a
// frame (its first sample alone is readable), where 10 whole frames and a
// half leave frame 10 to a load of frames 7 to 10, two bytes short. With 12
// the block is taken, and its loads end at frame 10, one frame (or half of
// one) before the page. A body that reads a chunk of eight frames by one
// load takes the eight source frames from the chunk's first: at a step of
// 1/16 the last chunk (3.5, 3.5625, ..., 3.9375) lies wholly on frame 3,
// and its load takes frames 3 to 10, so the same source ends are as tight
// for it. Each case runs at both steps.
struct GuardCase {
    const char *name;
    int layout;
    size_t source_bytes;
};

// The step, and the frames a load reads whole that it is tight for.
struct GuardStep {
    const char *name;
    float step;
};

class SourceEndAtAPage : public ::testing::TestWithParam<std::tuple<GuardStep, GuardCase>> {};

TEST_P(SourceEndAtAPage, IsNeverReadPast) {
    const auto &[s, g] = GetParam();
    Case c;
    c.stereo_out = stereo_out_of(g.layout);
    c.stereo_source = stereo_source_of(g.layout);
    c.order = 3.0f;
    c.step = s.step;
    c.samples.resize((g.source_bytes + 1) / 2);
    for (size_t i = 0; i < c.samples.size(); ++i) c.samples[i] = static_cast<int16_t>(1000 * i + 7);
    c.source_bytes = g.source_bytes;
    c.words = 64 * (c.stereo_out ? 2 : 1);
    c.initial_words.assign(c.words, 0);
    test_memory::GuardedPages memory(4096);
    const unsigned char *source = memory.place(
        {reinterpret_cast<const unsigned char *>(c.samples.data()), g.source_bytes}, true, 2);
    const Result expected = run_case(c, plain_body(), source);
    for (const NamedBody &body : bodies_this_cpu_runs()) {
        const Result got = run_case(c, body.run, source);
        EXPECT_EQ(got.words, expected.words) << body.name;
        EXPECT_EQ(got.last, expected.last) << body.name;
        EXPECT_EQ(got.history, expected.history) << body.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastPass, SourceEndAtAPage,
    ::testing::Combine(
        ::testing::Values(GuardStep{"quads", 0.125f}, GuardStep{"chunks_of_8", 0.0625f}),
        ::testing::Values(GuardCase{"mono_out_stereo_src_ending_in_half_a_frame", 2, 10 * 4 + 2},
                          GuardCase{"mono_out_stereo_src_11_frames", 2, 11 * 4},
                          GuardCase{"stereo_out_stereo_src_11_frames", 3, 11 * 4},
                          GuardCase{"mono_out_mono_src_11_frames", 0, 11 * 2},
                          GuardCase{"stereo_out_mono_src_11_frames_and_a_byte", 1, 11 * 2 + 1},
                          // Blocks taken (by a body that reads chunks of eight
                          // whole, at the step of 1/16).
                          GuardCase{"mono_out_mono_src_12_frames", 0, 12 * 2},
                          GuardCase{"stereo_out_mono_src_12_frames", 1, 12 * 2},
                          GuardCase{"mono_out_stereo_src_11_frames_and_a_half", 2, 11 * 4 + 2},
                          GuardCase{"stereo_out_stereo_src_12_frames", 3, 12 * 4})),
    [](const ::testing::TestParamInfo<std::tuple<GuardStep, GuardCase>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// One double whose stored() is the split the fast pass rounds with, so that
// the weight rules run on it exactly as on each lane of the fast pass.
struct SplitDouble {
    double x;
};
SplitDouble operator-(double a, SplitDouble b) { return {a - b.x}; }
SplitDouble operator-(SplitDouble a, double b) { return {a.x - b}; }
SplitDouble operator-(SplitDouble a) { return {-a.x}; }
SplitDouble operator*(SplitDouble a, SplitDouble b) { return {a.x * b.x}; }
SplitDouble operator*(SplitDouble a, double b) { return {a.x * b}; }

// a × b + c rounded once. On x86 by the instruction the AVX2 body fuses with
// (vfmadd), on a CPU that has it: a C library's fma need not be rounded once
// where the CPU has no such instruction (the 32-bit Windows runtime's goes
// through the x87 unit's wider format and rounds twice).
#if defined(__x86_64__) || defined(__i386__)
bool cpu_reports_fma();
[[gnu::target("fma")]] double fused_multiply_add(double a, double b, double c) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
bool cpu_fuses() { return cpu_reports_fma(); }
#else
double fused_multiply_add(double a, double b, double c) { return std::fma(a, b, c); }
bool cpu_fuses() { return true; }
#endif

// One double whose weighted sums are left unrounded (stored() keeps the
// double), so that a sum's every bit shows: with each product it adds fused,
// as the AVX2 body's lanes add them, or multiplied and added, as the plain
// pass does.
template <bool Fused>
struct SumDouble {
    double x;
};
template <bool Fused>
SumDouble<Fused> operator*(SumDouble<Fused> a, SumDouble<Fused> b) {
    return {a.x * b.x};
}
template <bool Fused>
SumDouble<Fused> operator+(SumDouble<Fused> a, SumDouble<Fused> b) {
    return {a.x + b.x};
}

}  // namespace

template <>
struct lagrange::Rounding<SplitDouble> {
    static SplitDouble stored(SplitDouble v) { return {split_to_single(v.x)}; }
};
template <bool Fused>
struct lagrange::Rounding<SumDouble<Fused>> {
    static SumDouble<Fused> stored(SumDouble<Fused> v) { return v; }
};
template <>
struct lagrange::ExactProductSum<SumDouble<true>> {
    static SumDouble<true> plus(SumDouble<true> c, SumDouble<true> a, SumDouble<true> b) {
        return {fused_multiply_add(a.x, b.x, c.x)};
    }
};

namespace {

// The exhaustive checks take every case natively, and every 4099th under
// sanitizers and emulators, where they would take too long.
#if !defined(LAGRANGE_TEST_SANITIZED) && !defined(LAGRANGE_TEST_EMULATED)
constexpr uint32_t exhaustive_stride = 1;
#else
constexpr uint32_t exhaustive_stride = 4099;
#endif

// Every single fraction from 2^-31 (the smallest step a pass can have, and
// so the smallest fraction) up to 1, and 0: each weight of every set, by the
// split, equals the plain pass's, converted to float. Natively all 2^28 of
// them (a few seconds); elsewhere (sanitizers, emulators) every 4099th.
TEST(SplitRounding, GivesEveryWeightAtEveryFraction) {
    constexpr uint32_t stride = exhaustive_stride;
    const auto same = [](double plain, SplitDouble split) { return plain == split.x; };
    uint64_t checked = 0;
    for (uint32_t b = bits(0x1p-31f); b <= bits(1.0f); b += stride) {
        const float v = b == bits(1.0f) ? 0.0f : std::bit_cast<float>(b);
        const Nodes<double> plain = nodes_at(v);
        const Nodes<SplitDouble> split{{plain.v}, {plain.u1}, {plain.u2}, {plain.u3}};
        const FourPointWeights<double> p = four_point_weights(plain);
        const FourPointWeights<SplitDouble> ps = four_point_weights(split);
        const ThreePointWeights<double> q = three_point_weights(plain);
        const ThreePointWeights<SplitDouble> qs = three_point_weights(split);
        const TwoPointWeights<double> w = two_point_weights(plain);
        const TwoPointWeights<SplitDouble> ws = two_point_weights(split);
        if (!(same(p.p0, ps.p0) && same(p.p1, ps.p1) && same(p.p2, ps.p2) && same(p.p3, ps.p3) &&
              same(q.q0, qs.q0) && same(q.q1, qs.q1) && same(q.q2, qs.q2) &&
              same(w.w_h0, ws.w_h0))) {
            FAIL() << "the split rounds a weight differently at v = " << std::hexfloat << v;
        }
        ++checked;
    }
    EXPECT_GE(checked, (uint64_t{31} << 23) / stride);
}

// Whether two four-point sets hold the same four weights.
bool same_set(const FourPointWeights<double> &a, const FourPointWeights<double> &b) {
    return a.p0 == b.p0 && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
}
FourPointWeights<double> as_doubles(const FourPointWeights<SplitDouble> &w) {
    return {w.p0.x, w.p1.x, w.p2.x, w.p3.x};
}

// The regrouped four-point set, by the split, and with its shared products
// (by the conversion, as the baseline body rounds, and by the split, as the
// AVX2 body does in 64-bit builds), at every fraction they are
// used for (every whole multiple of 2^-26 in [0, 1), from 1 + v as a block
// forms it), equals the plain pass's set. Natively all 2^26; elsewhere
// every 4099th.
TEST(SplitRounding, RegroupedSetIsThePlainSetAtFractionsOf26Bits) {
    constexpr uint32_t stride = exhaustive_stride;
    constexpr uint32_t count = uint32_t{1} << regrouped_fraction_bits;
    uint64_t checked = 0;
    for (uint32_t k = 0; k < count; k += stride) {
        const float v = std::ldexp(static_cast<float>(k), -regrouped_fraction_bits);  // exact
        const double one_plus_v = 1.0 + static_cast<double>(v);
        const FourPointWeights<double> p = four_point_weights(nodes_at(v));
        const FourPointWeights<double> r =
            as_doubles(four_point_weights(four_point_factors(SplitDouble{one_plus_v})));
        const FourPointWeights<double> s = four_point_weights_shared(one_plus_v),
                                       split = as_doubles(
                                           four_point_weights_shared(SplitDouble{one_plus_v}));
        if (!same_set(p, r)) {
            FAIL() << "the regrouped set differs at v = " << std::hexfloat << v;
        }
        if (!same_set(p, s) || !same_set(p, split)) {
            FAIL() << "the shared products differ at v = " << std::hexfloat << v;
        }
        ++checked;
    }
    EXPECT_EQ(checked, (count + stride - 1) / stride);
}

// At every fraction of at most 22 bits below the point (every whole multiple
// of 2^-22 in [0, 1)) v - 3 is a single already, so each form of the
// regrouped four-point set may take it without storing it: the same weights,
// with the shared products (the baseline body; by the split, the AVX2 body
// in 64-bit builds) and the factors by the split (the form the AVX2 body
// takes in the 32-bit build, which stores v - 3 all the same). One bit finer
// it is not: at
// v = 2^-23, v - 3 lies halfway between two singles and is stored as -3.
TEST(FourPointSet, VMinusThreeIsASingleAtFractionsOf22Bits) {
    constexpr uint32_t count = uint32_t{1} << single_u3_fraction_bits;
    for (uint32_t k = 0; k < count; k += exhaustive_stride) {
        const float v = std::ldexp(static_cast<float>(k), -single_u3_fraction_bits);  // exact
        const double one_plus_v = 1.0 + static_cast<double>(v);
        const Nodes<double> n = nodes_at(v);
        const SplitDouble split{one_plus_v};
        if (!(static_cast<float>(n.u3) == n.u3 &&
              same_set(four_point_weights_shared(one_plus_v),
                       four_point_weights_shared<true>(one_plus_v)) &&
              same_set(as_doubles(four_point_weights_shared(split)),
                       as_doubles(four_point_weights_shared<true>(split))) &&
              same_set(as_doubles(four_point_weights(four_point_factors(split))),
                       as_doubles(four_point_weights(four_point_factors<true>(split)))))) {
            FAIL() << "v - 3 is not a single at v = " << std::hexfloat << v;
        }
    }
    const double finer = 0x1p-23 - 3.0;
    EXPECT_EQ(static_cast<float>(finer), -3.0f);
    EXPECT_NE(finer, -3.0);
}

// The weighted sums are any doubles of their range: the split against the
// conversion on values of every binade a sum reaches, ties between two
// singles (the hard case for a rounding) among them.
TEST(SplitRounding, RoundsSumsAsTheConversionDoes) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 2000000; ++i) {
        const double significand = static_cast<double>((random() & 0xFFFFFF) | 0x1000000) / 0x1p24;
        const int exponent = static_cast<int>(random() % 200) - 120;  // 2^-120 .. 2^80
        double x = std::ldexp(significand, exponent);
        switch (i % 3) {
            case 0:  // exactly halfway between two singles
                x += std::ldexp(1.0, exponent - 24);
                break;
            case 1:  // just beside a tie
                x += std::ldexp(1.0, exponent - 24) *
                     (1.0 + std::ldexp(random() % 2 ? 1.0 : -1.0, -28));
                break;
            default:  // anything
                x += std::ldexp(static_cast<double>(random() >> 11), exponent - 77);
        }
        if (random() % 2) x = -x;
        ASSERT_EQ(split_to_single(x), static_cast<double>(static_cast<float>(x)))
            << std::hexfloat << x;
    }
}

// Each weighted sum with its products fused equals the sum of the two
// operations in every bit of the double, before its rounding to single,
// wherever the values meet the extremes of their range: the weights at the
// smallest fractions (2^-31 up), at the largest below 1, at 0, 1/2 and
// fractions of every length between, and every value a tap holds (x a
// 16-bit sample, the history values 16-bit samples stored as singles) at
// -32768, 32767, ±1, 0 and in between, in every combination of the four
// taps. Each product there is a weight (a single) times such a value, at
// most 40 significant bits, so fusing leaves only the addition to round;
// the one-channel sum's q2' × x is not exact, and is the one product the
// sum never fuses.
struct SumCase {
    const char *name;
    // The sum at fraction v over the taps, unrounded: fused or not.
    double (*sum)(float v, const Taps<double> &t, bool fused);
};

template <bool Fused>
Taps<SumDouble<Fused>> taps_as(const Taps<double> &t) {
    return {{t.x}, {t.h0}, {t.h1}, {t.h2}};
}
template <bool Fused>
TwoPointWeights<SumDouble<Fused>> weights_as(const TwoPointWeights<double> &w) {
    return {{w.w_h0}, {w.w_x}};
}
template <bool Fused>
ThreePointWeights<SumDouble<Fused>> weights_as(const ThreePointWeights<double> &w) {
    return {{w.q0}, {w.q1}, {w.q2}, {w.q2_unrounded}};
}
template <bool Fused>
FourPointWeights<SumDouble<Fused>> weights_as(const FourPointWeights<double> &w) {
    return {{w.p0}, {w.p1}, {w.p2}, {w.p3}};
}

// The sum of one rule at the weights of v, as each of the two.
#define LAGRANGE_SUM_CASE(rule, weights)                                          \
    SumCase {                                                                     \
        #rule, [](float v, const Taps<double> &t, bool fused) {                   \
            const auto w = weights(v);                                            \
            return fused ? rule(weights_as<true>(w), taps_as<true>(t)).x          \
                         : rule(weights_as<false>(w), taps_as<false>(t)).x;       \
        }                                                                         \
    }

class FusedSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(FusedSums, EqualTheUnfusedSumsAtTheExtremes) {
    if (!cpu_fuses()) GTEST_SKIP() << "no FMA on this CPU, where no body fuses";
    const SumCase &c = GetParam();
    std::vector<float> fractions = {0.0f, 0x1p-31f, 0x1p-30f, 0x1.fffffep-31f, 0.5f,
                                    1.0f - 0x1p-24f, 1.0f - 0x1p-23f, 0.999f, 0.25f + 0x1p-26f};
    // Fractions whose last bit lies 1 to 31 places below the point, as a
    // pass's fractions may: an odd multiple of 2^-bits, of at most 24
    // significant bits (a single).
    std::mt19937_64 random(31);
    for (int bits = 1; bits <= 31; ++bits) {
        const uint32_t mask = bits < 24 ? (1u << bits) - 1 : 0xFFFFFFu;
        for (int i = 0; i < 8; ++i) {
            const uint32_t m = (static_cast<uint32_t>(random()) & mask) | 1u;
            fractions.push_back(std::ldexp(static_cast<float>(m), -bits));  // exact, below 1
        }
    }
    const double values[] = {-32768.0, 32767.0, -1.0, 1.0, 0.0, -12345.0, 257.0};
    uint64_t checked = 0;
    for (const float v : fractions) {
        for (const double x : values) {
            for (const double h0 : values) {
                for (const double h1 : values) {
                    for (const double h2 : values) {
                        const Taps<double> t{x, h0, h1, h2};
                        const double unfused = c.sum(v, t, false), fused = c.sum(v, t, true);
                        if (std::bit_cast<uint64_t>(unfused) != std::bit_cast<uint64_t>(fused)) {
                            FAIL() << "fused " << std::hexfloat << fused << ", unfused " << unfused
                                   << " at v = " << v << ", x = " << x << ", history " << h0
                                   << ", " << h1 << ", " << h2;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GE(checked, uint64_t{200} * 7 * 7 * 7 * 7);
}

INSTANTIATE_TEST_SUITE_P(
    WeightedSums, FusedSums,
    ::testing::Values(LAGRANGE_SUM_CASE(order1_sum, lagrange_weights_order1),
                      LAGRANGE_SUM_CASE(order2_first_channel_sum, lagrange_weights_order2),
                      LAGRANGE_SUM_CASE(order2_second_channel_sum, lagrange_weights_order2),
                      LAGRANGE_SUM_CASE(order3_first_channel_sum, lagrange_weights_order3),
                      LAGRANGE_SUM_CASE(order3_second_channel_sum, lagrange_weights_order3),
                      LAGRANGE_SUM_CASE(one_channel_output_sum, lagrange_weights_order2)),
    [](const ::testing::TestParamInfo<SumCase> &info) { return std::string(info.param.name); });

// A block's positions are the running single-precision sum, frame for
// frame, and so is the position after it: at the host's steps, at steps
// that meet ties in some binade, tiny and large ones, over a pass of 64
// blocks from 0, across every binade the positions reach, up to whole
// numbers beyond 2^24, which no block takes; for blocks of each size a body
// takes (32 and 64 frames), with runs written two, four and eight positions
// at a time (the baseline body's vectors, the AVX2 body's and the AVX-512
// body's).
template <int Count, int RunLanes>
void expect_blocks_of_running_sums() {
    const float steps[] = {44100.0f / 48000, 22050.0f / 48000, 48000.0f / 44100, 1.0f, 0.5f, 0.1f,
                           2.5f, 1.0f + 0x1p-23f, 1.0f + 0x1p-20f, 0.75f + 0x1p-22f, 0x1p-20f,
                           0x1p-31f, 3.0f / 7.0f, 7.77f, 1000.5f,
                           // Positions that reach 2^24 and beyond, whole numbers.
                           0x1p19f + 0.5f, 123456.7f};
    for (float step : steps) {
        SCOPED_TRACE(std::to_string(step) + " in blocks of " + std::to_string(Count) +
                     ", runs written " + std::to_string(RunLanes) + " at a time");
        BlockPositions<Count, RunLanes> positions(step);
        typename BlockPositions<Count, RunLanes>::Block b;
        float position = 0.0f, running = 0.0f;
        for (int block = 0; block < 64; ++block) {
            if (!positions.next_block(position, b)) {
                // Positions a block cannot hold: the caller goes frame by frame.
                for (int j = 0; j < Count; ++j) running = running + step;
                position = running;
                continue;
            }
            for (int j = 0; j < Count; ++j) {
                ASSERT_EQ(std::ldexp(static_cast<double>(b.at(j)), -b.fraction_bits),
                          static_cast<double>(running))
                    << "block " << block << " frame " << j;
                running = running + step;
            }
            ASSERT_EQ(b.next, running) << "block " << block;
            position = b.next;
        }
    }
}

TEST(BlockPositions, AreTheRunningSum) {
    expect_blocks_of_running_sums<32, 2>();
    if (HasFatalFailure()) return;
    expect_blocks_of_running_sums<32, 4>();
    if (HasFatalFailure()) return;
    expect_blocks_of_running_sums<32, 8>();
    if (HasFatalFailure()) return;
    expect_blocks_of_running_sums<64, 2>();
    if (HasFatalFailure()) return;
    expect_blocks_of_running_sums<64, 4>();
    if (HasFatalFailure()) return;
    expect_blocks_of_running_sums<64, 8>();
}

// What the CPU says of AVX2, asked directly: leaf 7 of cpuid for the
// instructions, and the OS's saved register state (xgetbv) for the ymm halves.
bool cpu_reports_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;  // xmm and ymm state
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
#else
    return false;
#endif
}
// And of FMA: leaf 1 (its registers are the ymm ones AVX2 needs).
bool cpu_reports_fma() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_FMA);
#else
    return false;
#endif
}

// And of the AVX-512 body's extensions, F, DQ, BW and VL (leaf 7), with the
// system's saved state for the mask registers and both parts of the zmm
// registers beyond the ymm ones (XCR0 bits 5 to 7).
bool cpu_reports_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0xE0) != 0xE0) return false;
    constexpr unsigned extensions = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & extensions) == extensions;
#else
    return false;
#endif
}
// The provider runs the AVX-512 body exactly where the CPU has its
// extensions and AVX2 and FMA, the AVX2 body where it has AVX2 and FMA but
// not those (as every CPU qemu emulates), and the baseline body elsewhere (a
// CPU that reports AVX2 without FMA included): all are among the bodies
// compared above. A test stage whose CPU must take one body names it in
// LAGRANGE_EXPECTED_PASS_BODY.
TEST(FastPass, TheBodyChosenForThisCpu) {
    const bool avx2 = cpu_reports_avx2(), fma = cpu_reports_fma();
    EXPECT_EQ(cpu_runs_avx2(), avx2);
    const bool avx512 = avx2 && fma && cpu_reports_avx512();
    EXPECT_EQ(cpu_runs_avx2_and_fma(), avx2 && fma);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(cpu_runs_avx512(), avx512);
    EXPECT_EQ(body_for_this_cpu(), avx512        ? &fast_pass_avx512
                                   : avx2 && fma ? &fast_pass_avx2
                                                 : &fast_pass_baseline);
#else
    EXPECT_EQ(body_for_this_cpu(), &fast_pass_baseline);
#endif
    const std::string body = avx512 ? "AVX-512" : avx2 && fma ? "AVX2" : "baseline";
    std::printf("fast pass body on this CPU: %s\n", body.c_str());
    if (const char *expected = std::getenv("LAGRANGE_EXPECTED_PASS_BODY")) {
        EXPECT_EQ(body, expected);
    }
}

// A pass whose blocks a body takes, for the bodies' fault tests below.
[[maybe_unused]] Case faulting_case() {
    Case c;
    c.stereo_out = c.stereo_source = true;
    c.samples.assign(2000, 1000);
    c.source_bytes = c.samples.size() * 2;
    c.words = 1000;
    c.initial_words.assign(c.words, 0);
    return c;
}

// On an x86 CPU without AVX2 or without FMA the AVX2 body faults at once:
// so where the provider's tests pass on such a CPU, the provider did not
// choose it.
TEST(FastPassDeathTest, TheAvx2BodyFaultsOnACpuWithoutAvx2OrFma) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_reports_avx2() && cpu_reports_fma()) GTEST_SKIP() << "this CPU has AVX2 and FMA";
    const Case c = faulting_case();
#if defined(_WIN32)
    EXPECT_DEATH(run_case(c, &fast_pass_avx2), "");
#else
    EXPECT_EXIT(run_case(c, &fast_pass_avx2), ::testing::KilledBySignal(SIGILL), "");
#endif
#else
    GTEST_SKIP() << "no AVX2 body on this target";
#endif
}

// And the AVX-512 body faults at once on a CPU without AVX-512 (every CPU
// qemu emulates), so where the tests pass there, the provider did not
// choose it.
TEST(FastPassDeathTest, TheAvx512BodyFaultsOnACpuWithoutAvx512) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_reports_avx512()) GTEST_SKIP() << "this CPU has AVX-512";
    const Case c = faulting_case();
#if defined(_WIN32)
    EXPECT_DEATH(run_case(c, &fast_pass_avx512), "");
#else
    EXPECT_EXIT(run_case(c, &fast_pass_avx512), ::testing::KilledBySignal(SIGILL), "");
#endif
#else
    GTEST_SKIP() << "no AVX-512 body on this target";
#endif
}

}  // namespace
