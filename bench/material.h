// The material every program of the benchmark runs on, so that the timed
// rows (pass_benchmark, provider_benchmark) and the instruction counts
// (pass_instructions) measure the same passes by construction: the rate
// pairs and layouts, the noise-like source blocks, the step of a rate pair,
// and passes of 1024 output frames.
#ifndef LAGRANGE_BENCH_MATERIAL_H
#define LAGRANGE_BENCH_MATERIAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Output frames a pass.
inline constexpr size_t pass_frames = 1024;
// The length of every source block.
inline constexpr double source_seconds = 5.0;

// A playback rate and an output rate.
struct Rates {
    int input, output;
};
// The rate pairs of the rows: a step a little below 1, about 1/2 and a little
// above 1.
inline constexpr Rates rate_pairs[] = {{44100, 48000}, {22050, 48000}, {48000, 44100}};

// A source and output layout, by its name in the rows.
struct Layout {
    const char *name;
    bool stereo_source, stereo_out;
};
inline constexpr Layout layouts[] = {{"mono to mono", false, false},
                                     {"stereo to mono", true, false},
                                     {"mono to stereo", false, true},
                                     {"stereo to stereo", true, true}};
// The layout of two-channel output from a one- or a two-channel source.
inline const Layout &two_channel_output(bool stereo_source) {
    return layouts[stereo_source ? 3 : 2];
}

// Noise-like 16-bit material at `rate`, `channels` interleaved: filtered
// white noise at about a quarter of full scale, source_seconds long. Made
// once for each rate and channel count, from a seed of its own.
const std::vector<int16_t> &source_block(int rate, int channels);

// "44100 to 48000".
std::string rates_name(const Rates &rates);

// The step of a pass at `rates`: input over output, divided in double and
// stored in single precision, as the provider's step is.
float step_of(Rates rates);

}  // namespace bench

#endif
