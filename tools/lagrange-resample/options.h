// The command line of lagrange-resample.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H
#define LAGRANGE_TOOLS_RESAMPLE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace resample {

// The output's sample type. `eight_bit` is -b 8: the 8-bit type the
// container has (unsigned in WAV, W64 and RF64, signed in the others).
enum class SampleFormat { eight_bit, s8, u8, s16, s24, s32, f32 };

// What one-channel output plays from a two-channel input.
enum class ChannelPick { mix, left, right };

// The most channels a file may have: each is played by a voice of its own.
constexpr int most_channels = 8;

struct Options {
    std::string input;                        // empty: the built-in sweep
    std::string output;                       // required; "-" is standard output
    std::string provider;                     // empty: found beside the program
    int32_t output_rate = 48000;              // Hz
    float order = 3.0f;                       // "LaGrange Filter Order", 0 to 3
    bool order_given = false;                 // --order was on the command line
    int channels = 2;                         // output channels of a one- or two-channel input
    bool channels_given = false;              // -c was on the command line
    ChannelPick channel = ChannelPick::mix;   // one-channel output from two
    bool channel_given = false;               // --channel was on the command line
    int32_t pass_frames = 1024;               // output frames per mixing pass
    std::optional<int32_t> playback_rate;     // default: the input's rate
    SampleFormat format = SampleFormat::s16;  // output sample type (-f, -b)
    std::string format_spelling;              // "-f s24", "-b 24": as given, "" when not
    std::string type;                         // -t: the container, whatever the name
    double gain = 1.0;                        // factor on the output words (--gain, -v)
    bool force = false;                       // replace a write-protected output
    bool flush = false;                       // silence after the input
    bool quiet = false;                       // no summary line, no notes
    bool help = false;                        // print the usage
    bool version = false;                     // print the version
};

// Parses argv (getopt_long: "--name value", "--name=value", "--" ends the
// options; a repeated option keeps its last value). On a bad command line
// answers nullopt and sets `error`.
std::optional<Options> parse_options(int argc, char **argv, std::string &error);

// A rate as a user types it: "48000" or "48k", "44.1k" (a whole number of
// Hz). Answers false with `error` saying why ("not a number", "out of range").
bool parse_rate(const std::string &text, int32_t &rate, std::string &error);

const char *usage_text();

}  // namespace resample

#endif
