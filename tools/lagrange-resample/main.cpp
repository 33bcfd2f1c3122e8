// lagrange-resample: plays an audio file through the provider exactly as a
// host mixer drives it, and writes the mix to an audio file.
#include <dlfcn.h>
#include <fcntl.h>
#include <lagrange/kit_version.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input_audio.h"
#include "mixer.h"
#include "options.h"
#include "output_file.h"
#include "output_format.h"
#include "sweep.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t provider_handle = 0x4C410001u;
// Pass restarts that put the pitch further off than this are warned of.
constexpr double noticeable_cents = 5.0;
// What a suggested pass length should bring the pitch within.
constexpr double suggested_cents = 1.0;

void say(const std::string &message) {
    std::fprintf(stderr, "lagrange-resample: %s\n", message.c_str());
}

int fail(const std::string &message, int code = 1) {
    say(message);
    return code;
}

std::string program_folder() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) return ".";
    std::string whole(path.data(), static_cast<size_t>(length));
    const size_t slash = whole.rfind('/');
    return slash == std::string::npos ? "." : whole.substr(0, slash);
}

// The provider named on the command line, or the one beside this program, or
// the one where an installation puts libraries.
std::vector<std::string> provider_candidates(const std::string &named) {
    // A name without a folder is a file in the current one, as for every
    // other path on the command line (the loader alone would search its own
    // folders for it).
    if (!named.empty()) return {named.find('/') == std::string::npos ? "./" + named : named};
    const std::string folder = program_folder();
    return {folder + "/liblagrange.so", folder + "/" LAGRANGE_RELATIVE_LIBDIR "/liblagrange.so"};
}

class ProgressLine {
public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    ~ProgressLine() {
        if (shown_ && last_ >= 0) std::fputs("\r       \r", stderr);
    }
    void operator()(double share) {
        const int percent = static_cast<int>(std::min(share, 1.0) * 100);
        if (!shown_ || percent == last_) return;
        last_ = percent;
        std::fprintf(stderr, "\r%3d%%", percent);
        std::fflush(stderr);
    }

private:
    bool shown_;
    int last_ = -1;
};

std::string printed(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "1 frame", "2 frames".
std::string counted(int64_t count, const char *one, const char *more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
}

// "44100 Hz, 2 channels, 220500 frames, 5.000 s"
std::string audio_facts(int32_t rate, int channels, int64_t frames) {
    return std::to_string(rate) + " Hz, " + counted(channels, "channel", "channels") + ", " +
           counted(frames, "frame", "frames") + ", " +
           printed("%.3f s", static_cast<double>(frames) / rate);
}

// "−3.3": one decimal, more for errors under a twentieth of a cent.
std::string cents_text(double cents) {
    const double size = cents < 0 ? -cents : cents;
    const std::string digits = printed(size >= 0.05 ? "%.1f" : "%.3f", size);
    if (digits == "0.000") return digits;
    return (cents < 0 ? "\u2212" : "+") + digits;
}

std::string decibels_text(double db) {
    const std::string digits = printed("%.1f", std::fabs(db));
    return (db < 0 && digits != "0.0" ? "\u2212" : "") + digits;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

// The channels that clipped: "5373 in channel 1 and 1 in channel 2".
std::string clipped_channels(const std::vector<int64_t> &clipped) {
    std::vector<std::string> items;
    for (size_t c = 0; c < clipped.size(); ++c) {
        if (clipped[c] > 0)
            items.push_back(std::to_string(clipped[c]) + " in channel " + std::to_string(c + 1));
    }
    return listed(items);
}

// The input as read, before it is mixed down or extended.
struct InputFacts {
    int32_t rate;
    int channels;
    int64_t frames;
};

// One line: what was read, what was written, and how.
std::string summary(const resample::Options &options, const InputFacts &input, int output_channels,
                    const resample::OutputFile &output, const resample::OutputFormat &format,
                    const resample::MixResult &mixed, double ratio, size_t flushed) {
    std::string source = options.input.empty() ? "built-in sweep" : options.input;
    source += " (" + audio_facts(input.rate, input.channels, input.frames);
    if (output_channels == 1 && input.channels == 2) {
        source += options.channel == resample::ChannelPick::left    ? "; left channel"
                  : options.channel == resample::ChannelPick::right ? "; right channel"
                                                                    : "; mixed (L+R)/2";
    }
    if (flushed > 0) {
        source +=
            "; " + counted(static_cast<int64_t>(flushed), "frame", "frames") + " of silence after";
    }
    source += ")";
    const std::string target = options.output == "-" ? "standard output" : options.output;
    // The order the passes played: they round it to nearest, ties to even.
    std::string how =
        output_channels == 1
            ? "order 2 (fixed for one-channel output)"
            : "order " + std::to_string(static_cast<int>(std::nearbyint(options.order)));
    if (options.gain != 1.0) {
        how += options.gain == 0.0
                   ? ", gain 0"
                   : ", gain " + decibels_text(20 * std::log10(std::fabs(options.gain))) + " dB" +
                         (options.gain < 0 ? " inverted" : "");
    }
    if (mixed.output_frames >= 2) {
        how += ", pitch error " + cents_text(resample::mixed_pitch_error_cents(mixed, ratio)) +
               " cents " +
               (mixed.passes == 1 ? std::string("in one pass")
                                  : "at " + std::to_string(options.pass_frames) + "-frame passes");
    }
    return source + " \u2192 " + target + " (" +
           audio_facts(options.output_rate, output_channels, output.frames()) + ", " +
           resample::describe(format, output.container()) + "); " + how;
}

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null,
// so that no file the tool opens takes one of them: messages meant for
// standard error would go into it, or an output would be read as the input.
// Whether standard input and output were closed is kept: reading "-" or
// writing "-" is then an error.
struct ClosedStreams {
    bool input = false;
    bool output = false;
};

ClosedStreams open_closed_standard_streams() {
    ClosedStreams closed;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        if (fd == STDIN_FILENO) closed.input = true;
        if (fd == STDOUT_FILENO) closed.output = true;
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    return closed;
}

int run(int argc, char **argv, const ClosedStreams &closed) {
    std::string error;
    const std::optional<resample::Options> parsed = resample::parse_options(argc, argv, error);
    if (!parsed) return fail(error + " (see --help)", 2);
    const resample::Options &options = *parsed;
    if (options.help) {
        std::fputs(resample::usage_text(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("lagrange-resample %s\n", LAGRANGE_KIT_VERSION);
        return 0;
    }

    // Everything about the output that does not depend on the input is
    // settled before the input is opened.
    resample::Destination destination;
    if (!resample::find_destination(options.output, options.force, closed.output, destination,
                                    error)) {
        return fail(error);
    }
    resample::OutputFormat format;
    if (!resample::choose_output_format(options.output, destination.target,
                                        destination.kind != resample::DestinationKind::file,
                                        options.type, options.format, options.format_spelling,
                                        options.output_rate, format, error)) {
        return fail(error, 2);
    }
    resample::end_cleanly_on_signals();
    resample::OutputFile output;
    if (!output.prepare(destination, format, error)) return fail(error);

    std::unique_ptr<resample::InputFile> file;
    std::unique_ptr<resample::LogSweep> sweep;
    resample::Source *read_from = nullptr;
    InputFacts read{0, 0, 0};
    std::optional<int64_t> promised;
    if (options.input.empty()) {
        sweep = std::make_unique<resample::LogSweep>(resample::built_in_sweep());
        read = {sweep->rate(), 1, sweep->frames()};
        promised = sweep->frames();
        read_from = sweep.get();
    } else {
        if (options.input == "-" && closed.input) {
            return fail("cannot read -: standard input is closed (" +
                        std::string(std::strerror(EBADF)) + ")");
        }
        file = std::make_unique<resample::InputFile>();
        if (!file->open(options.input, options.playback_rate.has_value(), error)) {
            return fail(error);
        }
        read = {file->rate(), file->channels(), 0};
        promised = file->promised_frames();
        read_from = file.get();
    }
    // A one- or two-channel input has the output channels asked for; more
    // keep their own.
    if (read.channels > 2 && options.channels_given) {
        return fail(options.input + " has " + std::to_string(read.channels) +
                    " channels: -c chooses between one- and two-channel output of a one- or "
                    "two-channel input (more keep their channels)");
    }
    const int output_channels = read.channels <= 2 ? options.channels : read.channels;

    resample::MixSettings settings{};
    settings.output_rate = options.output_rate;
    settings.playback_rate = options.playback_rate.value_or(read.rate);
    settings.order = options.order;
    settings.output_channels = output_channels;
    settings.pass_frames = options.pass_frames;
    const float step = resample::pass_step(settings.playback_rate, settings.output_rate);
    const double ratio =
        static_cast<double>(settings.playback_rate) / static_cast<double>(settings.output_rate);

    if (!options.quiet && options.order_given && output_channels == 1) {
        say("note: --order has no effect with one-channel output (its filter is fixed)");
    }
    if (!options.quiet && options.channel_given && !(output_channels == 1 && read.channels == 2)) {
        say("note: --channel has no effect: it picks what one-channel output plays from a "
            "two-channel input");
    }
    if (!options.quiet && settings.output_rate < settings.playback_rate) {
        say("note: the output rate (" + std::to_string(settings.output_rate) +
            " Hz) is below the playback rate (" + std::to_string(settings.playback_rate) +
            " Hz): content above " + printed("%g", settings.output_rate / 2.0) +
            " Hz folds back below it, as the filter does not band-limit");
    }

    zel32_record_calls(0);
    zel32_host::Operations ops{};
    void *library = nullptr;
    std::string why;
    for (const std::string &path : provider_candidates(options.provider)) {
        library = zel32_host::load_provider(path.c_str(), provider_handle, ops);
        if (library != nullptr) break;
        const char *loader = dlerror();
        why += (why.empty() ? "" : "; ") + (loader != nullptr ? std::string(loader) : path);
    }
    if (library == nullptr) return fail("cannot load the provider: " + why);
    if (!zel32_host::all_resolved(ops)) return fail("the provider did not register its operations");

    // What the provider is handed: a host mixing one channel hands it one.
    std::unique_ptr<resample::Source> one_channel;
    if (output_channels == 1 && read.channels == 2) {
        one_channel = std::make_unique<resample::OneChannel>(*read_from, options.channel);
        read_from = one_channel.get();
    }
    const size_t flushed = options.flush ? resample::flush_frames(step) : 0;
    resample::SilenceAfter source(*read_from, flushed);

    if (!output.start(options.output_rate, output_channels, options.gain, error)) {
        return fail(error);
    }
    resample::MixResult mixed;
    {
        constexpr double long_input_seconds = 10.0;
        const int64_t total = promised.value_or(0) + static_cast<int64_t>(flushed);
        ProgressLine progress(isatty(STDERR_FILENO) != 0 && total > long_input_seconds * read.rate);
        std::string write_error;
        const bool done = resample::mix(
            ops, source, settings,
            [&](const int32_t *words, size_t frames) {
                return output.write(words, frames, write_error);
            },
            [&](int64_t frame) {
                if (total > 0) progress(static_cast<double>(frame) / static_cast<double>(total));
            },
            mixed, error);
        if (!done) return fail(write_error.empty() ? error : write_error);
    }
    if (file != nullptr) {
        read.frames = file->frames_read();
        const std::string shortfall = file->shortfall_warning();
        if (!shortfall.empty()) say("warning: " + shortfall);
        const std::string clipped = clipped_channels(file->clipped());
        if (!clipped.empty()) {
            say("warning: " + options.input + ": samples beyond full scale were clipped to 16 " +
                "bits on reading, " + clipped +
                " (the provider plays 16-bit samples; --gain acts after it)");
        }
    }
    if (!output.commit(error)) return fail(error);
    zel32_host::unload_library(library);

    const std::string clipped = clipped_channels(output.clipped());
    if (!clipped.empty()) {
        say("warning: samples clipped in the " + std::to_string(format.bits) +
            "-bit output: " + clipped + "; --gain " + printed("%.1f", output.gain_that_fits()) +
            " keeps them all within it");
    }
    const double cents = resample::mixed_pitch_error_cents(mixed, ratio);
    if (std::fabs(cents) > noticeable_cents) {
        std::string warning = "warning: the pitch is " + cents_text(cents) +
                              " cents off: each pass restarts on the frame it last read";
        const size_t better = resample::pass_within_cents(step, ratio, suggested_cents);
        if (better != 0) {
            const double then = resample::pass_pitch_error_cents(step, ratio, better);
            if (std::fabs(then) < std::fabs(cents)) {
                warning += "; --pass-frames " + std::to_string(better) + " makes it " +
                           cents_text(then) + " cents";
            }
        }
        say(warning);
    }
    if (!options.quiet) {
        say(summary(options, read, output_channels, output, format, mixed, ratio, flushed));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const ClosedStreams closed = open_closed_standard_streams();
    try {
        return run(argc, argv, closed);
    } catch (const std::bad_alloc &) {
        // Whatever was being written is gone by now: the output's destructor
        // discarded it on the way here.
        return fail(
            "out of memory: a pass holds --pass-frames output frames and the source frames "
            "they reach (a shorter pass needs less)");
    }
}
