// Reading the input through libsndfile, as the 16-bit frames a host plays.
#ifndef LAGRANGE_TOOLS_RESAMPLE_INPUT_AUDIO_H
#define LAGRANGE_TOOLS_RESAMPLE_INPUT_AUDIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace resample {

// 16-bit frames, one or two channels interleaved.
struct Audio {
    int32_t rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Reads any file libsndfile knows, one or two channels. Every sample type is
// read at full scale (1.0 is 32768) and rounded to 16 bits, to nearest with
// ties to even, clipping what lies beyond; NaN becomes 0. A file that holds
// fewer frames than its header promises is read as far as it goes, and
// `warning` says so. Answers false with `error` set.
bool read_audio(const std::string &path, Audio &audio, std::string &warning, std::string &error);

// One channel of a two-channel input, as a host hands a one-channel mix its
// block: (L + R) / 2 rounded to nearest, or one of the two.
Audio one_channel(const Audio &stereo, ChannelPick pick);

// Appends `frames` frames of silence.
void append_silence(Audio &audio, size_t frames);

}  // namespace resample

#endif
