// One mixing pass recorded whole: the words it leaves in the stretch, how far
// it moves both pointers, and the sample's histories and step afterwards. A
// pass is recorded as a host runs it, through the registered operation, or as
// the plain pass of the filter library defines it; the tests that drive long
// series of passes (from several threads at once, across reloads of the
// provider) compare such records. Nothing here uses GoogleTest, so any thread
// may record.
#ifndef LAGRANGE_TESTS_PASS_RECORD_H
#define LAGRANGE_TESTS_PASS_RECORD_H

#include <lagrange/lagrange.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filter/pass_block.h"
#include "zel32/provider_loader.h"

namespace test_host {

// The four layouts of a pass, as mixing flags.
inline constexpr uint32_t mono_out_mono_src = 0;
inline constexpr uint32_t mono_out_stereo_src = MIXOP_STEREO_SRC;
inline constexpr uint32_t stereo_out_mono_src = MIXOP_STEREO_OUT;
inline constexpr uint32_t stereo_out_stereo_src = MIXOP_STEREO_OUT | MIXOP_STEREO_SRC;

inline size_t source_channels(uint32_t flags) { return (flags & MIXOP_STEREO_SRC) ? 2 : 1; }
inline size_t words_per_frame(uint32_t flags) { return (flags & MIXOP_STEREO_OUT) ? 2 : 1; }

// Accumulator words with canary words beyond both ends.
class Stretch {
public:
    explicit Stretch(size_t words, int32_t fill = 0)
        : storage_(words + 2 * guard, canary), words_(words) {
        std::fill(begin(), end(), fill);
    }
    int32_t *begin() { return storage_.data() + guard; }
    int32_t *end() { return begin() + words_; }
    std::vector<int32_t> values() const {
        return {storage_.begin() + guard,
                storage_.begin() + guard + static_cast<ptrdiff_t>(words_)};
    }
    bool guards_intact() const {
        for (size_t i = 0; i < guard; ++i) {
            if (storage_[i] != canary || storage_[guard + words_ + i] != canary) return false;
        }
        return true;
    }

private:
    static constexpr size_t guard = 4;
    static constexpr int32_t canary = 0x5EC0DE5E;
    std::vector<int32_t> storage_;
    size_t words_;
};

// What one pass starts from.
struct PassInput {
    std::span<const int16_t> samples;  // the sample's frames, interleaved when two-channel
    size_t start_frame;                // where the source pointer stands
    std::vector<int32_t> initial;      // the stretch's words before the pass
    uint32_t flags;
};

struct PassRecord {
    int32_t answer = 0;
    std::vector<int32_t> words;  // the stretch after the pass
    intptr_t source_moved = 0;   // bytes
    intptr_t accumulator_moved = 0;
    bool guards_intact = true;
    std::array<uint32_t, 6> histories{};  // left [0], [1], [2], then right, as bit patterns
    uint32_t step = 0;                    // as a bit pattern
    bool operator==(const PassRecord &) const = default;
};

// What differs between two records, in words; empty when they are equal.
std::string difference(const PassRecord &got, const PassRecord &expected);

// The pass through the registered operation, with the host's own values in
// the unconsulted places.
PassRecord host_pass(const zel32_host::Operations &ops, SampleContext *context,
                     const PassInput &input);

// A sample as the plain pass keeps it: fresh histories and an order.
struct PlainSample {
    float left[3] = {};
    float right[3] = {};
    float order = 3.0f;
    lagrange::FilterState state() { return {left, right, &order}; }
};

// The plain pass over the same input at `step`, on `sample`.
PassRecord plain_pass_record(PlainSample &sample, float step, const PassInput &input);

// A series of passes on one sample as a host mixes it: stretches of 1 to
// `max_frames` output frames holding random words, each pass continuing from
// the frame the last one left the source on, and starting over at frame 0
// once that lies within a few frames of the end.
class PassSeries {
public:
    PassSeries(std::span<const int16_t> samples, uint32_t flags, size_t max_frames, uint32_t seed)
        : samples_(samples), flags_(flags), max_frames_(max_frames), random_(seed) {}
    PassInput next();
    void continue_after(const PassRecord &record);

private:
    std::span<const int16_t> samples_;
    uint32_t flags_;
    size_t max_frames_;
    std::mt19937 random_;
    size_t start_frame_ = 0;
};

// `count` samples of full-scale noise.
std::vector<int16_t> noise(size_t count, uint32_t seed);

// Whether a recorded history holds only values a pass can have read: whole
// numbers within the 16-bit range.
bool histories_are_samples(const PassRecord &record);

}  // namespace test_host

#endif
