// Plays a source through the provider as a host mixer does: one driver at
// the output rate, a sample at the playback rate for each voice, its order
// set through the preference, and mixing passes into zeroed 32-bit
// accumulators, each pass continuing from the source pointer that the
// provider left. The source is read block by block: a pass is handed the
// frames it can reach, never the whole input.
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
    // A one- or two-channel source is one voice, and its output has 1 or 2
    // channels. A source of 3 or more channels is one one-channel voice per
    // channel, each with two-channel output of which the first word is kept:
    // its output has the source's channels.
    int output_channels;
    int32_t pass_frames;
};

// What the passes did.
struct MixResult {
    int64_t output_frames = 0;
    int64_t passes = 0;
    // The source position of the last output frame, in source frames from
    // the first: where the pass it lay in started, plus its position there.
    double last_position = 0;
};

// Receives each pass's accumulators: `frames` output frames of
// `output_channels` words.
using PassSink = std::function<bool(const int32_t *words, size_t frames)>;
// Told how many source frames the passes have moved through so far.
using Progress = std::function<void(int64_t)>;

// The step the pass computes for these rates: single(playback / output).
float pass_step(int32_t playback_rate, int32_t output_rate);

// How many output frames a pass produces from `frames` source frames before
// the source runs out: the running single-precision position, from 0.
size_t frames_before_source_ends(float step, size_t frames, size_t pass_frames);

// The position of a pass's frame `n`: the running single-precision sum of
// `n` steps from 0.
float position_after(float step, size_t n);

// How far a pass of `pass_frames` output frames moves the source: it restarts
// at the frame it last read, floor(last position of the pass).
size_t pass_advance(float step, size_t pass_frames);

// The shortest pass that moves the source at all (advances by 1 or more).
size_t shortest_moving_pass(float step);

// The pitch error in cents that restarting every pass of `pass_frames`
// implies, against the rate ratio `ratio` (playback / output):
// 1200 · log2(advance / (pass_frames · ratio)).
double pass_pitch_error_cents(float step, double ratio, size_t pass_frames);

// The pitch error of what was mixed: 1200 · log2(last position / ((output
// frames − 1) · ratio)); 0 with fewer than two output frames.
double mixed_pitch_error_cents(const MixResult &result, double ratio);

// The shortest pass, up to the longest the command line takes, whose
// restarts keep the pitch within `cents` of the ratio; failing that, the
// pass whose error is least. 0 when no pass moves the source.
size_t pass_within_cents(float step, double ratio, double cents);

// Source frames of silence that let the filter's last frames out: its delay
// is up to three output frames, each moving the source by the step.
size_t flush_frames(float step);

// Runs the passes over everything `source` holds. Answers false with
// `error` set when the settings cannot make progress, reading fails or the
// sink fails (which sets its own error). Throws std::bad_alloc when the
// blocks of a pass do not fit in memory.
bool mix(const zel32_host::Operations &ops, Source &source, const MixSettings &settings,
         const PassSink &sink, const Progress &progress, MixResult &result, std::string &error);

}  // namespace resample

#endif
