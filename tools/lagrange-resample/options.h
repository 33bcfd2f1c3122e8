// The command line of lagrange-resample.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H
#define LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace resample {

enum class SampleFormat { s16, f32 };

// What one-channel output plays from a two-channel input.
enum class ChannelPick { mix, left, right };

struct Options {
    std::string input;                        // empty: the built-in sweep
    std::string output;                       // required; "-" is standard output
    std::string provider;                     // empty: found beside the program
    int32_t output_rate = 48000;              // Hz
    float order = 3.0f;                       // "LaGrange Filter Order", 0 to 3
    bool order_given = false;                 // --order was on the command line
    int channels = 2;                         // accumulator words per output frame
    ChannelPick channel = ChannelPick::mix;   // one-channel output from two
    bool channel_given = false;               // --channel was on the command line
    int32_t pass_frames = 1024;               // output frames per mixing pass
    std::optional<int32_t> playback_rate;     // default: the input's rate
    SampleFormat format = SampleFormat::s16;  // output sample type
    bool flush = false;                       // silence after the input
    bool quiet = false;                       // no summary line, no notes
    bool help = false;                        // print the usage
};

// Parses argv (getopt_long: "--name value", "--name=value", "--" ends the
// options; a repeated option keeps its last value). On a bad command line
// answers nullopt and sets `error`.
std::optional<Options> parse_options(int argc, char **argv, std::string &error);

const char *usage_text();

}  // namespace resample

#endif
