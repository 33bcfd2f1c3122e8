/*
 * Mixes voices with OpenAL Soft on a loopback device, which renders into memory on request instead
 * of playing. The constructor opens the device and makes its context current, add_voice starts
 * looping voices on shared buffers, and render fills output_, which silent then inspects. The AL
 * calls act on the current context, so one mixer should be in use at a time. The macro has to
 * precede alext.h, which declares the extension functions only where it is defined.
 */
#define AL_ALEXT_PROTOTYPES
#include "openal_voices.h"

#include <AL/alext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("OpenAL Soft: ") + what);
}

}  // namespace

// Must run before the library first reads its configuration. The last argument replaces a value
// already set.
void use_openal_configuration(const char *path) { setenv("ALSOFT_CONF", path, 1); }

std::vector<std::string> openal_resamplers() {
    // The AL queries need a current context, which this mixer supplies. Its destructor leaves none
    // current, so do not call this while another mixer is in use.
    OpenalMixer probe(48000);
    std::vector<std::string> names;
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    // A name's place in the list is the number that add_voice takes as `resampler`.
    for (ALint i = 0; i < count; ++i)
        names.emplace_back(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i));
    return names;
}

bool is_cubic_resampler(const std::string &name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("cubic") != std::string::npos;
}

OpenalMixer::OpenalMixer(int output_rate) {
    check(alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"), "no ALC_SOFT_loopback");
    device_ = alcLoopbackOpenDeviceSOFT(nullptr);
    check(device_ != nullptr, "alcLoopbackOpenDeviceSOFT");
    check(alcIsRenderFormatSupportedSOFT(device_, output_rate, ALC_STEREO_SOFT, ALC_SHORT_SOFT),
          "no 16-bit stereo loopback output");
    // HRTF, the limiter and auxiliary sends would add work beyond resampling and mixing. The last
    // 0 ends the list; the one before it is the number of sends.
    const ALCint attributes[] = {ALC_FREQUENCY,
                                 output_rate,
                                 ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_HRTF_SOFT,
                                 ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT,
                                 ALC_FALSE,
                                 ALC_MAX_AUXILIARY_SENDS,
                                 0,
                                 0};
    context_ = alcCreateContext(device_, attributes);
    check(context_ != nullptr && alcMakeContextCurrent(context_), "alcCreateContext");
    check(alIsExtensionPresent("AL_SOFT_source_resampler"), "no AL_SOFT_source_resampler");
    check(alIsExtensionPresent("AL_SOFT_source_spatialize"), "no AL_SOFT_source_spatialize");
    // The attributes are only requests, so the device is asked what it really does. Starting from
    // -1 makes a query that writes nothing fail the check.
    ALCint hrtf = -1, limiter = -1;
    alcGetIntegerv(device_, ALC_HRTF_SOFT, 1, &hrtf);
    alcGetIntegerv(device_, ALC_OUTPUT_LIMITER_SOFT, 1, &limiter);
    check(hrtf == ALC_FALSE && limiter == ALC_FALSE, "HRTF or the output limiter stayed on");
    alDistanceModel(AL_NONE);
}

// The order matters: a buffer cannot be deleted while a source uses it, both need the context
// current, and a device closes only once its contexts are gone.
OpenalMixer::~OpenalMixer() {
    if (!sources_.empty()) {
        alSourceStopv(static_cast<ALsizei>(sources_.size()), sources_.data());
        alDeleteSources(static_cast<ALsizei>(sources_.size()), sources_.data());
    }
    for (const auto &[key, buffer] : buffers_) alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    if (context_ != nullptr) alcDestroyContext(context_);
    if (device_ != nullptr) alcCloseDevice(device_);
}

void OpenalMixer::add_voice(const std::vector<int16_t> &source, int channels, int rate,
                            int resampler, int start) {
    // Voices with the same sample address, channels and rate share one buffer; a new key starts at
    // 0, which is no buffer's name. The vector must therefore keep its address and contents while
    // the mixer lives.
    ALuint &buffer = buffers_[{source.data(), channels, rate}];
    if (buffer == 0) {
        alGenBuffers(1, &buffer);
        alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, source.data(),
                     static_cast<ALsizei>(source.size() * sizeof(int16_t)), rate);
        check(alGetError() == AL_NO_ERROR, "alBufferData");
    }
    ALuint voice = 0;
    alGenSources(1, &voice);
    check(alGetError() == AL_NO_ERROR, "alGenSources");
    // Recorded before the settings, so that the destructor frees the voice even if the check below
    // throws.
    sources_.push_back(voice);
    alSourcei(voice, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(voice, AL_LOOPING, AL_TRUE);
    alSourcei(voice, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(voice, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcei(voice, AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
    alSourcei(voice, AL_SOURCE_RESAMPLER_SOFT, resampler);
    // Counted in frames, and set after the buffer, against whose length it is checked.
    alSourcei(voice, AL_SAMPLE_OFFSET, start);
    alSourcePlay(voice);
    check(alGetError() == AL_NO_ERROR, "starting a voice");
}

void OpenalMixer::render(int frames) {
    // Two samples a frame: 1024 frames take 2048. Passes of equal length reuse the memory.
    output_.resize(static_cast<size_t>(frames) * 2);
    alcRenderSamplesSOFT(device_, output_.data(), frames);
}

// The voices loop, so a count below the number added means that some have stopped.
int OpenalMixer::playing() const {
    int count = 0;
    for (ALuint voice : sources_) {
        ALint state = 0;
        alGetSourcei(voice, AL_SOURCE_STATE, &state);
        count += state == AL_PLAYING;
    }
    return count;
}

// Also true while output_ is empty, so it says something only after a render.
bool OpenalMixer::silent() const {
    return std::all_of(output_.begin(), output_.end(), [](int16_t s) { return s == 0; });
}

}  // namespace bench
