// Fuzzes the provider's other operations as a host might call them, in any
// order: start-up and shut-down, the error text, attributes, preferences,
// and the opens and releases with the host's allocator failing at will. A
// small model of what each call must answer checks every answer.
//
// The provider stays loaded (libFuzzer keeps its coverage counters), so each
// input first brings it back to its load-time state through its own
// operations: the count to 0 and the error text empty. An input replays alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t handle = 0xF0220002u;

// Aborting is what makes libFuzzer treat the input as a crash and save it; the message on stderr
// tells which expectation broke.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "api fuzzer: %s\n", what);
    std::abort();
}
// Unlike assert, this stays active in builds that define NDEBUG.
void check(bool holds, const char *what) {
    if (!holds) fail(what);
}

// The order a setting stores, written independently of the provider.
uint32_t clamped(uint32_t bits) {
    // The comparisons work on the float value, but the answer is a bit pattern. For example 5.0
    // and +infinity both give 0x40400000, which is 3.0, while 1.5 passes both tests and keeps its
    // bits 0x3FC00000. A NaN fails both comparisons and falls through to 0.
    const float value = std::bit_cast<float>(bits);
    if (value > 3.0f) return 0x40400000u;
    if (value >= 0.0f) return bits;  // -0 compares equal to 0 and is kept
    return 0;                        // negatives and NaNs
}

// The order is held as raw bits so that it can be compared exactly with what the provider answers;
// as floats, -0 and 0 would look the same.
struct Sample {
    SampleContext *context;
    uint32_t order;
};

// Expected provider state for one input. An empty error text stands for a null answer from
// FLT_error. The two vectors hold the records that are still open, so a record must leave its
// vector when it is released, or it would be used or released again.
struct Model {
    uint32_t start_count = 0;
    std::string error_text;
    std::vector<DriverContext *> drivers;
    std::vector<Sample> samples;
};

void check_error(const zel32_host::Operations &ops, const Model &model) {
    const char *text = ops.error();
    if (model.error_text.empty()) {
        check(text == nullptr, "FLT_error answers a text where none was written");
    } else {
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        check(text != nullptr && model.error_text == text, "FLT_error answers the wrong text");
    }
}

int32_t any_token(FuzzedDataProvider &in) {
    // Holds the tokens that are served at either level, 0, -100 and -101, with their neighbours
    // -99 and -102, since a random 32-bit value would hardly ever hit them.
    static constexpr int32_t notable[] = {0, 1, -1, -100, -101, -99, -102, INT32_MIN, INT32_MAX};
    if (in.ConsumeBool()) return in.ConsumeIntegral<int32_t>();
    return notable[in.ConsumeIntegralInRange<size_t>(0, std::size(notable) - 1)];
}

// The vector must not be empty: size() - 1 would wrap to the largest size_t and the index would be
// out of range. Callers test for that first.
template <typename T>
size_t pick(FuzzedDataProvider &in, const std::vector<T> &from) {
    return in.ConsumeIntegralInRange<size_t>(0, from.size() - 1);
}

}  // namespace

zel32_host::Operations ops{};

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zel32_record_calls(0);
    if (zel32_host::load_provider(LAGRANGE_PROVIDER_PATH, handle, ops) == nullptr ||
        !zel32_host::all_resolved(ops)) {
        fail("cannot load the provider");
    }
    return 0;
}

// Shuts down until the provider says it is not started, then starts and
// shuts down once: count 0 and an empty text, as at load.
void back_to_load_state() {
    for (int guard = 0; ops.shutdown() != FILTER_NOT_INITIALIZED; ++guard) {
        // One input makes at most 256 start-ups, so a working count reaches 0 long before this
        // bound; a broken one fails here instead of hanging.
        check(guard < 1 << 20, "shut-down never reaches the not-started state");
    }
    // The loop ends on a refused shut-down, which writes "Not initialized". Only a start-up from
    // count 0 clears the text, and the shut-down after it takes the count back to 0 without
    // writing a text.
    check(ops.startup() == FILTER_OK && ops.shutdown() == FILTER_OK, "cannot restart");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Taken as a baseline, so that the check at the end sees just the records this input opened.
    const uint32_t blocks_before = zel32_live_blocks();
    back_to_load_state();
    Model model;
    check_error(ops, model);

    // An exhausted data provider answers the lowest value of a range, which would select start-up
    // over and over, so the loop stops when the bytes run out.
    for (int steps = 0; steps < 256 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
            case 0: {
                const int32_t code = ops.startup();
                check(code == (model.start_count == 0 ? FILTER_OK : FILTER_ALREADY_STARTED),
                      "FLT_startup answers the wrong code");
                // Must come before the increment, as it depends on the old count. Two start-ups in
                // a row answer FILTER_OK, then FILTER_ALREADY_STARTED, and leave the count at 2,
                // so two shut-downs succeed before one is refused.
                model.error_text = model.start_count == 0 ? "" : "Already started";
                ++model.start_count;
                break;
            }
            case 1: {
                const int32_t code = ops.shutdown();
                check(code == (model.start_count == 0 ? FILTER_NOT_INITIALIZED : FILTER_OK),
                      "FLT_shutdown answers the wrong code");
                // Only a refused shut-down writes a text; a successful one leaves an earlier
                // "Already started" in place.
                if (model.start_count == 0)
                    model.error_text = "Not initialized";
                else
                    --model.start_count;
                break;
            }
            case 2: {
                const bool fails = in.ConsumeIntegralInRange(0, 3) == 0;
                zel32_fail_allocations(fails ? 1 : 0);
                const uint32_t a = in.ConsumeIntegral<uint32_t>();
                DriverContext *driver = ops.open_driver(a, in.ConsumeIntegral<uint32_t>(), 0);
                // Switched off right after the open, so that the failure cannot reach a later
                // step.
                zel32_fail_allocations(0);
                if (fails) {
                    check(driver == nullptr, "an open succeeded without memory");
                    model.error_text = "Out of memory";
                } else {
                    // Success is expected at any start count, even 0, and leaves the error text as
                    // it was.
                    check(driver != nullptr && driver->host_driver == a, "FLT_open_driver failed");
                    model.drivers.push_back(driver);
                }
                break;
            }
            case 3:
                if (!model.drivers.empty()) {
                    const size_t i = pick(in, model.drivers);
                    check(ops.close_driver(model.drivers[i]) == FILTER_OK,
                          "release answers non-zero");
                    // Samples opened on this driver stay in the model and go on being used, so a
                    // driver may be released before its samples.
                    model.drivers.erase(model.drivers.begin() + static_cast<ptrdiff_t>(i));
                }
                break;
            case 4:
                if (!model.drivers.empty()) {
                    DriverContext *driver = model.drivers[pick(in, model.drivers)];
                    const bool fails = in.ConsumeIntegralInRange(0, 3) == 0;
                    // The output rate is not modelled: the open must succeed with any rate, zero
                    // and negative ones included, and with none set.
                    if (in.ConsumeBool())
                        zel32_set_output_rate(driver->host_driver, in.ConsumeIntegral<int32_t>());
                    else
                        zel32_clear_output_rate(driver->host_driver);
                    zel32_fail_allocations(fails ? 1 : 0);
                    SampleContext *context =
                        ops.open_sample(driver, in.ConsumeIntegral<uint32_t>());
                    zel32_fail_allocations(0);
                    if (fails) {
                        check(context == nullptr, "an open succeeded without memory");
                        model.error_text = "Out of memory";
                    } else {
                        check(context != nullptr && context->driver == driver,
                              "FLTSMP_open_sample failed");
                        // A new sample must start with order 3.0, given here as its bits.
                        model.samples.push_back({context, 0x40400000u});
                    }
                }
                break;
            case 5:
                if (!model.samples.empty()) {
                    const size_t i = pick(in, model.samples);
                    check(ops.close_sample(model.samples[i].context) == FILTER_OK,
                          "release answers non-zero");
                    model.samples.erase(model.samples.begin() + static_cast<ptrdiff_t>(i));
                }
                break;
            case 6:
                if (!model.samples.empty()) {
                    // A reference, because the new order has to be written back into the model.
                    Sample &s = model.samples[pick(in, model.samples)];
                    const int32_t token = in.ConsumeBool() ? 0 : any_token(in);
                    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
                    const float value = std::bit_cast<float>(bits);
                    const bool null_address = in.ConsumeIntegralInRange(0, 7) == 0;
                    // The answer is the order from before the call, and a null address only reads
                    // it. On a new sample, setting 5.0 answers 3.0 and stores 3.0; setting 1.5
                    // then answers 3.0, and the next call answers 1.5.
                    const uint32_t answer = ops.set_sample_preference(
                        s.context, token, null_address ? nullptr : &value);
                    if (token != 0) {
                        // The model's order stays unchanged here, so a later read also shows
                        // whether an unserved token altered the stored one.
                        check(answer == 0xFFFFFFFFu, "an unserved preference token is answered");
                    } else {
                        check(answer == s.order,
                              "the preference does not answer the previous order");
                        if (!null_address) s.order = clamped(bits);
                    }
                }
                break;
            case 7:
                if (!model.samples.empty()) {
                    const Sample &s = model.samples[pick(in, model.samples)];
                    const int32_t token = any_token(in);
                    const uint32_t answer = ops.sample_attribute(s.context, token);
                    // 0xFFFFFFFF is a NaN pattern, which clamped() never yields, so the refusal
                    // cannot be mistaken for an order.
                    check(answer == (token == 0 ? s.order : 0xFFFFFFFFu),
                          "the sample attribute is wrong");
                }
                break;
            case 8: {
                const int32_t token = any_token(in);
                const uintptr_t answer = ops.query_attribute(token);
                if (token == ATTR_VERSION)
                    check(answer == 0x100, "the version is wrong");
                else if (token == ATTR_NAME)
                    check(std::strcmp(reinterpret_cast<const char *>(answer),
                                      "Lagrangian Interpolator") == 0,
                          "the name is wrong");
                else
                    check(answer == 0, "an unknown provider attribute is answered");
                break;
            }
            case 9:
                check(ops.set_provider_preference(any_token(in), in.ConsumeIntegral<uint32_t>()) ==
                          -1,
                      "a provider preference is accepted");
                break;
            case 10:
                // Reading does not clear the text, so the model stays as it is and a repeated read
                // must answer the same.
                check_error(ops, model);
                break;
            // The hooks answer nothing; if one disturbed the provider's state, the checks of later
            // steps would have to show it.
            case 11:
                (in.ConsumeBool() ? ops.premix_process
                                  : ops.postmix_process)(in.ConsumeIntegral<uint32_t>());
                break;
        }
    }
    check_error(ops, model);
    // Whatever the input left open is released here, as the block count below must return to its
    // baseline.
    for (const Sample &s : model.samples) ops.close_sample(s.context);
    for (DriverContext *d : model.drivers) ops.close_driver(d);
    check(zel32_live_blocks() == blocks_before, "records are left allocated");
    check(zel32_bad_frees() == 0, "a block was freed that was not allocated");
    // The driver-level and sample-level tables are registered at load and withdrawn at detach, so
    // no number of shut-downs may remove them.
    check(zel32_interface_total() == 2, "the provider's interfaces went away");
    return 0;
}
