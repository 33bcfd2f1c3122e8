// lagrange-resample: plays an audio file through the provider exactly as a
// host mixer drives it, and writes the mix to an audio file.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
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
        const int percent = static_cast<int>(share * 100);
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

// "44100 Hz, 2 channels, 220500 frames, 5.000 s"
std::string audio_facts(int32_t rate, int channels, int64_t frames) {
    return std::to_string(rate) + " Hz, " + std::to_string(channels) +
           (channels == 1 ? " channel, " : " channels, ") + std::to_string(frames) + " frames, " +
           printed("%.3f s", static_cast<double>(frames) / rate);
}

// "−3.3": one decimal, more for errors under a twentieth of a cent.
std::string cents_text(double cents) {
    const double size = cents < 0 ? -cents : cents;
    const std::string digits = printed(size >= 0.05 ? "%.1f" : "%.3f", size);
    return (cents < 0 ? "\u2212" : cents > 0 ? "+" : "") + digits;
}

// The input as read, before it is mixed down or extended.
struct InputFacts {
    int32_t rate;
    int channels;
    int64_t frames;
};

// One line: what was read, what was written, and how.
std::string summary(const resample::Options &options, const InputFacts &input,
                    const resample::OutputFile &output, const resample::OutputFormat &format,
                    float step, size_t flushed) {
    std::string source = options.input.empty() ? "built-in sweep" : options.input;
    source += " (" + audio_facts(input.rate, input.channels, input.frames);
    if (options.channels == 1 && input.channels == 2) {
        source += options.channel == resample::ChannelPick::left    ? "; left channel"
                  : options.channel == resample::ChannelPick::right ? "; right channel"
                                                                    : "; mixed (L+R)/2";
    }
    if (flushed > 0) source += "; " + std::to_string(flushed) + " frames of silence after";
    source += ")";
    const std::string target = options.output == "-" ? "standard output" : options.output;
    const std::string order = options.channels == 1 ? "order 2 (fixed for one-channel output)"
                                                    : "order " + printed("%g", options.order);
    return source + " \u2192 " + target + " (" +
           audio_facts(options.output_rate, options.channels, output.frames()) + ", " +
           resample::describe(format, output.container()) + "); " + order + ", pass restarts: " +
           cents_text(resample::pass_pitch_error_cents(step, options.pass_frames)) + " cents at " +
           std::to_string(options.pass_frames) + "-frame passes";
}

// A standard error that the caller left closed is opened on /dev/null:
// otherwise the first file the tool opens takes descriptor 2, and the
// messages meant for standard error go into it. (A closed standard output is
// an error where it is written to.)
void open_closed_standard_error() {
    if (fcntl(STDERR_FILENO, F_GETFD) != -1) return;
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || null_fd == STDERR_FILENO) return;
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
}

}  // namespace

int main(int argc, char **argv) {
    open_closed_standard_error();
    std::string error;
    const std::optional<resample::Options> parsed = resample::parse_options(argc, argv, error);
    if (!parsed) return fail(error + " (see --help)", 2);
    const resample::Options &options = *parsed;
    if (options.help) {
        std::fputs(resample::usage_text(), stdout);
        return 0;
    }

    resample::Destination destination;
    if (!resample::find_destination(options.output, destination, error)) return fail(error);
    resample::OutputFormat format;
    if (!resample::choose_output_format(options.output, destination.target,
                                        destination.kind != resample::DestinationKind::file,
                                        options.format, format, error)) {
        return fail(error, 2);
    }
    resample::remove_output_on_signals();

    resample::Audio input;
    std::string warning;
    if (options.input.empty()) {
        input = resample::built_in_sweep();
    } else if (!resample::read_audio(options.input, input, warning, error)) {
        return fail(error);
    }
    if (!warning.empty()) say("warning: " + warning);
    if (!options.quiet && options.order_given && options.channels == 1) {
        say("note: --order has no effect with one-channel output (its filter is fixed)");
    }
    if (!options.quiet && options.channel_given &&
        !(options.channels == 1 && input.channels == 2)) {
        say("note: --channel has no effect: it picks what one-channel output plays from a "
            "two-channel input");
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

    resample::MixSettings settings{};
    settings.output_rate = options.output_rate;
    settings.playback_rate = options.playback_rate.value_or(input.rate);
    settings.order = options.order;
    settings.channels = options.channels;
    settings.pass_frames = options.pass_frames;
    const float step = resample::pass_step(settings.playback_rate, settings.output_rate);

    // What the provider is handed: a host mixing one channel hands it one.
    const InputFacts read{input.rate, input.channels, static_cast<int64_t>(input.frames())};
    if (options.channels == 1 && input.channels == 2) {
        input = resample::one_channel(input, options.channel);
    }
    const size_t flushed = options.flush ? resample::flush_frames(step) : 0;
    resample::append_silence(input, flushed);

    resample::OutputFile output;
    if (!output.open(destination, format, options.output_rate, options.channels, error)) {
        return fail(error);
    }
    {
        constexpr double long_input_seconds = 10.0;
        ProgressLine progress(isatty(STDERR_FILENO) != 0 &&
                              input.frames() > long_input_seconds * input.rate);
        std::string write_error;
        const bool mixed = resample::mix(
            ops, input, settings,
            [&](const int32_t *words, size_t frames) {
                return output.write(words, frames, write_error);
            },
            [&](double share) { progress(share); }, error);
        if (!mixed) return fail(write_error.empty() ? error : write_error);
    }
    if (!output.commit(error)) return fail(error);
    zel32_host::unload_library(library);
    if (!options.quiet) say(summary(options, read, output, format, step, flushed));
    return 0;
}
