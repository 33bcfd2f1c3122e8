// The command line of lagrange-resample.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H
#define LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace resample {

enum class SampleFormat { s16, f32 };

struct Options {
    std::string input;                     // empty: the built-in sweep
    std::string output;                    // required
    std::string provider;                  // empty: found beside the program
    int32_t output_rate = 48000;           // Hz
    float order = 3.0f;                    // "LaGrange Filter Order", 0 to 3
    int channels = 2;                      // accumulator words per output frame
    int32_t pass_frames = 1024;            // output frames per mixing pass
    std::optional<int32_t> playback_rate;  // default: the input's rate
    SampleFormat format = SampleFormat::s16;
    bool help = false;
};

// Parses argv; on a bad command line answers nullopt and sets `error`.
std::optional<Options> parse_options(int argc, char **argv, std::string &error);

const char *usage_text();

}  // namespace resample

#endif
