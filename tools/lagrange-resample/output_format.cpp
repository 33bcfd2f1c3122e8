#include "output_format.h"

#include <sndfile.h>

#include <cctype>

namespace resample {

namespace {

struct Container {
    const char *extension;
    int major;
    const char *name;
    bool streams;          // libsndfile writes it into a pipe, with no seek back
    int8_t eight_bit;      // the 8-bit type of -b 8
    int32_t highest_rate;  // what its encoder takes, 0 for the tool's own limit
};

// Every container libsndfile writes that suits a rendered mix. A .wav is
// written as RF64 with libsndfile's automatic downgrade, so that it is a
// plain WAV up to 4 GiB and an RF64 with correct sizes beyond. The rate
// limits are those of the encoders libsndfile uses: FLAC's stream header
// holds rates up to 655350 Hz, and libvorbis has encoder setups up to
// 200000 Hz (above that libsndfile's Ogg writer fails on the first frames).
constexpr int8_t unsigned8 = SF_FORMAT_PCM_U8, signed8 = SF_FORMAT_PCM_S8;
const Container containers[] = {
    {"wav", SF_FORMAT_RF64, "WAV", false, unsigned8, 0},      // downgraded below 4 GiB
    {"flac", SF_FORMAT_FLAC, "FLAC", true, signed8, 655350},  // integers of 8 to 24 bits
    {"ogg", SF_FORMAT_OGG, "Ogg Vorbis", true, 0, 200000},    // coded: no sample type
    {"aiff", SF_FORMAT_AIFF, "AIFF", false, signed8, 0},      // float as AIFF-C
    {"aif", SF_FORMAT_AIFF, "AIFF", false, signed8, 0},       // the short spelling
    {"au", SF_FORMAT_AU, "AU", true, signed8, 0},             // Sun/NeXT
    {"caf", SF_FORMAT_CAF, "CAF", false, signed8, 0},         // Core Audio Format
    {"w64", SF_FORMAT_W64, "W64", false, unsigned8, 0},       // Sony Wave64
    {"rf64", SF_FORMAT_RF64, "RF64", false, unsigned8, 0},    // RF64 whatever its size
};

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string extension_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lower(base.substr(dot + 1));
}

const Container *find_extension(const std::string &extension) {
    for (const Container &c : containers) {
        if (extension == c.extension) return &c;
    }
    return nullptr;
}

std::string known_extensions() {
    std::string list;
    for (const Container &c : containers)
        list += (list.empty() ? "" : ", ") + std::string(c.extension);
    return list;
}

int sample_type_of(SampleFormat samples, const Container &container) {
    switch (samples) {
        case SampleFormat::eight_bit:
            return container.eight_bit;
        case SampleFormat::s8:
            return SF_FORMAT_PCM_S8;
        case SampleFormat::u8:
            return SF_FORMAT_PCM_U8;
        case SampleFormat::s16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::s24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::s32:
            return SF_FORMAT_PCM_32;
        case SampleFormat::f32:
            return SF_FORMAT_FLOAT;
    }
    return 0;
}

int bits_of(SampleFormat samples) {
    switch (samples) {
        case SampleFormat::eight_bit:
        case SampleFormat::s8:
        case SampleFormat::u8:
            return 8;
        case SampleFormat::s16:
            return 16;
        case SampleFormat::s24:
            return 24;
        case SampleFormat::s32:
            return 32;
        case SampleFormat::f32:
            return 0;
    }
    return 16;
}

const char *sample_name(int sample_type) {
    switch (sample_type) {
        case SF_FORMAT_PCM_S8:
            return "8-bit";
        case SF_FORMAT_PCM_U8:
            return "8-bit unsigned";
        case SF_FORMAT_PCM_16:
            return "16-bit";
        case SF_FORMAT_PCM_24:
            return "24-bit";
        case SF_FORMAT_PCM_32:
            return "32-bit";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
    }
    return "";
}

}  // namespace

bool choose_output_format(const std::string &name, const std::string &target, bool stream_name,
                          const std::string &type, SampleFormat samples,
                          const std::string &samples_spelling, int32_t rate, OutputFormat &format,
                          std::string &error) {
    const Container *container = nullptr;
    if (!type.empty()) {
        container = find_extension(lower(type));
        if (container == nullptr) {
            error = "unknown type " + type + " (known: " + known_extensions() + ")";
            return false;
        }
    } else {
        container = find_extension(extension_of(name));
        if (container == nullptr) container = find_extension(extension_of(target));
        if (container == nullptr && stream_name) container = &containers[0];
    }
    if (container == nullptr) {
        const std::string extension = extension_of(name);
        error = (extension.empty() ? "the output name " + name + " has no extension"
                                   : "unknown output extension ." + extension) +
                " (known: " + known_extensions() + "; or say which with -t)";
        return false;
    }
    const bool vorbis = container->major == SF_FORMAT_OGG;
    // Vorbis is fed the saturated 16-bit mix, which -f s16 names too.
    if (vorbis && !samples_spelling.empty() && samples != SampleFormat::s16) {
        error =
            samples_spelling + ": Ogg Vorbis has no sample type to choose (leave out -f and -b)";
        return false;
    }
    const int sample_type = vorbis ? SF_FORMAT_VORBIS : sample_type_of(samples, *container);
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 2;
    probe.format = container->major | sample_type;
    if (!vorbis && sf_format_check(&probe) == 0) {
        error = (samples_spelling.empty() ? "-f s16" : samples_spelling) + ": " + container->name +
                " holds no " + sample_name(sample_type) + " samples";
        if (container->major == SF_FORMAT_FLAC) error += " (it holds integers of 8, 16 or 24 bits)";
        return false;
    }
    if (container->highest_rate != 0 && rate > container->highest_rate) {
        error = "-r " + std::to_string(rate) + ": " +
                (vorbis ? std::string("Vorbis") : std::string(container->name)) +
                " takes rates up to " + std::to_string(container->highest_rate) + " Hz";
        return false;
    }
    format.container = container->name;
    format.downgrades = std::string(container->extension) == "wav";
    format.streams = container->streams;
    format.samples = samples;
    format.bits = vorbis ? 16 : bits_of(samples);
    format.sndfile_format = container->major | sample_type;
    return true;
}

std::string describe(const OutputFormat &format, const char *container) {
    const int sample_type = format.sndfile_format & SF_FORMAT_SUBMASK;
    if (sample_type == SF_FORMAT_VORBIS) return container;
    return std::string(container) + ", " + sample_name(sample_type);
}

}  // namespace resample
