// lagrange-resample: plays an audio file through the provider exactly as a
// host mixer drives it, and writes the mix to a WAV file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_files.h"
#include "mixer.h"
#include "options.h"
#include "sweep.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t provider_handle = 0x4C410001u;

int fail(const std::string &message, int code = 1) {
    std::fprintf(stderr, "lagrange-resample: %s\n", message.c_str());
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
    if (!named.empty()) return {named};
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

}  // namespace

int main(int argc, char **argv) {
    std::string error;
    const std::optional<resample::Options> parsed = resample::parse_options(argc, argv, error);
    if (!parsed) {
        return fail(error + " (see --help)", 2);
    }
    const resample::Options &options = *parsed;
    if (options.help) {
        std::fputs(resample::usage_text(), stdout);
        return 0;
    }

    resample::Audio input;
    if (options.input.empty()) {
        input = resample::built_in_sweep();
    } else if (!resample::read_audio(options.input, input, error)) {
        return fail(error);
    }

    zel32_record_calls(0);
    zel32_host::Operations ops{};
    void *library = nullptr;
    std::string tried;
    for (const std::string &path : provider_candidates(options.provider)) {
        library = zel32_host::load_provider(path.c_str(), provider_handle, ops);
        if (library != nullptr) break;
        tried += (tried.empty() ? "" : ", ") + path;
    }
    if (library == nullptr) return fail("cannot load the provider (tried " + tried + ")");
    if (!zel32_host::all_resolved(ops)) return fail("the provider did not register its operations");

    resample::MixSettings settings{};
    settings.output_rate = options.output_rate;
    settings.playback_rate = options.playback_rate.value_or(input.rate);
    settings.order = options.order;
    settings.channels = options.channels;
    settings.pass_frames = options.pass_frames;

    resample::OutputFile output;
    if (!output.open(options.output, options.output_rate, options.channels, options.format,
                     error)) {
        return fail(error);
    }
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
    if (!output.commit(error)) return fail(error);
    zel32_host::unload_library(library);
    return 0;
}
