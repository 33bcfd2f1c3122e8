// Fuzzes the resample-and-mix pass through the registered operation: all
// fourteen arguments, the rates and the order come from the input, and many
// passes run in a row on one context. Whatever arrives, the pass reads only
// the source block (guard pages fault on anything else), writes only the
// stretch (canaries), leaves the pointers where a host expects them, and
// keeps the context's state sound.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_memory.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t handle = 0xF0220001u;
constexpr size_t max_source_bytes = 1 << 14;
constexpr size_t max_words = 1 << 12;

zel32_host::Operations ops;
fuzz::GuardedBlock *block = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "pass fuzzer: %s\n", what);
    std::abort();
}

// Rates worth meeting often, or any 32-bit value.
int32_t rate(FuzzedDataProvider &in) {
    static constexpr int32_t notable[] = {0,     1,      -1,      22050,     44100,     48000,
                                          96000, -48000, 1 << 24, INT32_MAX, INT32_MIN, 4410};
    if (in.ConsumeBool()) return in.ConsumeIntegral<int32_t>();
    return notable[in.ConsumeIntegralInRange<size_t>(0, std::size(notable) - 1)];
}

uint32_t order_bits(FuzzedDataProvider &in) {
    static constexpr uint32_t notable[] = {0x40400000u, 0x00000000u, 0x80000000u, 0x3F000000u,
                                           0x3FC00000u, 0x40200000u, 0x402CCCCDu, 0x7FC00000u,
                                           0x7F800000u, 0xFF800000u, 0x40400001u, 0x00000001u};
    if (in.ConsumeBool()) return in.ConsumeIntegral<uint32_t>();
    return notable[in.ConsumeIntegralInRange<size_t>(0, std::size(notable) - 1)];
}

bool order_is_sound(uint32_t bits) {
    if (bits == 0x80000000u) return true;
    const float order = std::bit_cast<float>(bits);
    return order >= 0.0f && order <= 3.0f;
}

bool history_is_sound(const float (&h)[3]) {
    for (float value : h) {
        if (!(value >= -32768.0f && value <= 32767.0f) || value != std::trunc(value)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zel32_record_calls(0);
    if (zel32_host::load_provider(LAGRANGE_PROVIDER_PATH, handle, ops) == nullptr ||
        !zel32_host::all_resolved(ops)) {
        fail("cannot load the provider");
    }
    block = new fuzz::GuardedBlock(max_source_bytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint32_t driver_handle = 1, sample_handle = 2;
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
        zel32_set_output_rate(driver_handle, rate(in));
    } else {
        zel32_clear_output_rate(driver_handle);  // a host that writes no rate
    }
    DriverContext *driver = ops.open_driver(driver_handle, 0, 0);
    SampleContext *context = ops.open_sample(driver, sample_handle);
    if (driver == nullptr || context == nullptr) fail("an open failed");

    const int passes = in.ConsumeIntegralInRange(1, 12);
    std::vector<unsigned char> source;
    bool at_end = false;
    size_t resume = 0;  // byte offset the host continues from
    for (int p = 0; p < passes && in.remaining_bytes() > 0; ++p) {
        zel32_set_playback_rate(sample_handle, rate(in));
        if (in.ConsumeBool()) {
            const float order = std::bit_cast<float>(order_bits(in));
            ops.set_sample_preference(context, ATTR_FILTER_ORDER, &order);
        }
        const uint32_t flags = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                                : in.ConsumeIntegralInRange<uint32_t>(0, 15);
        if (resume == 0 || in.ConsumeBool()) {
            // A new block, any length, odd ones included.
            const size_t length = in.ConsumeIntegralInRange<size_t>(0, max_source_bytes);
            source = in.ConsumeBytes<unsigned char>(length);
            at_end = in.ConsumeBool();
            resume = 0;
        }
        const unsigned char *start = block->place(source, at_end);
        const unsigned char *cursor_start = start + resume;
        const void *source_cursor = cursor_start;
        const void *source_end = start + source.size();

        // A stretch of any size; its end may cut a word, or lie before its start.
        fuzz::CanaryStretch stretch(in.ConsumeIntegralInRange<size_t>(0, max_words));
        const int shape = in.ConsumeIntegralInRange(0, 3);
        intptr_t end_offset = static_cast<intptr_t>(stretch.words() * 4);
        if (shape == 1) end_offset += in.ConsumeIntegralInRange<intptr_t>(-3, 3);
        if (shape == 2) end_offset = -in.ConsumeIntegralInRange<intptr_t>(0, 256);
        if (shape == 3) end_offset = static_cast<intptr_t>(in.ConsumeIntegral<uint16_t>()) * -16;
        int32_t *accumulators = stretch.begin();
        const uintptr_t start_address = reinterpret_cast<uintptr_t>(accumulators);
        const void *accumulator_end =
            reinterpret_cast<const void *>(start_address + static_cast<uintptr_t>(end_offset));

        ops.sample_process(context, &source_cursor, in.ConsumeIntegral<uint32_t>(), source_end,
                           &accumulators, accumulator_end, 7, 8, 9, 10, 11, 12, 13, flags);

        if (!stretch.canaries_intact()) fail("a word outside the stretch was written");
        const intptr_t count = end_offset / 4;
        if (reinterpret_cast<uintptr_t>(accumulators) !=
            start_address + static_cast<uintptr_t>(count) * 4)
            fail("the accumulator pointer is not at the end of the stretch");
        const uintptr_t moved =
            reinterpret_cast<uintptr_t>(source_cursor) - reinterpret_cast<uintptr_t>(cursor_start);
        const uintptr_t stride = (flags & MIXOP_STEREO_SRC) ? 4 : 2;
        if (moved % stride != 0) fail("the source pointer is not on a frame");
        if (!order_is_sound(ops.sample_attribute(context, ATTR_FILTER_ORDER)))
            fail("the order left [0, 3]");
        if (!history_is_sound(context->left_history) || !history_is_sound(context->right_history))
            fail("a history holds something other than a 16-bit sample");

        // The host continues from where the pass left it, if still inside.
        const uintptr_t next = resume + moved;
        resume = next < source.size() ? next : 0;
    }
    ops.close_driver(context);
    ops.close_driver(driver);
    return 0;
}
