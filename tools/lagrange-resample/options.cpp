/*
 * Turns argv into an Options value. getopt_long splits the words; parse_options handles the plain
 * flags and the getopt errors itself and hands each option with a value to its entry in a table,
 * whose function checks and stores it. What remains after the options may be one input name. The
 * first problem sets `error` and ends the parse, and the required output is checked only at the
 * end, once it is known whether help was asked for.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace resample {

namespace {

// The usage text and the refusal messages spell these limits out by hand, so a changed limit must
// be changed there too. The loop in shortest_moving_pass also counts on the step that the two
// rates bound.
constexpr int32_t lowest_rate = 1000;
constexpr int32_t highest_rate = 768000;
constexpr int32_t longest_pass = 1 << 22;

// Takes the text only if all of it is one decimal number: "44100" passes, "44100Hz" stops at the H
// and is refused. `out` keeps its old value on failure.
bool parse_int(const std::string &text, int32_t lowest, int32_t highest, int32_t &out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The range is checked while the value is still 64 bits wide; narrowed first, 4294968296 would
    // turn into 1000 and pass.
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parse_order(const std::string &text, float &out) {
    // Without this test an empty text would read as 0, which is a valid order.
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // The range test is written as a negated "inside" so that NaN, which strtof accepts as text,
    // fails both comparisons and is refused.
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
           "to OUTPUT. Without INPUT it renders a built-in test signal: a logarithmic\n"
           "sine sweep from 20 Hz to 20 kHz, 5 seconds at 44100 Hz.\n"
           "\n"
           "options (long ones also as --name=value; -- ends the options):\n"
           "  -o, --output PATH        the file to write (required). Its extension picks\n"
           "                           the container: wav, flac, ogg, aiff (aif), au, caf,\n"
           "                           w64, rf64. \"-\" is standard output (WAV); a FIFO or\n"
           "                           character device is written as it is (WAV unless\n"
           "                           its name has one of those extensions)\n"
           "  -r, --rate HZ            output rate, 1000 to 768000 (default 48000)\n"
           "      --order N            filter order, 0 to 3, fractions allowed (default 3);\n"
           "                           one-channel output has one fixed filter, so there\n"
           "                           it has no effect\n"
           "  -c, --channels 1|2       one- or two-channel output (default 2)\n"
           "      --channel mix|left|right\n"
           "                           what one-channel output plays from a two-channel\n"
           "                           input: (L+R)/2 rounded to nearest (default mix),\n"
           "                           or one of its channels\n"
           "      --pass-frames N      output frames per mixing pass, 1 to 4194304\n"
           "                           (default 1024)\n"
           "      --playback-rate HZ   play at this rate instead of the input's own,\n"
           "                           to change the pitch (1000 to 768000)\n"
           "  -f, --format s16|f32     16-bit output with saturation, or 32-bit float\n"
           "                           (default s16); flac holds s16 only, and ogg\n"
           "                           (Vorbis) takes no -f f32\n"
           "      --flush              append silence after the input, so the filter's\n"
           "                           last frames (its delay, up to 3 frames) come out\n"
           "                           too (default off: a voice ends with its data)\n"
           "      --provider PATH      the provider library (default: beside this program,\n"
           "                           or in ../lib)\n"
           "  -q, --quiet              no summary line and no notes on stderr\n"
           "  -h, --help               this text\n"
           "\n"
           "Exit status: 0 done, 1 failed, 2 bad command line, 128 + N on signal N\n"
           "(130 SIGINT, 143 SIGTERM, 129 SIGHUP). A failed or interrupted run leaves no\n"
           "output file.\n";
}

namespace {

// Codes of the long options that have no short spelling.
enum : int {
    // Starting above every character value keeps these codes apart from the letters that serve as
    // codes for the short options.
    opt_order = 256,
    opt_channel,
    opt_pass_frames,
    opt_playback_rate,
    opt_provider,
    opt_flush,
};

// An option that takes a value: its code, what to say when the value is
// refused, and how to take it.
struct ValueOption {
    int code;
    // Empty when the only thing to say is that a value is needed; parse_options then builds that
    // message from the option's spelling.
    const char *refusal;
    // Answers false to refuse the value. It may have changed Options by then, which does no harm
    // because parse_options drops the whole result.
    std::function<bool(const std::string &, Options &)> take;
};

// The table is built on the first call and lives until the program ends, so the pointers that
// find_value_option gives out stay valid.
const std::vector<ValueOption> &value_options() {
    static const std::vector<ValueOption> options = {
        {'o', "",
         [](const std::string &v, Options &o) {
             o.output = v;
             return !v.empty();
         }},
        {opt_provider, "",
         [](const std::string &v, Options &o) {
             // An empty path is accepted and means the same as leaving the option out: main then
             // looks in its default places.
             o.provider = v;
             return true;
         }},
        {'r', "output rate out of range (1000 to 768000 Hz)",
         [](const std::string &v, Options &o) {
             return parse_int(v, lowest_rate, highest_rate, o.output_rate);
         }},
        {opt_playback_rate, "playback rate out of range (1000 to 768000 Hz)",
         [](const std::string &v, Options &o) {
             // parse_int needs a plain integer to write to, and the optional must stay unset
             // unless the value is good, since unset means the input's own rate.
             int32_t rate = 0;
             if (!parse_int(v, lowest_rate, highest_rate, rate)) return false;
             o.playback_rate = rate;
             return true;
         }},
        {opt_order, "order out of range (0 to 3)",
         [](const std::string &v, Options &o) {
             // Lets main note that the order has no effect on one-channel output, even when the
             // value given equals the default.
             o.order_given = true;
             return parse_order(v, o.order);
         }},
        {'c', "channels must be 1 or 2",
         [](const std::string &v, Options &o) {
             // Compares the text itself, so "01" is refused here although parse_int would take it
             // as 1.
             if (v != "1" && v != "2") return false;
             o.channels = v == "1" ? 1 : 2;
             return true;
         }},
        {opt_channel, "channel must be mix, left or right",
         [](const std::string &v, Options &o) {
             o.channel_given = true;
             if (v != "mix" && v != "left" && v != "right") return false;
             o.channel = v == "mix"    ? ChannelPick::mix
                         : v == "left" ? ChannelPick::left
                                       : ChannelPick::right;
             return true;
         }},
        {opt_pass_frames, "pass length out of range (1 to 4194304 frames)",
         [](const std::string &v, Options &o) {
             // Checks the bounds alone. Whether a pass this long moves the source depends on the
             // rates as well, and mix tests that before it starts.
             return parse_int(v, 1, longest_pass, o.pass_frames);
         }},
        {'f', "format must be s16 or f32",
         [](const std::string &v, Options &o) {
             if (v != "s16" && v != "f32") return false;
             o.format = v == "s16" ? SampleFormat::s16 : SampleFormat::f32;
             return true;
         }},
    };
    return options;
}

const ValueOption *find_value_option(int code) {
    for (const ValueOption &option : value_options()) {
        if (option.code == code) return &option;
    }
    return nullptr;
}

// A null third field makes getopt_long return the fourth, so a long option and its short form
// arrive as the same code. The row of nulls ends the table.
const option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"rate", required_argument, nullptr, 'r'},
    {"order", required_argument, nullptr, opt_order},
    {"channels", required_argument, nullptr, 'c'},
    {"channel", required_argument, nullptr, opt_channel},
    {"pass-frames", required_argument, nullptr, opt_pass_frames},
    {"playback-rate", required_argument, nullptr, opt_playback_rate},
    {"format", required_argument, nullptr, 'f'},
    {"provider", required_argument, nullptr, opt_provider},
    {"flush", no_argument, nullptr, opt_flush},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user spelled it, for messages: getopt has just stepped
// past it, so a long one is the previous word; a short one is its letter.
std::string spelled(char **argv, int code) {
    const std::string word = optind > 0 ? argv[optind - 1] : "";
    // Cuts at the equals sign, so "--flush=1" is reported as "--flush"; without one, find gives
    // npos and the whole word is kept.
    if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
    // Built from the code because short options can be bundled: for "-qr" with no value after it
    // the word is "-qr", but the message names "-r".
    return std::string("-") + static_cast<char>(code);
}

}  // namespace

std::optional<Options> parse_options(int argc, char **argv, std::string &error) {
    Options options;
    opterr = 0;  // the messages below replace getopt's own
    // getopt keeps its place in this global; 1 is the first word after the program name.
    optind = 1;
    // The leading ':' makes a missing value answer ':' rather than '?'.
    int code = 0;
    // A colon after a letter means that it takes a value, so q and h take none.
    while ((code = getopt_long(argc, argv, ":o:r:c:f:qh", long_options, nullptr)) != -1) {
        // Only notes the request and goes on parsing, so a bad option after --help still ends in
        // an error.
        if (code == 'h') {
            options.help = true;
        } else if (code == 'q') {
            options.quiet = true;
        } else if (code == opt_flush) {
            options.flush = true;
        } else if (code == ':') {
            error = "option " + spelled(argv, optopt) + " needs a value";
            return std::nullopt;
        } else if (code == '?') {
            // A long option that takes no value answers '?' with its code
            // when given "=value"; an unknown long option leaves optopt 0.
            const std::string word = argv[optind - 1];
            if (optopt != 0 && word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
                error = "option " + spelled(argv, optopt) + " takes no value";
            } else {
                // optopt holds the unknown letter of a short option. The word is no use there,
                // because inside a bundle getopt may not have stepped past it yet.
                error = "unknown option: " + (optopt == 0
                                                  ? word.substr(0, word.find('='))
                                                  : std::string("-") + static_cast<char>(optopt));
            }
            return std::nullopt;
        } else if (const ValueOption *option = find_value_option(code)) {
            // optarg is set here because every option in the value table is declared with a
            // required argument.
            const std::string value = optarg;
            if (!option->take(value, options)) {
                // With "-r 96" the refusal is followed by the value: "output rate out of range
                // (1000 to 768000 Hz): 96".
                error = option->refusal[0] == '\0'
                            ? "option " + spelled(argv, code) + " needs a value"
                            : std::string(option->refusal) + ": " + value;
                return std::nullopt;
            }
        }
    }
    // getopt_long moved the words that are not options to the end.
    for (int i = optind; i < argc; ++i) {
        // A filled input is the sign that a name was already taken, which works because an empty
        // name is refused below.
        if (!options.input.empty()) {
            error = "more than one input file: " + std::string(argv[i]);
            return std::nullopt;
        }
        options.input = argv[i];
        // An empty input stands for the built-in sweep, so an empty word, such as a quoted shell
        // variable with nothing in it, would otherwise render the sweep without a message.
        if (options.input.empty()) {
            error = "the input file name is empty";
            return std::nullopt;
        }
    }
    // Help needs no output path, so it is exempt.
    if (!options.help && options.output.empty()) {
        error = "no output file (-o PATH)";
        return std::nullopt;
    }
    return options;
}

}  // namespace resample
