// Plays a sample through the provider as a host mixer does: one driver at the
// output rate, one sample at the playback rate, its order set through the
// preference, and mixing passes into zeroed 32-bit accumulators, each pass
// continuing from the source pointer that the provider left.
#ifndef LAGRANGE_TOOLS_RESAMPLE_MIXER_H
#define LAGRANGE_TOOLS_RESAMPLE_MIXER_H

#include <cstdint>
#include <functional>
#include <string>

#include "audio_files.h"
#include "zel32/provider_loader.h"

namespace resample {

struct MixSettings {
    int32_t output_rate;
    int32_t playback_rate;
    float order;
    int channels;  // 1 or 2 accumulator words per output frame
    int32_t pass_frames;
};

// Receives each pass's accumulators: `frames` output frames of `channels` words.
using PassSink = std::function<bool(const int32_t *words, size_t frames)>;
// Told the share of the source consumed so far, from 0 to 1.
using Progress = std::function<void(double)>;

// The step the pass computes for these rates: single(playback / output).
float pass_step(int32_t playback_rate, int32_t output_rate);

// How many output frames a pass produces from `frames` source frames before
// the source runs out: the running single-precision position, from 0.
size_t frames_before_source_ends(float step, size_t frames, size_t pass_frames);

// Runs the passes. Answers false with `error` set when the settings cannot
// make progress or the sink fails.
bool mix(const zel32_host::Operations &ops, const Audio &input, const MixSettings &settings,
         const PassSink &sink, const Progress &progress, std::string &error);

}  // namespace resample

#endif
