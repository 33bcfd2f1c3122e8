// OpenAL Soft as its users run it, for the benchmark: a loopback device
// (ALC_SOFT_loopback) at the output rate, two-channel 16-bit output, and
// looping voices, each a source over a 16-bit buffer, resampled by the
// resampler chosen for it (AL_SOFT_source_resampler) and mixed into that one
// output. Settings that would add work beside the voices' own (HRTF, the
// output limiter, dithering, effect sends) are off; bench/openal-soft.conf
// holds them.
#ifndef LAGRANGE_BENCH_OPENAL_VOICES_H
#define LAGRANGE_BENCH_OPENAL_VOICES_H

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

// Points OpenAL Soft at the benchmark's configuration file; called before
// any other OpenAL call of the process.
void use_openal_configuration(const char *path);

// The names of OpenAL Soft's resamplers, by index.
std::vector<std::string> openal_resamplers();

// Whether a resampler's name is that of its cubic one, the row to beat.
bool is_cubic_resampler(const std::string &name);

class OpenalMixer {
public:
    explicit OpenalMixer(int output_rate);
    ~OpenalMixer();
    OpenalMixer(const OpenalMixer &) = delete;
    OpenalMixer &operator=(const OpenalMixer &) = delete;

    // Starts one more looping voice over `source` (interleaved, `channels`
    // samples a frame, at `rate` frames a second) from frame `start`, with
    // resampler `resampler`: a plain two-dimensional voice, relative to the
    // listener at its position, not spatialised.
    void add_voice(const std::vector<int16_t> &source, int channels, int rate, int resampler,
                   int start);

    // Renders `frames` output frames (alcRenderSamplesSOFT).
    void render(int frames);

    // How many voices are playing, and whether the last frames rendered are
    // all silent.
    int playing() const;
    bool silent() const;

private:
    ALCdevice *device_ = nullptr;
    ALCcontext *context_ = nullptr;
    std::map<std::tuple<const void *, int, int>, ALuint> buffers_;
    std::vector<ALuint> sources_;
    std::vector<int16_t> output_;
};

}  // namespace bench

#endif
