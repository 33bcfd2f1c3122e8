// The caller's floating-point state, through the loaded provider. A mixing
// thread may run with flush-to-zero and denormals-are-zero (the FPCR's FZ on
// 64-bit ARM), with sticky exception flags left from its own work, and on x86
// with the x87 unit set to anything at all. A pass gives the same words,
// pointers, histories and step in every such state as in the default one,
// leaves the control words as it found them, and never clears a flag: the
// only flags that may appear are those its arithmetic raises in the default
// state too. Loading and unloading leave the state alone, and a thread
// started while the provider is loaded starts in the state it would have
// without it.
#include <bit>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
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

#if defined(__x86_64__) || defined(__i386__)
constexpr bool has_x87 = true;
// MXCSR's flags: invalid, denormal, zero divide, overflow, underflow, inexact.
constexpr uint32_t sse_flag_bits = 0x3F;
constexpr uint32_t flush_to_zero = 0x8000, denormals_are_zero = 0x0040;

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
    return {mxcsr & ~sse_flag_bits, mxcsr & sse_flag_bits, control, status};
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
constexpr uint32_t fpsr_flag_bits = 0x9F;  // IOC, DZC, OFC, UFC, IXC, IDC
constexpr uint32_t flush_to_zero = 1u << 24;

inline FloatState read_state() {
    uint64_t fpcr, fpsr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr)::"memory");
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr)::"memory");
    return {static_cast<uint32_t>(fpcr), static_cast<uint32_t>(fpsr) & fpsr_flag_bits, 0, 0};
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

// What a mixing thread runs with. `all_flags`: every sticky flag already set;
// otherwise two that this arithmetic never raises, so that any flag the pass
// raises shows, and so would any it cleared.
FloatState mixing_state(bool all_flags) {
    FloatState s = default_state();
#if defined(__x86_64__) || defined(__i386__)
    s.control |= flush_to_zero | denormals_are_zero;
    s.flags = all_flags ? sse_flag_bits : 0x0C;  // zero divide, overflow
    // x87: rounding toward zero, 24-bit precision, every exception masked;
    // precision, overflow and zero-divide flags set.
    s.x87_control = static_cast<uint16_t>((s.x87_control & ~0x0F00u) | 0x0C00u | 0x003Fu);
    s.x87_status = static_cast<uint16_t>((s.x87_status & ~x87_flags_and_summary) | 0x002C);
#else
    s.control |= flush_to_zero;
    s.flags = all_flags ? fpsr_flag_bits : 0x06;  // zero divide, overflow
#endif
    return s;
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

struct PassCase {
    uint32_t flags;
    float order;
    size_t frames;  // output frames per pass: below 32 frame by frame, above in blocks
};

// What a series of passes leaves for the host.
struct Left {
    std::vector<int32_t> words;
    std::vector<intptr_t> source_moved, accumulators_moved;
    std::vector<uint32_t> context_bits;  // histories, step, order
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

class FloatEnvironmentTest : public ProviderTest, public ::testing::WithParamInterface<Provider> {
protected:
    FloatEnvironmentTest() { library_path = GetParam().path(); }

    static constexpr int passes = 3;

    // Runs the case's passes on a fresh context with the thread in `state`
    // from just before each call to just after it; `after` gets the state
    // found then, at the last pass.
    Left run(const PassCase &c, const FloatState &state, FloatState &after) {
        const uint32_t id = next_id++;
        DriverContext *driver = open_driver(id, 48000);
        SampleContext *context = open_sample(driver, id, 44100);
        set_order(context, c.order);
        const std::vector<int16_t> source = noise(4 * c.frames * passes + 64, 1234);
        const size_t frame_words = words_per_frame(c.flags);
        std::mt19937 random(5678);
        Left left;
        left.words.resize(c.frames * frame_words * passes);
        for (int32_t &w : left.words) w = static_cast<int32_t>(random());
        const void *cursor = source.data();
        const void *source_end = source.data() + source.size();
        for (int p = 0; p < passes; ++p) {
            int32_t *start = left.words.data() + p * c.frames * frame_words;
            int32_t *accumulators = start;
            const void *before = cursor;
            write_state(state);
            const int32_t answer = ops.sample_process(
                context, &cursor, 0, source_end, &accumulators, start + c.frames * frame_words,
                0, 0, 0, 0, 0, 0, 0, c.flags);
            after = read_state();
            write_state(default_state());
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

    uint32_t next_id = 0x600;
};

std::vector<PassCase> every_layout_order_and_path() {
    std::vector<PassCase> cases;
    for (uint32_t flags : {0u, 0u + MIXOP_STEREO_SRC, 0u + MIXOP_STEREO_OUT,
                           0u + (MIXOP_STEREO_OUT | MIXOP_STEREO_SRC)}) {
        for (float order : {0.0f, 1.0f, 2.0f, 3.0f, 2.25f}) {
            for (size_t frames : {size_t{7}, size_t{31}, size_t{1000}}) {
                cases.push_back({flags, order, frames});
            }
        }
    }
    return cases;
}

TEST_P(FloatEnvironmentTest, MixingThreadStateGivesTheDefaultWordsAndIsLeftAsFound) {
    for (const PassCase &c : every_layout_order_and_path()) {
        const std::string what = "flags " + std::to_string(c.flags) + " order " +
                                 std::to_string(c.order) + " frames " + std::to_string(c.frames);
        FloatState after_default;
        const Left expected = run(c, default_state(), after_default);
        // In the default state too, only flags change: those that this
        // pass's arithmetic raises (inexact, for one).
        FloatState raised = default_state();
        raised.flags = after_default.flags;
        EXPECT_EQ(describe(after_default), describe(raised)) << what;
        for (bool all_flags : {true, false}) {
            const FloatState before = mixing_state(all_flags);
            FloatState after;
            const Left got = run(c, before, after);
            const std::string in = what + " in " + describe(before);
            EXPECT_TRUE(got.words == expected.words) << "other words, " << in;
            EXPECT_EQ(got.source_moved, expected.source_moved) << in;
            EXPECT_EQ(got.accumulators_moved, expected.accumulators_moved) << in;
            EXPECT_EQ(got.context_bits, expected.context_bits) << in;
            FloatState allowed = before;
            allowed.flags |= after_default.flags;
            EXPECT_EQ(describe(after), describe(allowed)) << what;
        }
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, FloatEnvironmentTest, ::testing::ValuesIn(providers),
                         [](const auto &info) { return std::string(info.param.name); });

// Loading runs the provider's attach and the runtime's start-up, unloading
// its detach: neither touches the state of the thread that loads.
TEST(FloatEnvironmentLoad, LoadingAndUnloadingLeaveTheThreadStateAlone) {
    zel32_reset();
    for (bool all_flags : {true, false}) {
        const FloatState before = mixing_state(all_flags);
        Operations ops{};
        write_state(before);
        void *library = zel32_host::load_provider(provider_path(), provider_handle, ops);
        const FloatState after_load = read_state();
        const bool unloaded = library != nullptr && unload_library(library);
        const FloatState after_unload = read_state();
        write_state(default_state());
        ASSERT_NE(library, nullptr);
        EXPECT_TRUE(unloaded);
        EXPECT_EQ(describe(after_load), describe(before));
        EXPECT_EQ(describe(after_unload), describe(before));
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
