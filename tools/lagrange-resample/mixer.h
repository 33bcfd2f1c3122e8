// Plays a sample through the provider as a host mixer does: one driver at the
// output rate, one sample at the playback rate, its order set through the
// preference, and mixing passes into zeroed 32-bit accumulators, each pass
// continuing from the source pointer that the provider left.
#ifndef LAGRANGE_TOOLS_RESAMPLE_MIXER_H
#define LAGRANGE_TOOLS_RESAMPLE_MIXER_H

#include <cstdint>
#include <functional>
#include <string>

#include "input_audio.h"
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

// How far a pass of `pass_frames` output frames moves the source: it restarts
// at the frame it last read, floor(last position of the pass).
size_t pass_advance(float step, size_t pass_frames);

// The shortest pass that moves the source at all (advances by 1 or more).
size_t shortest_moving_pass(float step);

// The pitch error in cents that restarting every pass implies:
// 1200 · log2(advance / (pass_frames · step)).
double pass_pitch_error_cents(float step, size_t pass_frames);

// Source frames of silence that let the filter's last frames out: its delay
// is up to three output frames, each moving the source by the step.
size_t flush_frames(float step);

// Runs the passes. Answers false with `error` set when the settings cannot
// make progress or the sink fails.
bool mix(const zel32_host::Operations &ops, const Audio &input, const MixSettings &settings,
         const PassSink &sink, const Progress &progress, std::string &error);

}  // namespace resample

#endif
