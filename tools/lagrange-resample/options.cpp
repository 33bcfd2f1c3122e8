#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

namespace resample {

namespace {

constexpr int32_t lowest_rate = 1000;
constexpr int32_t highest_rate = 768000;
constexpr int32_t longest_pass = 1 << 22;

bool parse_int(const std::string &text, int32_t lowest, int32_t highest, int32_t &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parse_order(const std::string &text, float &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(value >= 0.0f && value <= 3.0f)) return false;
    out = value;
    return true;
}

}  // namespace

const char *usage_text() {
    return "usage: lagrange-resample [options] [INPUT] -o OUTPUT\n"
           "\n"
           "Plays INPUT (any file libsndfile reads, one or two channels) through the\n"
           "Lagrangian Interpolator provider as a host mixer does, and writes the mix\n"
           "to OUTPUT as a WAV file. Without INPUT it renders a built-in test signal:\n"
           "a logarithmic sine sweep from 20 Hz to 20 kHz, 5 seconds at 44100 Hz.\n"
           "\n"
           "options:\n"
           "  -o, --output PATH        the WAV file to write (required)\n"
           "  -r, --rate HZ            output rate, 1000 to 768000 (default 48000)\n"
           "      --order N            filter order, 0 to 3, fractions allowed (default 3)\n"
           "  -c, --channels 1|2       one- or two-channel output (default 2)\n"
           "      --pass-frames N      output frames per mixing pass (default 1024)\n"
           "      --playback-rate HZ   play at this rate instead of the input's own,\n"
           "                           to change the pitch (1000 to 768000)\n"
           "  -f, --format s16|f32     16-bit output with saturation, or 32-bit float\n"
           "                           (default s16)\n"
           "      --provider PATH      the provider library (default: beside this program,\n"
           "                           or in ../lib)\n"
           "  -h, --help               this text\n";
}

namespace {

// An option that takes a value: its spellings, what to say when the value
// is refused, and how to take it.
struct ValueOption {
    std::string_view short_name, long_name;
    const char *refusal;
    std::function<bool(const std::string &, Options &)> take;
};

const std::vector<ValueOption> &value_options() {
    static const std::vector<ValueOption> options = {
        {"-o", "--output", "",
         [](const std::string &v, Options &o) {
             o.output = v;
             return true;
         }},
        {"", "--provider", "",
         [](const std::string &v, Options &o) {
             o.provider = v;
             return true;
         }},
        {"-r", "--rate", "output rate out of range (1000 to 768000 Hz)",
         [](const std::string &v, Options &o) {
             return parse_int(v, lowest_rate, highest_rate, o.output_rate);
         }},
        {"", "--playback-rate", "playback rate out of range (1000 to 768000 Hz)",
         [](const std::string &v, Options &o) {
             int32_t rate = 0;
             if (!parse_int(v, lowest_rate, highest_rate, rate)) return false;
             o.playback_rate = rate;
             return true;
         }},
        {"", "--order", "order out of range (0 to 3)",
         [](const std::string &v, Options &o) { return parse_order(v, o.order); }},
        {"-c", "--channels", "channels must be 1 or 2",
         [](const std::string &v, Options &o) {
             if (v != "1" && v != "2") return false;
             o.channels = v == "1" ? 1 : 2;
             return true;
         }},
        {"", "--pass-frames", "pass length out of range (1 to 4194304 frames)",
         [](const std::string &v, Options &o) {
             return parse_int(v, 1, longest_pass, o.pass_frames);
         }},
        {"-f", "--format", "format must be s16 or f32",
         [](const std::string &v, Options &o) {
             if (v != "s16" && v != "f32") return false;
             o.format = v == "s16" ? SampleFormat::s16 : SampleFormat::f32;
             return true;
         }},
    };
    return options;
}

const ValueOption *find_value_option(std::string_view arg) {
    for (const ValueOption &option : value_options()) {
        if (arg == option.long_name || (!option.short_name.empty() && arg == option.short_name)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<Options> parse_options(int argc, char **argv, std::string &error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (const ValueOption *option = find_value_option(arg)) {
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return std::nullopt;
            }
            const std::string value = argv[++i];
            if (!option->take(value, options)) {
                error = std::string(option->refusal) + ": " + value;
                return std::nullopt;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option: " + std::string(arg);
            return std::nullopt;
        } else if (options.input.empty()) {
            options.input = std::string(arg);
        } else {
            error = "more than one input file: " + std::string(arg);
            return std::nullopt;
        }
    }
    if (!options.help && options.output.empty()) {
        error = "no output file (-o PATH)";
        return std::nullopt;
    }
    return options;
}

}  // namespace resample
