// The caller's floating-point state, through the loaded provider. A mixing
// thread may run in any rounding mode, with flush-to-zero and
// denormals-are-zero (the FPCR's FZ on 64-bit ARM), with the invalid and
// denormal exceptions unmasked, with sticky exception flags left from its own
// work, and on x86 with the x87 unit set to anything at all. Each row of the
// table below is such a state. In every row a pass gives the same words,
// pointers, histories and step as in the default state, an order setting of
// any value stores and answers what it does in the default state and traps
// nowhere, and every operation leaves the control registers as it found
// them and clears no flag: the only flags that may appear are those the
// pass's arithmetic raises in the default state too. Loading and unloading
// leave the state alone, and a thread started while the provider is loaded
// starts in the state it would have without it.
#include <bit>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pass_record.h"
#include "provider_host.h"

namespace test_host {
namespace {

// The thread's floating-point state: the SSE control and status register
// (MXCSR) on x86, with the x87 control and status words beside it; the FPCR
// and FPSR on 64-bit ARM.
struct FloatState {
    uint32_t control = 0;  // MXCSR without its flags; FPCR
    uint32_t flags = 0;    // MXCSR's six exception flags; FPSR's cumulative flags
    uint16_t x87_control = 0, x87_status = 0;
};

// The x87 status word's exception flags, stack fault and error summary.
constexpr uint16_t x87_flags_and_summary = 0x00FF;

enum class Rounding { nearest, toward_zero, downward, upward };

#if defined(__x86_64__) || defined(__i386__)
constexpr bool has_x87 = true;
// MXCSR's flags: invalid, denormal, zero divide, overflow, underflow, inexact.
constexpr uint32_t all_flag_bits = 0x3F;
constexpr uint32_t two_flags = 0x0C;  // zero divide, overflow
constexpr uint32_t inexact = 0x20;
constexpr uint32_t flush_bits = 0x8000 | 0x0040;  // flush-to-zero, denormals-are-zero
constexpr uint32_t invalid_and_denormal_masks = 0x0080 | 0x0100;
constexpr uint32_t rounding_bits = 0x6000;
uint32_t rounding_field(Rounding r) {
    switch (r) {
        case Rounding::nearest:
            return 0;
        case Rounding::downward:
            return 0x2000;
        case Rounding::upward:
            return 0x4000;
        case Rounding::toward_zero:
            return 0x6000;
    }
    return 0;
}

// The x87 environment as fnstenv stores it (the 28-byte form).
struct X87Environment {
    uint16_t control, unused0, status, unused1, tags, unused2;
    uint32_t instruction_offset, instruction_selector, operand_offset, operand_selector;
};
static_assert(sizeof(X87Environment) == 28);

inline FloatState read_state() {
    uint32_t mxcsr;
    uint16_t control, status;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr)::"memory");
    __asm__ volatile("fnstcw %0" : "=m"(control)::"memory");
    __asm__ volatile("fnstsw %0" : "=m"(status)::"memory");
    return {mxcsr & ~all_flag_bits, mxcsr & all_flag_bits, control, status};
}

inline void write_state(const FloatState &s) {
    const uint32_t mxcsr = s.control | s.flags;
    __asm__ volatile("ldmxcsr %0" ::"m"(mxcsr) : "memory");
    // Both x87 words at once, the rest of its environment as it was.
    X87Environment environment;
    __asm__ volatile("fnstenv %0" : "=m"(environment)::"memory");
    environment.control = s.x87_control;
    environment.status = s.x87_status;
    __asm__ volatile("fldenv %0" ::"m"(environment) : "memory");
}
#elif defined(__aarch64__)
constexpr bool has_x87 = false;
constexpr uint32_t all_flag_bits = 0x9F;  // FPSR: IOC, DZC, OFC, UFC, IXC, IDC
constexpr uint32_t two_flags = 0x06;      // zero divide, overflow
constexpr uint32_t inexact = 0x10;
constexpr uint32_t flush_bits = 1u << 24;  // FZ
// The FPCR's trap enables of invalid (IOE) and input denormal (IDE); a CPU
// without trapping keeps them clear, and the row then runs with them clear.
constexpr uint32_t invalid_and_denormal_traps = (1u << 8) | (1u << 15);
constexpr uint32_t rounding_bits = 3u << 22;
uint32_t rounding_field(Rounding r) {
    switch (r) {
        case Rounding::nearest:
            return 0;
        case Rounding::upward:
            return 1u << 22;
        case Rounding::downward:
            return 2u << 22;
        case Rounding::toward_zero:
            return 3u << 22;
    }
    return 0;
}

inline FloatState read_state() {
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr)::"memory");
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr)::"memory");
    return {static_cast<uint32_t>(fpcr), static_cast<uint32_t>(fpsr) & all_flag_bits, 0, 0};
}

inline void write_state(const FloatState &s) {
    const uint64_t fpcr = s.control, fpsr = s.flags;
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr) : "memory");
    __asm__ volatile("msr fpsr, %0" ::"r"(fpsr) : "memory");
}
#else
#error "no floating-point state for this processor"
#endif

// The state this thread started with, its flags cleared.
FloatState default_state() {
    static const FloatState initial = [] {
        FloatState s = read_state();
        s.flags = 0;
        s.x87_status &= static_cast<uint16_t>(~x87_flags_and_summary);
        return s;
    }();
    return initial;
}

std::string describe(const FloatState &s) {
    char text[96];
    std::snprintf(text, sizeof text, "control %08x flags %02x", s.control, s.flags);
    std::string described = text;
    if (has_x87) {
        std::snprintf(text, sizeof text, " x87 control %04x status %04x", s.x87_control,
                      s.x87_status);
        described += text;
    }
    return described;
}

enum class Flags { none, two, every };

// One row of the floating-point-state table: a state a mixing thread may
// call the provider in. `two` flags are two that this arithmetic never
// raises, so that any flag an operation raises shows, and so would any it
// cleared; `every` flag set shows that none is cleared.
struct StateRow {
    const char *name;
    Rounding rounding;
    bool flush;  // flush-to-zero and denormals-are-zero; FZ on ARM
    Flags flags;
    bool unmasked;  // the invalid and the denormal exception trap
};
const StateRow state_rows[] = {
    {"default", Rounding::nearest, false, Flags::none, false},
    {"flush_to_zero_every_flag", Rounding::nearest, true, Flags::every, false},
    {"flush_to_zero_two_flags", Rounding::nearest, true, Flags::two, false},
    {"toward_zero", Rounding::toward_zero, false, Flags::two, false},
    {"downward", Rounding::downward, false, Flags::two, false},
    {"upward", Rounding::upward, false, Flags::two, false},
    {"upward_flush_to_zero_every_flag", Rounding::upward, true, Flags::every, false},
    {"invalid_and_denormal_unmasked", Rounding::nearest, false, Flags::two, true},
    {"toward_zero_flush_to_zero_unmasked", Rounding::toward_zero, true, Flags::two, true},
};

// The row's state as the thread holds it once written (a CPU may keep a bit
// of the control register clear that the row sets).
FloatState state_of(const StateRow &row) {
    FloatState s = default_state();
    s.control = (s.control & ~rounding_bits) | rounding_field(row.rounding);
    if (row.flush) s.control |= flush_bits;
    if (row.unmasked) {
#if defined(__x86_64__) || defined(__i386__)
        s.control &= ~invalid_and_denormal_masks;
#else
        s.control |= invalid_and_denormal_traps;
#endif
    }
    s.flags = row.flags == Flags::every ? all_flag_bits : row.flags == Flags::two ? two_flags : 0;
    const bool default_row = row.rounding == Rounding::nearest && !row.flush &&
                             row.flags == Flags::none && !row.unmasked;
    if (has_x87 && !default_row) {
        // x87: rounding toward zero, 24-bit precision, every exception
        // masked; precision, overflow and zero-divide flags set.
        s.x87_control = static_cast<uint16_t>((s.x87_control & ~0x0F00u) | 0x0C00u | 0x003Fu);
        s.x87_status = static_cast<uint16_t>((s.x87_status & ~x87_flags_and_summary) | 0x002C);
    }
    write_state(s);
    const FloatState held = read_state();
    write_state(default_state());
    return held;
}

// Runs `call` with the thread in `state` from just before it to just after
// it, and answers the state found then.
template <typename Call>
FloatState in_state(const FloatState &state, Call &&call) {
    write_state(state);
    call();
    const FloatState after = read_state();
    write_state(default_state());
    return after;
}

// What an operation must leave where the flags it raises are not known: the
// caller's control register and x87 words, and every flag the caller had.
std::string controls_and_flags_kept(const FloatState &before, const FloatState &after) {
    FloatState kept = after;
    kept.flags &= before.flags;
    return describe(kept);
}

// The state an operation must leave: the caller's, with the flags that the
// same operation raised in the default state added.
FloatState left_after(const FloatState &before, const FloatState &after_default) {
    FloatState allowed = before;
    allowed.flags |= after_default.flags;
    return allowed;
}

float single_of(uint32_t bits) { return std::bit_cast<float>(bits); }

struct PassCase {
    uint32_t flags;
    uint32_t order;  // the bits the preference is set to
    size_t frames;   // output frames per pass: below 32 frame by frame, above in blocks
};

std::string describe(const PassCase &c) {
    char text[96];
    std::snprintf(text, sizeof text, "flags %u order %08x frames %zu", c.flags, c.order, c.frames);
    return text;
}

// What a series of passes leaves for the host, and the state found after
// the setting of the order and after the last pass.
struct Left {
    std::vector<int32_t> words;
    std::vector<intptr_t> source_moved, accumulators_moved;
    std::vector<uint32_t> context_bits;  // histories, step, order
    FloatState after_setting, after_pass;
};

// The provider as shipped, whose passes run the body chosen for this CPU,
// and the test build of it whose passes run the baseline body.
struct Provider {
    const char *name;
    const char *(*path)();
};
const Provider providers[] = {{"shipped", &provider_path},
                              {"baseline_body", &baseline_provider_path}};
void PrintTo(const Provider &p, std::ostream *out) { *out << p.name; }
void PrintTo(const StateRow &row, std::ostream *out) { *out << row.name; }

class FloatEnvironmentTest : public ProviderTest,
                             public ::testing::WithParamInterface<std::tuple<Provider, StateRow>> {
protected:
    FloatEnvironmentTest() { library_path = std::get<0>(GetParam()).path(); }

    const StateRow &row() const { return std::get<1>(GetParam()); }

    static constexpr int passes = 3;

    // Sets the case's order and runs its passes on a fresh context at
    // 44100 -> 48000, with the thread in `state` around each call.
    Left run(const PassCase &c, const FloatState &state) {
        const uint32_t id = next_id++;
        DriverContext *driver = open_driver(id, 48000);
        SampleContext *context = open_sample(driver, id, 44100);
        Left left;
        const float order = single_of(c.order);
        left.after_setting =
            in_state(state, [&] { ops.set_sample_preference(context, ATTR_FILTER_ORDER, &order); });
        const std::vector<int16_t> source = noise(4 * c.frames * passes + 64, 1234);
        const size_t frame_words = words_per_frame(c.flags);
        std::mt19937 random(5678);
        left.words.resize(c.frames * frame_words * passes);
        for (int32_t &w : left.words) w = static_cast<int32_t>(random());
        const void *cursor = source.data();
        const void *source_end = source.data() + source.size();
        for (int p = 0; p < passes; ++p) {
            int32_t *start = left.words.data() + p * c.frames * frame_words;
            int32_t *accumulators = start;
            const void *before = cursor;
            int32_t answer = -1;
            left.after_pass = in_state(state, [&] {
                answer = ops.sample_process(context, &cursor, 0, source_end, &accumulators,
                                            start + c.frames * frame_words, 0, 0, 0, 0, 0, 0, 0,
                                            c.flags);
            });
            EXPECT_EQ(answer, 0);
            left.source_moved.push_back(static_cast<const unsigned char *>(cursor) -
                                        static_cast<const unsigned char *>(before));
            left.accumulators_moved.push_back(accumulators - start);
        }
        const float *fields[] = {context->left_history, context->right_history, &context->step,
                                 &context->order};
        const size_t counts[] = {3, 3, 1, 1};
        for (size_t f = 0; f < std::size(fields); ++f) {
            for (size_t i = 0; i < counts[f]; ++i) {
                left.context_bits.push_back(std::bit_cast<uint32_t>(fields[f][i]));
            }
        }
        return left;
    }

    // Runs the case in the default state and in the row's, and shows that
    // both leave the same and that the row's state is left as found.
    void expect_default_bits(const PassCase &c) {
        const std::string what = describe(c);
        const Left expected = run(c, default_state());
        // In the default state too, only flags change: the pass raises at
        // most inexact, the setting nothing.
        EXPECT_EQ(describe(expected.after_setting), describe(default_state())) << what;
        FloatState inexact_raised = default_state();
        inexact_raised.flags = expected.after_pass.flags & inexact;
        EXPECT_EQ(describe(expected.after_pass), describe(inexact_raised)) << what;
        const FloatState before = state_of(row());
        const Left got = run(c, before);
        const std::string in = what + " in " + describe(before);
        EXPECT_TRUE(got.words == expected.words) << "other words, " << in;
        EXPECT_EQ(got.source_moved, expected.source_moved) << in;
        EXPECT_EQ(got.accumulators_moved, expected.accumulators_moved) << in;
        EXPECT_EQ(got.context_bits, expected.context_bits) << in;
        EXPECT_EQ(describe(got.after_setting), describe(before)) << "after the setting, " << in;
        EXPECT_EQ(describe(got.after_pass), describe(left_after(before, expected.after_pass)))
            << "after the passes, " << in;
    }

    uint32_t next_id = 0x600;
};

constexpr uint32_t two_channel_layouts[] = {MIXOP_STEREO_OUT, MIXOP_STEREO_OUT | MIXOP_STEREO_SRC};

std::vector<PassCase> every_layout_order_and_path() {
    std::vector<PassCase> cases;
    for (uint32_t flags : {0u, 0u + MIXOP_STEREO_SRC, 0u + MIXOP_STEREO_OUT,
                           0u + (MIXOP_STEREO_OUT | MIXOP_STEREO_SRC)}) {
        for (float order : {0.0f, 1.0f, 2.0f, 3.0f, 2.25f}) {
            for (size_t frames : {size_t{7}, size_t{31}, size_t{1000}}) {
                cases.push_back({flags, std::bit_cast<uint32_t>(order), frames});
            }
        }
    }
    // Long passes, where other roundings drift by whole source frames.
    cases.push_back({0u, std::bit_cast<uint32_t>(3.0f), 8192});
    return cases;
}

TEST_P(FloatEnvironmentTest, PassesGiveTheDefaultStateBitsAndLeaveTheStateAsFound) {
    // Every case runs, and each failure names its case.
    for (const PassCase &c : every_layout_order_and_path()) expect_default_bits(c);
}

// The numbers of round-to-nearest, ties to even, from the arithmetic of the
// filter, in every state.
TEST_P(FloatEnvironmentTest, OperationsGiveTheRoundToNearestNumbers) {
    const FloatState before = state_of(row());
    // Driver and sample at 48000, order 3, two-channel output, source
    // {1001, 0, 0, 0}: step 1, every position whole, so v = 0 and frame 3
    // adds p0(0) x H[2] = 0.9959999322891235 x 1001 = 996.99593..., which
    // round-to-nearest makes 997 (toward zero or down, 996); frames 0 to 2
    // add the zero weights p3, p2, p1 at v = 0 times 1001.
    DriverContext *driver = open_driver(0x700, 48000);
    SampleContext *context = open_sample(driver, 0x701, 48000);
    const int16_t source[] = {1001, 0, 0, 0};
    Stretch stretch(8);
    const void *cursor = source;
    int32_t *accumulators = stretch.begin();
    const FloatState after_pass = in_state(before, [&] {
        ops.sample_process(context, &cursor, 0, source + 4, &accumulators, stretch.end(), 0, 0, 0,
                           0, 0, 0, 0, MIXOP_STEREO_OUT);
    });
    const std::vector<int32_t> expected_words = {0, 0, 0, 0, 0, 0, 997 * 2048, 997 * 2048};
    EXPECT_EQ(stretch.values(), expected_words);
    EXPECT_EQ(std::bit_cast<uint32_t>(context->step), 0x3F800000u);
    EXPECT_EQ(controls_and_flags_kept(before, after_pass), describe(before)) << "after the pass";

    // Steps: playback over output rate in double, stored single to nearest.
    // 8000 / 24000 = 1/3 lies between 0x3EAAAAAA and 0x3EAAAAAB, nearer the
    // second; 44100 / 48000 = 0.91875 between 0.918749988079071 (nearest) and
    // the single above it.
    struct StepCase {
        int32_t playback, output;
        uint32_t step;
    };
    for (const StepCase &s :
         {StepCase{8000, 24000, 0x3EAAAAABu},
          StepCase{44100, 48000, std::bit_cast<uint32_t>(0.918749988079071f)}}) {
        DriverContext *d = open_driver(0x710 + static_cast<uint32_t>(s.output), s.output);
        SampleContext *c = open_sample(d, 0x720 + static_cast<uint32_t>(s.playback), s.playback);
        Stretch empty(0);
        const void *from = source;
        int32_t *to = empty.begin();
        in_state(before, [&] {
            ops.sample_process(c, &from, 0, source + 4, &to, empty.end(), 0, 0, 0, 0, 0, 0, 0,
                               MIXOP_STEREO_OUT);
        });
        EXPECT_EQ(std::bit_cast<uint32_t>(c->step), s.step)
            << s.playback << " / " << s.output << " in " << describe(before);
    }

    // The output rate converted at open, to nearest with ties to even: at
    // 2^25 singles lie 4 apart, so 2^25 + 1 goes down to 2^25 (0x4C000000,
    // upward would give 2^25 + 4) and 2^25 + 3 up to 2^25 + 4 (0x4C000001,
    // toward zero or down would give 2^25).
    struct RateCase {
        int32_t rate;
        uint32_t output_rate;
    };
    for (const RateCase &r : {RateCase{33554433, 0x4C000000u}, RateCase{33554435, 0x4C000001u}}) {
        DriverContext *d = open_driver(static_cast<uint32_t>(r.rate), r.rate);
        SampleContext *c = nullptr;
        const FloatState after_open = in_state(before, [&] { c = ops.open_sample(d, 0x730); });
        ASSERT_NE(c, nullptr);
        opened.push_back(c);
        EXPECT_EQ(std::bit_cast<uint32_t>(c->output_rate), r.output_rate)
            << r.rate << " in " << describe(before);
        EXPECT_EQ(controls_and_flags_kept(before, after_open), describe(before))
            << "after the open";
    }
}

// Order preferences that the clamp must meet quietly: the default state's
// compares give NaN and every negative value (but -0) 0, anything above 3
// (+infinity) 3, and keep every value in [0, 3] bit for bit.
struct StrangeOrder {
    const char *name;
    uint32_t bits;
    uint32_t stored;
};
const StrangeOrder strange_orders[] = {
    {"quiet NaN", 0x7FC00000u, 0x00000000u},
    {"negative quiet NaN", 0xFFC00000u, 0x00000000u},
    {"signaling NaN", 0x7FA00000u, 0x00000000u},
    {"smallest denormal", 0x00000001u, 0x00000001u},
    {"largest denormal", 0x007FFFFFu, 0x007FFFFFu},
    {"negative smallest denormal", 0x80000001u, 0x00000000u},
    {"negative largest denormal", 0x807FFFFFu, 0x00000000u},
    {"infinity", 0x7F800000u, 0x40400000u},
    {"negative infinity", 0xFF800000u, 0x00000000u},
};

TEST_P(FloatEnvironmentTest, StrangeOrdersTrapNowhereAndAnswerAsInTheDefaultState) {
    const FloatState before = state_of(row());
    DriverContext *driver = open_driver(0x800, 48000);
    SampleContext *context = open_sample(driver, 0x801, 44100);
    uint32_t previous = 0x40400000u;  // 3.0 at open
    for (const StrangeOrder &o : strange_orders) {
        const float value = single_of(o.bits);
        uint32_t answer = 0, attribute = 0;
        const FloatState after = in_state(before, [&] {
            answer = ops.set_sample_preference(context, ATTR_FILTER_ORDER, &value);
            attribute = ops.sample_attribute(context, ATTR_FILTER_ORDER);
        });
        EXPECT_EQ(answer, previous) << o.name;
        EXPECT_EQ(attribute, o.stored) << o.name << " in " << describe(before);
        // Classified by its bits, the value raises no flag at all.
        EXPECT_EQ(describe(after), describe(before)) << o.name;
        previous = o.stored;
    }
    // Passes over each stored order, two-channel output, where it is read.
    for (const StrangeOrder &o : strange_orders) {
        for (uint32_t flags : two_channel_layouts) {
            for (size_t frames : {size_t{7}, size_t{100}}) expect_default_bits({flags, o.bits, frames});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, FloatEnvironmentTest,
                         ::testing::Combine(::testing::ValuesIn(providers),
                                            ::testing::ValuesIn(state_rows)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Loading runs the provider's attach and the runtime's start-up, unloading
// its detach: neither touches the state of the thread that loads.
TEST(FloatEnvironmentLoad, LoadingAndUnloadingLeaveTheThreadStateAlone) {
    zel32_reset();
    for (const StateRow &row : state_rows) {
        const FloatState before = state_of(row);
        Operations ops{};
        write_state(before);
        void *library = zel32_host::load_provider(provider_path(), provider_handle, ops);
        const FloatState after_load = read_state();
        const bool unloaded = library != nullptr && unload_library(library);
        const FloatState after_unload = read_state();
        write_state(default_state());
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(unloaded);
        EXPECT_EQ(describe(after_load), describe(before)) << row.name;
        EXPECT_EQ(describe(after_unload), describe(before)) << row.name;
    }
}

// A thread starts in the same state whether or not the provider is loaded:
// nothing that runs when a thread attaches resets it.
TEST(FloatEnvironmentLoad, ThreadsStartInTheSameStateWithTheProviderLoaded) {
    const auto state_of_a_new_thread = [] {
        FloatState found;
        std::thread([&found] { found = read_state(); }).join();
        return found;
    };
    const FloatState without = state_of_a_new_thread();
    zel32_reset();
    Operations ops{};
    void *library = zel32_host::load_provider(provider_path(), provider_handle, ops);
    ASSERT_NE(library, nullptr);
    const FloatState with = state_of_a_new_thread();
    EXPECT_TRUE(unload_library(library));
    EXPECT_EQ(describe(with), describe(without));
    if (has_x87) std::printf("a new thread starts with %s\n", describe(with).c_str());
}

}  // namespace
}  // namespace test_host
