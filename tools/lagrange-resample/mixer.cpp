#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zel32/zel32_control.h"

namespace resample {

namespace {

constexpr uint32_t host_driver = 1;
constexpr uint32_t first_host_sample = 1;
constexpr size_t longest_pass = size_t{1} << 22;
// Frames read from the source at a time.
constexpr size_t block_frames = 16384;

// One sample the provider plays: its context, the channels of the source it
// reads, and the words per output frame its flags give.
struct Voice {
    SampleContext *sample = nullptr;
    int source_channels = 1;
    int words = 2;
    uint32_t flags = 0;
};

// The frames of the source that the passes can still reach, one plane per
// voice (its channels interleaved): absolute frames [base, base + count).
class Window {
public:
    Window(Source &source, const std::vector<Voice> &voices)
        : source_(source), voices_(voices), planes_(voices.size()) {}

    // Drops the frames before `frame` once they are a good share of the
    // window, then reads until `wanted` frames from `frame` on are there or
    // the source ends.
    bool fill(int64_t frame, size_t wanted, std::string &error) {
        const int64_t stale = std::min<int64_t>(frame - base_, static_cast<int64_t>(count_));
        if (stale > 0 && (static_cast<size_t>(stale) * 2 >= count_ || ended_)) {
            for (size_t v = 0; v < voices_.size(); ++v) {
                std::vector<int16_t> &plane = planes_[v];
                const size_t drop = static_cast<size_t>(stale) * voices_[v].source_channels;
                plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(drop));
            }
            base_ += stale;
            count_ -= static_cast<size_t>(stale);
        }
        const int channels = source_.channels();
        while (!ended_ && available(frame) < static_cast<int64_t>(wanted)) {
            block_.resize(block_frames * static_cast<size_t>(channels));
            size_t got = 0;
            if (!source_.read(block_.data(), block_frames, got, error)) return false;
            if (got == 0) {
                ended_ = true;
                break;
            }
            if (voices_.size() == 1) {
                planes_[0].insert(planes_[0].end(), block_.begin(),
                                  block_.begin() + static_cast<std::ptrdiff_t>(got * channels));
            } else {
                // One channel a voice.
                for (size_t v = 0; v < voices_.size(); ++v) {
                    std::vector<int16_t> &plane = planes_[v];
                    const size_t at = plane.size();
                    plane.resize(at + got);
                    for (size_t i = 0; i < got; ++i) plane[at + i] = block_[i * channels + v];
                }
            }
            count_ += got;
        }
        return true;
    }

    bool ended() const { return ended_; }
    int64_t base() const { return base_; }
    int64_t end() const { return base_ + static_cast<int64_t>(count_); }
    int64_t available(int64_t frame) const { return end() - frame; }
    const int16_t *frame_of(size_t voice, int64_t frame) const {
        return planes_[voice].data() +
               static_cast<size_t>(frame - base_) * voices_[voice].source_channels;
    }
    const int16_t *end_of(size_t voice) const {
        return planes_[voice].data() + count_ * voices_[voice].source_channels;
    }

private:
    Source &source_;
    const std::vector<Voice> &voices_;
    std::vector<std::vector<int16_t>> planes_;
    std::vector<int16_t> block_;
    int64_t base_ = 0;
    size_t count_ = 0;
    bool ended_ = false;
};

void close_voices(const zel32_host::Operations &ops, std::vector<Voice> &voices,
                  DriverContext *driver) {
    for (Voice &voice : voices) {
        if (voice.sample != nullptr) ops.close_sample(voice.sample);
    }
    if (driver != nullptr) ops.close_driver(driver);
}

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

float position_after(float step, size_t n) {
    float position = 0.0f;
    for (size_t i = 0; i < n; ++i) position = position + step;
    return position;
}

size_t pass_advance(float step, size_t pass_frames) {
    return static_cast<size_t>(std::floor(position_after(step, pass_frames - 1)));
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

double pass_pitch_error_cents(float step, double ratio, size_t pass_frames) {
    const double advance = static_cast<double>(pass_advance(step, pass_frames));
    return 1200.0 * std::log2(advance / (static_cast<double>(pass_frames) * ratio));
}

double mixed_pitch_error_cents(const MixResult &result, double ratio) {
    if (result.output_frames < 2 || result.last_position <= 0) return 0.0;
    return 1200.0 * std::log2(result.last_position /
                              (static_cast<double>(result.output_frames - 1) * ratio));
}

size_t pass_within_cents(float step, double ratio, double cents) {
    // A pass of n frames moves floor(position after n − 1 steps): one running
    // sum gives every length's advance.
    const double lowest = std::exp2(-cents / 1200.0), highest = std::exp2(cents / 1200.0);
    float position = 0.0f;
    size_t best = 0;
    double best_distance = 0;
    for (size_t n = 1; n <= longest_pass; ++n) {
        if (n > 1) position = position + step;
        const double advance = std::floor(position);
        if (advance < 1) continue;
        const double speed = advance / (static_cast<double>(n) * ratio);
        if (speed >= lowest && speed <= highest) return n;
        const double distance = std::fabs(std::log2(speed));
        if (best == 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    return best;
}

size_t flush_frames(float step) { return static_cast<size_t>(std::ceil(3.0 * step)); }

bool mix(const zel32_host::Operations &ops, Source &source, const MixSettings &settings,
         const PassSink &sink, const Progress &progress, MixResult &result, std::string &error) {
    result = MixResult{};
    const float step = pass_step(settings.playback_rate, settings.output_rate);
    // Each pass restarts at the frame it last read, so it must get past it.
    const size_t pass_frames = static_cast<size_t>(settings.pass_frames);
    const size_t advance = pass_advance(step, pass_frames);
    if (advance < 1) {
        error =
            "the pass is too short to move through the source at this rate ratio "
            "(raise --pass-frames to " +
            std::to_string(shortest_moving_pass(step)) + " or more)";
        return false;
    }
    // A whole pass reads source frames up to its last position's: those
    // `reach` frames are in the window before it runs, unless the source
    // ends first, so every pass sees what it would see of the whole input.
    const size_t reach = advance + 1;
    const float last_full_position = position_after(step, pass_frames - 1);

    const int channels = source.channels();
    std::vector<Voice> voices;
    if (channels <= 2) {
        const uint32_t stereo_out = MIXOP_STEREO_OUT, stereo_source = MIXOP_STEREO_SRC;
        voices.push_back(Voice{nullptr, channels, settings.output_channels,
                               (settings.output_channels == 2 ? stereo_out : 0u) |
                                   (channels == 2 ? stereo_source : 0u)});
    } else {
        voices.assign(static_cast<size_t>(channels), Voice{nullptr, 1, 2, MIXOP_STEREO_OUT});
    }

    zel32_set_output_rate(host_driver, settings.output_rate);
    DriverContext *driver = ops.open_driver(host_driver, 0, 0);
    for (size_t v = 0; v < voices.size() && driver != nullptr; ++v) {
        const uint32_t handle = first_host_sample + static_cast<uint32_t>(v);
        zel32_set_playback_rate(handle, settings.playback_rate);
        voices[v].sample = ops.open_sample(driver, handle);
        if (voices[v].sample == nullptr) break;
        ops.set_sample_preference(voices[v].sample, ATTR_FILTER_ORDER, &settings.order);
    }
    if (driver == nullptr || voices.back().sample == nullptr) {
        const char *why = ops.error();
        error = std::string("the provider cannot open the sample: ") + (why ? why : "no reason");
        close_voices(ops, voices, driver);
        return false;
    }

    Window window(source, voices);
    const size_t out_words = pass_frames * static_cast<size_t>(settings.output_channels);
    std::vector<int32_t> accumulators(pass_frames * static_cast<size_t>(voices[0].words));
    std::vector<int32_t> interleaved(voices.size() > 1 ? out_words : 0);

    bool ok = true;
    int64_t frame = 0;  // where the next pass starts
    while (ok) {
        ok = window.fill(frame, reach, error);
        if (!ok || window.available(frame) <= 0) break;
        int64_t left_on = -1;
        for (size_t v = 0; v < voices.size() && ok; ++v) {
            std::fill(accumulators.begin(), accumulators.end(), 0);
            const int16_t *const plane = window.frame_of(v, window.base());
            const void *cursor = window.frame_of(v, frame);
            int32_t *words = accumulators.data();
            ops.sample_process(voices[v].sample, &cursor, 0, window.end_of(v), &words,
                               accumulators.data() + accumulators.size(), 0, 0, 0, 0, 0, 0, 0,
                               voices[v].flags);
            // The pointer may lie far beyond the block: measure it as an address.
            const int64_t on =
                window.base() +
                static_cast<int64_t>(
                    (reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(plane)) /
                    (2 * static_cast<size_t>(voices[v].source_channels)));
            if (left_on >= 0 && on != left_on) {
                error = "the voices of one input moved apart";
                ok = false;
            }
            left_on = on;
            if (voices.size() > 1) {
                // The first word of each frame: a one-channel source puts
                // the same value into both.
                for (size_t n = 0; n < pass_frames; ++n) {
                    interleaved[n * voices.size() + v] = accumulators[2 * n];
                }
            }
        }
        if (!ok) break;
        size_t produced = pass_frames;
        float last_position = last_full_position;
        if (left_on >= window.end()) {
            // The source ran out in this pass (the window holds a whole
            // pass's reach unless it ended): the frames it made are those
            // whose position lay inside the source.
            produced = frames_before_source_ends(step, static_cast<size_t>(window.available(frame)),
                                                 produced);
            last_position = produced > 0 ? position_after(step, produced - 1) : 0.0f;
        }
        if (produced > 0) {
            result.last_position = static_cast<double>(frame) + last_position;
            result.output_frames += static_cast<int64_t>(produced);
        }
        ++result.passes;
        ok = sink(voices.size() > 1 ? interleaved.data() : accumulators.data(), produced);
        frame = left_on;
        progress(frame);
    }
    close_voices(ops, voices, driver);
    return ok;
}

}  // namespace resample
