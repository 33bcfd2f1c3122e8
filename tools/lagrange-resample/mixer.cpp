/*
 * Drives the provider over a block of 16-bit frames, one pass at a time, and works out by
 * arithmetic what a pass does. The small functions replay the running single-precision position
 * for a step; mix uses them to refuse a pass that stands still and to cut the last pass to length.
 * In mix the source pointer that one pass leaves decides where the next one starts.
 */
#include "mixer.h"

#include <cmath>
#include <vector>

#include "zel32/zel32_control.h"

namespace resample {

namespace {
constexpr uint32_t host_driver = 1;
constexpr uint32_t host_sample = 1;
}  // namespace

float pass_step(int32_t playback_rate, int32_t output_rate) {
    return static_cast<float>(static_cast<double>(playback_rate) /
                              static_cast<double>(static_cast<float>(output_rate)));
}

// At step 0.5 over 2 frames the position runs 0, 0.5, 1, 1.5, 2, so 4 output frames lie inside.
// The step is added repeatedly because each addition rounds, and n * step could cross the end at
// another frame.
size_t frames_before_source_ends(float step, size_t frames, size_t pass_frames) {
    float position = 0.0f;
    for (size_t n = 0; n < pass_frames; ++n) {
        if (std::trunc(position) >= static_cast<double>(frames)) return n;
        position = position + step;
    }
    return pass_frames;
}

// Makes pass_frames - 1 additions, since the first frame sits at 0: 4 frames at step 0.5 end on
// 1.5 and give 1, and a one-frame pass gives 0.
size_t pass_advance(float step, size_t pass_frames) {
    float position = 0.0f;
    for (size_t n = 1; n < pass_frames; ++n) position = position + step;
    return static_cast<size_t>(std::floor(position));
}

size_t shortest_moving_pass(float step) {
    // The position reaches 1 after ceil(1 / step) additions or so; the rates
    // keep the step at 1000 / 768000 or more.
    float position = 0.0f;
    size_t frames = 1;
    while (position < 1.0f) {
        position = position + step;
        ++frames;
    }
    return frames;
}

// Needs an advance of at least 1, or the logarithm is minus infinity. For example, 4 frames at
// step 0.5 span 2 source frames but advance 1, which is -1200 cents.
double pass_pitch_error_cents(float step, size_t pass_frames) {
    const double advance = static_cast<double>(pass_advance(step, pass_frames));
    return 1200.0 * std::log2(advance / (static_cast<double>(pass_frames) * step));
}

size_t flush_frames(float step) { return static_cast<size_t>(std::ceil(3.0 * step)); }

bool mix(const zel32_host::Operations &ops, const Audio &input, const MixSettings &settings,
         const PassSink &sink, const Progress &progress, std::string &error) {
    const float step = pass_step(settings.playback_rate, settings.output_rate);
    // Each pass restarts at the frame it last read, so it must get past it.
    const size_t pass_frames = static_cast<size_t>(settings.pass_frames);
    // With no advance, the loop below would start every pass at the same frame and never end.
    if (pass_advance(step, pass_frames) < 1) {
        error =
            "the pass is too short to move through the source at this rate ratio "
            "(raise --pass-frames to " +
            std::to_string(shortest_moving_pass(step)) + " or more)";
        return false;
    }

    zel32_set_output_rate(host_driver, settings.output_rate);
    zel32_set_playback_rate(host_sample, settings.playback_rate);
    DriverContext *driver = ops.open_driver(host_driver, 0, 0);
    SampleContext *sample = driver != nullptr ? ops.open_sample(driver, host_sample) : nullptr;
    // A driver that failed to open also lands here, so only an opened one is closed.
    if (sample == nullptr) {
        const char *why = ops.error();
        error = std::string("the provider cannot open the sample: ") + (why ? why : "no reason");
        if (driver != nullptr) ops.close_driver(driver);
        return false;
    }
    ops.set_sample_preference(sample, ATTR_FILTER_ORDER, &settings.order);

    const uint32_t flags = (settings.channels == 2 ? MIXOP_STEREO_OUT : 0) |
                           (input.channels == 2 ? MIXOP_STEREO_SRC : 0);
    const size_t stride = static_cast<size_t>(input.channels);
    const int16_t *const begin = input.samples.data();
    const int16_t *const end = begin + input.frames() * stride;
    const size_t pass_words = static_cast<size_t>(settings.pass_frames) * settings.channels;
    std::vector<int32_t> accumulators(pass_words);

    bool ok = true;
    size_t frame = 0;  // where the next pass starts
    while (ok && frame < input.frames()) {
        std::fill(accumulators.begin(), accumulators.end(), 0);
        const void *source = begin + frame * stride;
        int32_t *words = accumulators.data();
        ops.sample_process(sample, &source, 0, end, &words, accumulators.data() + pass_words, 0, 0,
                           0, 0, 0, 0, 0, flags);
        // The pointer may lie far beyond the block: measure it as an address.
        const size_t left_on =
            (reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(begin)) /
            (2 * stride);
        // Counted from this pass's start, because frames_before_source_ends begins its position at
        // 0.
        const size_t remaining = input.frames() - frame;
        size_t produced = pass_frames;
        if (left_on >= input.frames()) {
            // The source ran out in this pass: the frames it made are those
            // whose position lay inside the block.
            produced = frames_before_source_ends(step, remaining, produced);
        }
        // Words past `produced` stay in the buffer and are not handed on.
        ok = sink(accumulators.data(), produced);
        if (!ok) error = "cannot write the output";
        frame = left_on;
        // The last pass can leave the pointer beyond the end, so the share is capped at 1.
        progress(static_cast<double>(std::min(frame, input.frames())) / input.frames());
    }
    ops.close_sample(sample);
    ops.close_driver(driver);
    return ok;
}

}  // namespace resample
