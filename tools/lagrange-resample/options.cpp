/*
 * Turns the argument vector into an Options value or one error message, and holds the help text.
 * getopt_long splits the words and answers a code for each option. Flags are set directly in the
 * parsing loop, while options that carry a value are looked up in a table whose entry checks the
 * text, writes into the Options and supplies the refusal message. The first problem ends parsing
 * and the partly filled Options is dropped, so an entry may write a field before it has checked
 * it. The scan runs on getopt's global variables, so two parses must not overlap.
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

// These bounds also appear as plain numbers in the refusal messages and in usage_text, so a change
// here has to be repeated there. The pass limit, 1 << 22, is the 4194304 quoted in both.
constexpr int32_t lowest_rate = 1000;
constexpr int32_t highest_rate = 768000;
constexpr int32_t longest_pass = 1 << 22;
// Gains beyond ±200 dB (a factor of 10^10) are no level anyone means, and
// keep every product with an accumulator word far inside a float's range.
constexpr double largest_gain_db = 200.0;
// The same limit as 200 dB seen as a factor: 10^(200 / 20) = 1e10. --gain and -v therefore reach
// equally far upwards.
constexpr double largest_factor = 1e10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes plain decimal digits only. `out` is written on success alone, so a refused value leaves
// the default standing.
bool parse_int(const std::string &text, int32_t lowest, int32_t highest, int32_t &out) {
    // strtoll would skip leading blanks and accept a sign; asking for a digit first refuses " 5",
    // "+5" and "-5".
    if (text.empty() || !is_digit(text[0])) return false;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise be taken for a failure of this call.
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The range is checked while the value is still a long long. Narrowing first could wrap a huge
    // number into the accepted range. The test on `end` refuses trailing text, as in "12x".
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parse_order(const std::string &text, float &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // Written as a negated "inside the range" so that NaN, which strtof can return for "nan", is
    // refused: both comparisons are false for it. Testing for below 0 or above 3 would let it
    // through.
    if (errno != 0 || *end != '\0' || !(value >= 0.0f && value <= 3.0f)) return false;
    out = value;
    return true;
}

// A finite decimal number, as strtod reads it, and nothing after it.
bool parse_real(const std::string &text, double &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan" without setting errno, so they need the isfinite test.
    // Callers can then compare the magnitude with their limit without thinking of NaN.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

// Works on the text rather than through a floating-point value. "44.1k" splits into whole "44" and
// fraction "1"; the fraction is padded to "100", and 44 × 1000 + 100 gives 44100. `rate` is
// written only on success, while `error` gets a phrase that the caller puts into a longer message.
bool parse_rate(const std::string &text, int32_t &rate, std::string &error) {
    // Digits, then for "k" an optional fraction of up to three digits: the
    // value is counted in whole Hz, so 44.1k is exactly 44100.
    std::string digits = text;
    // The suffix is taken off before the split, so the digit check below sees a bare number. A
    // lone "k" leaves nothing and is refused as not a number.
    const bool kilo = !digits.empty() && (digits.back() == 'k' || digits.back() == 'K');
    if (kilo) digits.pop_back();
    const size_t point = digits.find('.');
    // Without a point, `point` is npos and substr returns the whole string.
    const std::string whole = digits.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
    // Digits are needed on both sides of a point: ".5k" and "44." are refused.
    bool number = !whole.empty() && (point == std::string::npos || !fraction.empty());
    // A second point ends up in the fraction and fails here, as in "4.4.1k". So do signs and
    // blanks.
    for (char c : whole + fraction) number = number && is_digit(c);
    if (!number) {
        error = "not a number";
        return false;
    }
    // More than three decimals of a kilohertz would be a fraction of a hertz, and without the
    // suffix any decimal is. "44100.0" is refused too, although its value is whole.
    if (point != std::string::npos && (!kilo || fraction.size() > 3)) {
        error = "not a whole number of Hz";
        return false;
    }
    // Past nine digits the value is out of range whatever they are.
    const size_t significant = whole.find_first_not_of('0');
    // Leading zeros are not counted, so "0000048000" passes. With at most nine digits left, atoll
    // cannot overflow and neither can the multiplication by 1000 below. A text of zeros alone goes
    // on and fails the range check as 0.
    if (significant != std::string::npos && whole.size() - significant > 9) {
        error = "out of range (1000 to 768000 Hz)";
        return false;
    }
    long long hz = std::atoll(whole.c_str());
    if (kilo) {
        std::string thousandths = fraction;
        // Padding on the right keeps the place value: "1" becomes "100" (100 Hz) and "05" becomes
        // "050" (50 Hz). An absent fraction becomes "000", so 48k is 48000.
        thousandths.resize(3, '0');
        hz = hz * 1000 + std::atoll(thousandths.c_str());
    }
    if (hz < lowest_rate || hz > highest_rate) {
        error = "out of range (1000 to 768000 Hz)";
        return false;
    }
    rate = static_cast<int32_t>(hz);
    return true;
}

// One string literal, so the pointer stays valid for the whole run and must not be freed. The
// defaults and ranges in it are typed out by hand: they have to follow the initialisers in Options
// and the checks in this file.
const char *usage_text() {
    return "usage: lagrange-resample [options] [INPUT] -o OUTPUT\n"
           "\n"
           "Plays INPUT (any file libsndfile reads, 1 to 8 channels) through the\n"
           "Lagrangian Interpolator provider as a host mixer does, and writes the mix\n"
           "to OUTPUT, reading, mixing and writing block by block. Without INPUT it\n"
           "renders a built-in test signal: a logarithmic sine sweep from 20 Hz to\n"
           "20 kHz, 5 seconds at 44100 Hz. \"-\" as INPUT is standard input.\n"
           "\n"
           "options (long ones also as --name=value; -- ends the options):\n"
           "  -o, --output PATH        the file to write (required). Its extension picks\n"
           "                           the container: wav, flac, ogg, aiff (aif), au, caf,\n"
           "                           w64, rf64. \"-\" is standard output (WAV unless -t\n"
           "                           says otherwise); a FIFO or character device is\n"
           "                           written as it is (WAV unless its name has one of\n"
           "                           those extensions). Into a pipe or FIFO, au, flac\n"
           "                           and ogg stream as they are mixed; the others, and\n"
           "                           every container into a character device, are\n"
           "                           made whole in a temporary file under TMPDIR first\n"
           "                           (their headers need the sizes); standard output\n"
           "                           that is a file is written in place. An existing\n"
           "                           file is replaced when the run succeeds, keeping\n"
           "                           its permissions and, where allowed, its owner; one\n"
           "                           with other names (hard links) is refused\n"
           "  -t, --type TYPE          the container, one of the extensions above,\n"
           "                           whatever the output's name\n"
           "  -r, --rate HZ            output rate, 1000 to 768000 (default 48000);\n"
           "                           48k and 44.1k are 48000 and 44100; flac takes up\n"
           "                           to 655350, ogg (Vorbis) up to 200000\n"
           "      --order N            filter order, 0 to 3, fractions allowed (default 3;\n"
           "                           passes round it to nearest, ties to even: 1.5 and\n"
           "                           2.5 play as 2); one-channel output has one fixed\n"
           "                           filter, so there it has no effect\n"
           "  -c, --channels 1|2       one- or two-channel output from a one- or two-\n"
           "                           channel input (default 2); an input of 3 to 8\n"
           "                           channels keeps its channels\n"
           "      --channel mix|left|right\n"
           "                           what one-channel output plays from a two-channel\n"
           "                           input: (L+R)/2 rounded to nearest (default mix),\n"
           "                           or one of its channels\n"
           "      --pass-frames N      output frames per mixing pass, 1 to 4194304\n"
           "                           (default 1024)\n"
           "      --playback-rate HZ   play at this rate instead of the input's own,\n"
           "                           to change the pitch (1000 to 768000); it stands\n"
           "                           for the input's rate in every check\n"
           "  -f, --format s8|u8|s16|s24|s32|f32\n"
           "                           the output's samples: 8-, 16-, 24- or 32-bit\n"
           "                           integers, saturated, or 32-bit float (default s16)\n"
           "  -b, --bits 8|16|24|32    integer samples of that size (-b 8: the container's\n"
           "                           own 8-bit type); flac holds 8 to 24 bits, and ogg\n"
           "                           (Vorbis) takes neither -b nor -f\n"
           "      --gain DB            scale the output by DB decibels (-200 to 200)\n"
           "  -v, --volume FACTOR      scale the output by FACTOR (at most 1e10 either\n"
           "                           way); either acts where the accumulators become\n"
           "                           output samples, never on what the provider reads\n"
           "      --flush              append silence after the input, so the filter's\n"
           "                           last frames (its delay, up to 3 frames) come out\n"
           "                           too (default off: a voice ends with its data)\n"
           "      --force              replace an output that is write-protected\n"
           "      --provider PATH      the provider library (default: beside this program,\n"
           "                           or in ../lib)\n"
           "  -q, --quiet              no summary line and no notes on stderr (warnings\n"
           "                           stay)\n"
           "      --version            the version\n"
           "  -h, --help               this text\n"
           "\n"
           "Exit status: 0 done, 1 failed, 2 bad command line, 128 + N on signal N\n"
           "(130 SIGINT, 143 SIGTERM, 129 SIGHUP, ...). A failed or interrupted run\n"
           "leaves no output file and no temporary file.\n";
}

namespace {

// Codes of the long options that have no short spelling.
enum : int {
    // Starting at 256 keeps these codes clear of every character, so none can be mistaken for a
    // short option's letter or for the ':' and '?' that getopt_long answers on errors.
    opt_order = 256,
    opt_channel,
    opt_pass_frames,
    opt_playback_rate,
    opt_provider,
    opt_flush,
    opt_gain,
    opt_force,
    opt_version,
};

// An option that takes a value: its code, what to say when the value is
// refused, and how to take it (setting `why` to say more than the refusal).
struct ValueOption {
    // The value getopt_long answers for this option: a letter for one with a short spelling,
    // otherwise one of the opt_ codes.
    int code;
    // Starts the error message; when it has no characters, parse_options says that the option
    // needs a value instead.
    const char *refusal;
    // Answers false to refuse the value. It may already have changed the Options by then, since
    // parse_options discards them on a refusal.
    std::function<bool(const std::string &, Options &, std::string &why)> take;
};

// The sample type that `v` names in `names`, kept with the option as the
// user spelled it (`option` then `v`) for the messages.
template <size_t N>
bool take_sample_type(const std::pair<const char *, SampleFormat> (&names)[N], const char *option,
                      const std::string &v, Options &o) {
    // The match is exact and case-sensitive. No match changes nothing.
    for (const auto &[name, format] : names) {
        if (v == name) {
            o.format = format;
            // Format and spelling are set together, so when -f and -b are both given the later one
            // decides both. The short form is stored even for a long option: --bits=24 is kept as
            // "-b 24".
            o.format_spelling = std::string(option) + " " + v;
            return true;
        }
    }
    return false;
}

bool take_format(const std::string &v, Options &o) {
    static const std::pair<const char *, SampleFormat> formats[] = {
        {"s8", SampleFormat::s8},   {"u8", SampleFormat::u8},   {"s16", SampleFormat::s16},
        {"s24", SampleFormat::s24}, {"s32", SampleFormat::s32}, {"f32", SampleFormat::f32}};
    return take_sample_type(formats, "-f", v, o);
}

// The table is built on the first call and not changed afterwards, so pointers to its entries,
// such as find_value_option returns, stay valid. A new entry also needs its row in long_options
// and, if it has a letter, that letter with a ':' in the string given to getopt_long.
const std::vector<ValueOption> &value_options() {
    static const std::vector<ValueOption> options = {
        {'o', "",
         [](const std::string &v, Options &o, std::string &) {
             o.output = v;
             return !v.empty();
         }},
        {opt_provider, "",
         [](const std::string &v, Options &o, std::string &) {
             // An empty path is accepted here, unlike for the output and the type: it equals the
             // default, which means the library is searched for beside the program.
             o.provider = v;
             return true;
         }},
        {'t', "",
         [](const std::string &v, Options &o, std::string &) {
             o.type = v;
             return !v.empty();
         }},
        {'r', "output rate",
         [](const std::string &v, Options &o, std::string &why) {
             return parse_rate(v, o.output_rate, why);
         }},
        {opt_playback_rate, "playback rate",
         [](const std::string &v, Options &o, std::string &why) {
             // parse_rate needs a plain integer to write to, while playback_rate is optional and
             // has to stay unset until a rate is known to be good.
             int32_t rate = 0;
             if (!parse_rate(v, rate, why)) return false;
             o.playback_rate = rate;
             return true;
         }},
        {opt_order, "order out of range (0 to 3)",
         [](const std::string &v, Options &o, std::string &) {
             o.order_given = true;
             return parse_order(v, o.order);
         }},
        {'c', "channels must be 1 or 2",
         [](const std::string &v, Options &o, std::string &) {
             if (v != "1" && v != "2") return false;
             o.channels = v == "1" ? 1 : 2;
             // Recorded separately because "-c 2" leaves `channels` at its default, so the number
             // alone cannot show that the user asked for it.
             o.channels_given = true;
             return true;
         }},
        {opt_channel, "channel must be mix, left or right",
         [](const std::string &v, Options &o, std::string &) {
             o.channel_given = true;
             if (v != "mix" && v != "left" && v != "right") return false;
             o.channel = v == "mix"    ? ChannelPick::mix
                         : v == "left" ? ChannelPick::left
                                       : ChannelPick::right;
             return true;
         }},
        {opt_pass_frames, "pass length out of range (1 to 4194304 frames)",
         [](const std::string &v, Options &o, std::string &) {
             return parse_int(v, 1, longest_pass, o.pass_frames);
         }},
        {'f', "format must be s8, u8, s16, s24, s32 or f32",
         [](const std::string &v, Options &o, std::string &) { return take_format(v, o); }},
        {'b', "bits must be 8, 16, 24 or 32",
         [](const std::string &v, Options &o, std::string &) {
             // "8" maps to eight_bit, not to s8 or u8, because whether 8-bit samples are signed
             // depends on the container, which this option does not know.
             static const std::pair<const char *, SampleFormat> sizes[] = {
                 {"8", SampleFormat::eight_bit},
                 {"16", SampleFormat::s16},
                 {"24", SampleFormat::s24},
                 {"32", SampleFormat::s32}};
             return take_sample_type(sizes, "-b", v, o);
         }},
        {opt_gain, "gain out of range (-200 to 200 dB)",
         [](const std::string &v, Options &o, std::string &) {
             double db = 0;
             if (!parse_real(v, db) || std::fabs(db) > largest_gain_db) return false;
             // Decibels of amplitude, hence the 20: 0 dB gives 1, 20 dB gives 10 and -20 dB gives
             // 0.1.
             o.gain = std::pow(10.0, db / 20.0);
             return true;
         }},
        {'v', "volume factor out of range (at most 1e10 either way)",
         [](const std::string &v, Options &o, std::string &) {
             double factor = 0;
             if (!parse_real(v, factor) || std::fabs(factor) > largest_factor) return false;
             // Writes the same field as --gain, so the two do not multiply: the later one on the
             // command line wins. Negative factors and 0 are accepted, as the limit is on the
             // magnitude.
             o.gain = factor;
             return true;
         }},
    };
    return options;
}

// Answers null for a code that is not in the table, such as those of the flags.
const ValueOption *find_value_option(int code) {
    for (const ValueOption &option : value_options()) {
        if (option.code == code) return &option;
    }
    return nullptr;
}

// The null third column makes getopt_long return the fourth, so a long option and its short form
// arrive as the same code. The row of zeros marks the end of the array for getopt_long and has to
// stay last.
const option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"type", required_argument, nullptr, 't'},
    {"rate", required_argument, nullptr, 'r'},
    {"order", required_argument, nullptr, opt_order},
    {"channels", required_argument, nullptr, 'c'},
    {"channel", required_argument, nullptr, opt_channel},
    {"pass-frames", required_argument, nullptr, opt_pass_frames},
    {"playback-rate", required_argument, nullptr, opt_playback_rate},
    {"format", required_argument, nullptr, 'f'},
    {"bits", required_argument, nullptr, 'b'},
    {"gain", required_argument, nullptr, opt_gain},
    {"volume", required_argument, nullptr, 'v'},
    {"provider", required_argument, nullptr, opt_provider},
    {"flush", no_argument, nullptr, opt_flush},
    {"force", no_argument, nullptr, opt_force},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, opt_version},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user spelled it, for messages: getopt has just stepped
// past it, so a long one is the previous word; a short one is its letter.
std::string spelled(char **argv, int code) {
    const std::string word = optind > 0 ? argv[optind - 1] : "";
    // Cuts off an attached value: "--rate=48x" is reported as "--rate". When the value was a
    // separate word, that word is the previous one and the letter is used instead, so --type
    // followed by an empty word is reported as "-t".
    if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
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
    while ((code = getopt_long(argc, argv, ":o:t:r:c:f:b:v:qh", long_options, nullptr)) != -1) {
        // Help and version do not end the loop, so a bad option later on the line is still
        // reported as an error.
        if (code == 'h') {
            options.help = true;
        } else if (code == opt_version) {
            options.version = true;
        } else if (code == 'q') {
            options.quiet = true;
        } else if (code == opt_flush) {
            options.flush = true;
        } else if (code == opt_force) {
            options.force = true;
        } else if (code == ':') {
            // getopt_long puts the code of the option that lacks its value in optopt; `code`
            // itself is just ':' here.
            error = "option " + spelled(argv, optopt) + " needs a value";
            return std::nullopt;
        } else if (code == '?') {
            // A long option that takes no value answers '?' with its code
            // when given "=value"; an unknown long option leaves optopt 0.
            const std::string word = argv[optind - 1];
            if (optopt != 0 && word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
                error = "option " + spelled(argv, optopt) + " takes no value";
            } else {
                error = "unknown option: " + (optopt == 0
                                                  ? word.substr(0, word.find('='))
                                                  : std::string("-") + static_cast<char>(optopt));
            }
            return std::nullopt;
        } else if (const ValueOption *option = find_value_option(code)) {
            // optarg is set here: the options in the table all require a value, and a missing one
            // was already answered with ':'.
            const std::string value = optarg;
            std::string why;
            if (!option->take(value, options, why)) {
                if (option->refusal[0] == '\0') {
                    error = "option " + spelled(argv, code) + " needs a value";
                } else {
                    // Joins the refusal, the optional reason and the text as typed: "-r abc" gives
                    // "output rate not a number: abc", and "-c 3" gives "channels must be 1 or 2:
                    // 3".
                    error = std::string(option->refusal) + (why.empty() ? "" : " " + why) + ": " +
                            value;
                }
                return std::nullopt;
            }
        }
    }
    // getopt_long moved the words that are not options to the end.
    for (int i = optind; i < argc; ++i) {
        // An empty `input` means that no file has been seen yet, which holds because empty names
        // are refused below. A lone "-" is not an option to getopt_long and arrives here as a
        // name.
        if (!options.input.empty()) {
            error = "more than one input file: " + std::string(argv[i]);
            return std::nullopt;
        }
        options.input = argv[i];
        // Left in, an empty name, as from an unset shell variable in quotes, would select the
        // built-in sweep instead of the file the user meant.
        if (options.input.empty()) {
            error = "the input file name is empty";
            return std::nullopt;
        }
    }
    // Checked after the whole line is read, because -h or --version may come anywhere and lifts
    // the need for an output.
    if (!options.help && !options.version && options.output.empty()) {
        error = "no output file (-o PATH)";
        return std::nullopt;
    }
    return options;
}

}  // namespace resample
