// Fuzzes the resample-and-mix pass through the registered operation against
// the plain pass: all fourteen arguments, the rates, the order and the
// caller's floating-point state come from the input, and many passes run in a
// row on one context. After every pass each accumulator word, both pointers,
// both histories and the step must be those of the plain pass over the same
// block, stretch and sample, run in the default floating-point state; the
// caller's state must be as it was. The source block and the stretch each sit
// against inaccessible pages (whichever end the input chooses), so a read or
// write just beyond either faults at once, and the bytes beside them are
// compared too.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/pass_step.h"
#include "filter/plain_pass.h"
#include "guarded_memory.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t handle = 0xF0220001u;
constexpr size_t max_source_bytes = 1 << 14;
constexpr size_t max_words = 1 << 12;

zel32_host::Operations ops;
test_memory::GuardedPages *source_pages = nullptr;
test_memory::GuardedPages *accumulator_pages = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "pass fuzzer: %s\n", what);
    std::abort();
}
void check(bool holds, const char *what) {
    if (!holds) fail(what);
}

// Rates worth meeting often, or any 32-bit value.
int32_t rate(FuzzedDataProvider &in) {
    static constexpr int32_t notable[] = {0,     1,      -1,      22050,     44100,     48000,
                                          96000, -48000, 1 << 24, INT32_MAX, INT32_MIN, 4410};
    if (in.ConsumeBool()) return in.ConsumeIntegral<int32_t>();
    return notable[in.ConsumeIntegralInRange<size_t>(0, std::size(notable) - 1)];
}

uint32_t order_bits(FuzzedDataProvider &in) {
    static constexpr uint32_t notable[] = {
        0x40400000u, 0x00000000u, 0x80000000u, 0x3F000000u, 0x3FC00000u, 0x40200000u,
        0x402CCCCDu, 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x40400001u, 0x00000001u,
        0x807FFFFFu, 0x007FFFFFu, 0x7FA00000u, 0xFFC00000u, 0x80000001u};
    if (in.ConsumeBool()) return in.ConsumeIntegral<uint32_t>();
    return notable[in.ConsumeIntegralInRange<size_t>(0, std::size(notable) - 1)];
}

// The order a setting stores, as the compares of the default state give it.
uint32_t clamped(uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    if (value > 3.0f) return 0x40400000u;
    if (value >= 0.0f) return bits;  // -0 compares equal to 0 and is kept
    return 0;                        // negatives and NaNs
}

// The caller's floating-point state around each operation. On x86 (where
// the fuzzers run) any rounding mode, flush-to-zero with
// denormals-are-zero, the invalid and denormal exceptions unmasked, and two
// sticky flags set; each operation must leave the control bits as they were
// and clear no flag.
#if defined(__x86_64__) || defined(__i386__)
using CallerState = uint32_t;  // MXCSR
constexpr CallerState default_state = 0x1F80;
constexpr CallerState flag_bits = 0x3F;

CallerState read_state() {
    CallerState value;
    __asm__ volatile("stmxcsr %0" : "=m"(value) : : "memory");
    return value;
}
void write_state(CallerState value) { __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory"); }

CallerState caller_state(FuzzedDataProvider &in) {
    const uint8_t choice = in.ConsumeIntegral<uint8_t>();
    CallerState state = default_state | (static_cast<CallerState>(choice & 3) << 13);
    if (choice & 4) state |= 0x8040;    // flush-to-zero, denormals-are-zero
    if (choice & 8) state &= ~0x0180u;  // invalid and denormal unmasked
    if (choice & 16) state |= 0x000C;   // zero-divide and overflow flags
    return state;
}

// Runs `call` in `state`, and is back in the default state before anything
// else of the fuzzer computes.
template <typename Call>
void in_state(CallerState state, Call &&call) {
    write_state(state);
    call();
    const CallerState after = read_state();
    write_state(default_state);
    check((after & ~flag_bits) == (state & ~flag_bits), "an operation changed the control bits");
    check((after & state & flag_bits) == (state & flag_bits), "an operation cleared a flag");
}
#else
using CallerState = int;
CallerState caller_state(FuzzedDataProvider &in) { return in.ConsumeIntegral<uint8_t>(); }
template <typename Call>
void in_state(CallerState, Call &&call) {
    call();
}
#endif

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Frames whose samples the layout takes lie wholly before the end: frame i
// takes bytes [i × stride, i × stride + taken).
uint64_t frames_before_end(uintptr_t cursor, uintptr_t end, lagrange::Layout layout) {
    const uint64_t bytes = end > cursor ? end - cursor : 0;
    const uint64_t stride = layout.stereo_source ? 4 : 2;
    const uint64_t taken = layout.stereo_source && layout.stereo_out ? 4 : 2;
    return bytes >= taken ? (bytes - taken) / stride + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zel32_record_calls(0);
    if (zel32_host::load_provider(LAGRANGE_PROVIDER_PATH, handle, ops) == nullptr ||
        !zel32_host::all_resolved(ops)) {
        fail("cannot load the provider");
    }
    source_pages = new test_memory::GuardedPages(max_source_bytes);
    accumulator_pages = new test_memory::GuardedPages(max_words * 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint32_t driver_handle = 1, sample_handle = 2;
    const CallerState state = caller_state(in);
    float output_rate = 0.0f;  // what a host that writes no rate leaves
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
        const int32_t r = rate(in);
        zel32_set_output_rate(driver_handle, r);
        output_rate = static_cast<float>(r);
    } else {
        zel32_clear_output_rate(driver_handle);
    }
    DriverContext *driver = ops.open_driver(driver_handle, 0, 0);
    SampleContext *context = nullptr;
    in_state(state, [&] { context = ops.open_sample(driver, sample_handle); });
    check(driver != nullptr && context != nullptr, "an open failed");
    check(bits(context->output_rate) == bits(output_rate), "another output rate");

    const int passes = in.ConsumeIntegralInRange(1, 12);
    std::vector<unsigned char> source;
    bool at_end = false;
    size_t resume = 0;  // byte offset the host continues from
    for (int p = 0; p < passes && in.remaining_bytes() > 0; ++p) {
        const int32_t playback_rate = rate(in);
        zel32_set_playback_rate(sample_handle, playback_rate);
        if (in.ConsumeBool()) {
            const uint32_t requested = order_bits(in);
            const uint32_t previous = bits(context->order);
            float value;
            std::memcpy(&value, &requested, sizeof value);
            uint32_t answer = 0;
            in_state(state, [&] {
                answer = ops.set_sample_preference(context, ATTR_FILTER_ORDER, &value);
            });
            check(answer == previous, "the setting answered another order");
            check(bits(context->order) == clamped(requested), "the setting stored another order");
        }
        const uint32_t flags = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                                : in.ConsumeIntegralInRange<uint32_t>(0, 15);
        const lagrange::Layout layout{(flags & MIXOP_STEREO_OUT) != 0,
                                      (flags & MIXOP_STEREO_SRC) != 0};
        if (resume == 0 || in.ConsumeBool()) {
            // A new block, any length, odd ones included.
            const size_t length = in.ConsumeIntegralInRange<size_t>(0, max_source_bytes);
            source = in.ConsumeBytes<unsigned char>(length);
            at_end = in.ConsumeBool();
            resume = 0;
        }
        const uintptr_t start =
            reinterpret_cast<uintptr_t>(source_pages->place(source, at_end, 2, 0xA5));
        // The host's source pointer and end: where it continues from and the
        // block's end, or a pointer past the end, or an end before the start.
        uintptr_t cursor = start + resume;
        uintptr_t end = start + source.size();
        const int source_shape = in.ConsumeIntegralInRange(0, 5);
        if (source_shape == 4) cursor = end + 2 * in.ConsumeIntegralInRange<uintptr_t>(0, 64);
        if (source_shape == 5) end = cursor - in.ConsumeIntegralInRange<uintptr_t>(1, 64);

        // A stretch of any size; its end may cut a word, or lie before its start.
        const size_t words = in.ConsumeIntegralInRange<size_t>(0, max_words);
        std::vector<unsigned char> initial(words * 4);
        for (size_t i = 0; i < words; ++i) {
            const uint32_t w = static_cast<uint32_t>(i) * 977u + 0x6B1D5EEDu;
            std::memcpy(&initial[4 * i], &w, 4);
        }
        unsigned char *first_word = accumulator_pages->place(initial, in.ConsumeBool(), 4, 0x5C);
        const int shape = in.ConsumeIntegralInRange(0, 3);
        intptr_t end_offset = static_cast<intptr_t>(words * 4);
        if (shape == 1) end_offset += in.ConsumeIntegralInRange<intptr_t>(-3, 3);
        if (shape == 2) end_offset = -in.ConsumeIntegralInRange<intptr_t>(0, 256);
        if (shape == 3) end_offset = static_cast<intptr_t>(in.ConsumeIntegral<uint16_t>()) * -16;
        const uintptr_t accumulator_start = reinterpret_cast<uintptr_t>(first_word);
        const uintptr_t accumulator_end = accumulator_start + static_cast<uintptr_t>(end_offset);

        // The plain pass over the same block, stretch and sample.
        const std::span<unsigned char> pages = accumulator_pages->data();
        std::vector<unsigned char> expected(pages.begin(), pages.end());
        float left[3], right[3], order = context->order;
        std::memcpy(left, context->left_history, sizeof left);
        std::memcpy(right, context->right_history, sizeof right);
        const float step = lagrange::pass_step(playback_rate, context->output_rate);
        const intptr_t count = end_offset / 4;
        uintptr_t expected_cursor = cursor;
        if (lagrange::step_is_usable(step)) {
            lagrange::PassBlock block{};
            block.source = reinterpret_cast<const unsigned char *>(cursor);
            block.readable_frames = frames_before_end(cursor, end, layout);
            block.accumulators =
                expected.data() + (accumulator_start - reinterpret_cast<uintptr_t>(pages.data()));
            block.output_frames =
                count > 0 ? static_cast<uint64_t>(count) / (layout.stereo_out ? 2 : 1) : 0;
            block.step = step;
            const lagrange::FrameIndex last =
                lagrange::plain_pass(layout, {left, right, &order}, block);
            expected_cursor =
                cursor + static_cast<uintptr_t>(last) * (layout.stereo_source ? 4 : 2);
        }

        const void *source_cursor = reinterpret_cast<const void *>(cursor);
        int32_t *accumulators = reinterpret_cast<int32_t *>(first_word);
        const uint32_t host_value = in.ConsumeIntegral<uint32_t>();
        in_state(state, [&] {
            ops.sample_process(context, &source_cursor, host_value,
                               reinterpret_cast<const void *>(end), &accumulators,
                               reinterpret_cast<const void *>(accumulator_end), 7, 8, 9, 10, 11, 12,
                               13, flags);
        });

        check(std::memcmp(pages.data(), expected.data(), pages.size()) == 0,
              "other accumulator words, or a byte beside the stretch written");
        check(reinterpret_cast<uintptr_t>(source_cursor) == expected_cursor,
              "another source pointer");
        check(reinterpret_cast<uintptr_t>(accumulators) ==
                  accumulator_start + static_cast<uintptr_t>(count) * 4,
              "the accumulator pointer is not at the end of the stretch");
        check(std::memcmp(context->left_history, left, sizeof left) == 0 &&
                  std::memcmp(context->right_history, right, sizeof right) == 0,
              "other histories");
        check(bits(context->step) == bits(step), "another step");
        check(bits(context->order) == bits(order), "the pass changed the order");

        // The host continues from where the pass left it, if still inside.
        const uintptr_t next = reinterpret_cast<uintptr_t>(source_cursor) - start;
        resume = source_shape < 4 && next < source.size() ? next : 0;
    }
    ops.close_driver(context);
    ops.close_driver(driver);
    return 0;
}
