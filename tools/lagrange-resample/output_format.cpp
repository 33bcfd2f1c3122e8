#include "output_format.h"

#include <sndfile.h>

#include <cctype>

namespace resample {

namespace {

struct Container {
    const char *extension;
    int major;
    const char *name;
    bool takes_float;
};

// Every container libsndfile writes that suits a rendered mix. A .wav is
// written as RF64 with libsndfile's automatic downgrade, so that it is a
// plain WAV up to 4 GiB and an RF64 with correct sizes beyond.
const Container containers[] = {
    {"wav", SF_FORMAT_RF64, "WAV", true},         // downgraded below 4 GiB
    {"flac", SF_FORMAT_FLAC, "FLAC", false},      // integer samples only
    {"ogg", SF_FORMAT_OGG, "Ogg Vorbis", false},  // coded: no sample type to choose
    {"aiff", SF_FORMAT_AIFF, "AIFF", true},       // float as AIFF-C
    {"aif", SF_FORMAT_AIFF, "AIFF", true},        // the short spelling
    {"au", SF_FORMAT_AU, "AU", true},             // Sun/NeXT
    {"caf", SF_FORMAT_CAF, "CAF", true},          // Core Audio Format
    {"w64", SF_FORMAT_W64, "W64", true},          // Sony Wave64
    {"rf64", SF_FORMAT_RF64, "RF64", true},       // RF64 whatever its size
};

std::string extension_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = base.substr(dot + 1);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const Container *find_container(const std::string &name) {
    const std::string extension = extension_of(name);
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

}  // namespace

bool choose_output_format(const std::string &name, const std::string &target, bool stream_name,
                          SampleFormat samples, OutputFormat &format, std::string &error) {
    const Container *container = find_container(name);
    if (container == nullptr) container = find_container(target);
    if (container == nullptr && stream_name) container = &containers[0];
    if (container == nullptr) {
        const std::string extension = extension_of(name);
        error = (extension.empty() ? "the output name " + name + " has no extension"
                                   : "unknown output extension ." + extension) +
                " (known: " + known_extensions() + ")";
        return false;
    }
    const bool vorbis = container->major == SF_FORMAT_OGG;
    // -f s16 (the default) is what both of these get: the saturated 16-bit mix.
    if (samples == SampleFormat::f32 && !container->takes_float) {
        error = vorbis ? "-f f32: Ogg Vorbis has no sample type to choose (leave out -f)"
                       : "-f f32: FLAC holds integer samples only (use -f s16)";
        return false;
    }
    format.container = container->name;
    format.downgrades = std::string(container->extension) == "wav";
    format.samples = samples;
    const int sample_type = vorbis                         ? SF_FORMAT_VORBIS
                            : samples == SampleFormat::f32 ? SF_FORMAT_FLOAT
                                                           : SF_FORMAT_PCM_16;
    format.sndfile_format = container->major | sample_type;
    return true;
}

std::string describe(const OutputFormat &format, const char *container) {
    if ((format.sndfile_format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) return container;
    return std::string(container) +
           (format.samples == SampleFormat::f32 ? ", 32-bit float" : ", 16-bit");
}

}  // namespace resample
