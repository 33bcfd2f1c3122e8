// The timed passes that pass_benchmark and provider_benchmark both register,
// written once so that both time the same work on the same material
// (material.h):
// - the provider as a host drives it: one voice through its registered
//   operations, and the many-voice mix;
// - a pass called directly, outside the provider (body_call.h);
// - a way of the floor (floor_pass.h), timed only once it has been found to
//   mix the running sum's words.
// Each program loads the provider into provider_operations() before it
// registers anything.
#ifndef LAGRANGE_BENCH_TIMED_PASSES_H
#define LAGRANGE_BENCH_TIMED_PASSES_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "body_call.h"
#include "material.h"
#include "zel32/provider_loader.h"

namespace bench {

// The provider's registered operations, as the stand-in host resolved them.
zel32_host::Operations &provider_operations();
// Loads the provider at `path` through the stand-in host under `handle`
// into provider_operations(), with the host's call record off; answers
// false, having said so on stderr for `program`, where it cannot.
bool load_provider(const char *program, const char *path, uint32_t handle);

// One playing sample of the provider, as a host keeps it: its context, its
// block and the frame its next pass starts from.
struct Voice {
    SampleContext *sample;
    const std::vector<int16_t> *block;
    int channels;
    size_t frame;
};

// The flags of FLTSMP_sample_process for a layout.
uint32_t mix_flags(bool stereo_source, bool stereo_out);

// A sample of `driver` playing source_block(rate, channels) at `order`,
// from frame `start`.
Voice open_voice(DriverContext *driver, uint32_t handle, int rate, int channels, float order,
                 size_t start);

// One pass of a voice into `words`, through FLTSMP_sample_process; the voice
// goes round its block.
void mix_voice(Voice &voice, std::vector<int32_t> &words, uint32_t flags, size_t frames);

// The provider, one voice at `order`, in passes of pass_frames.
void provider_pass(benchmark::State &state, Layout layout, Rates rates, float order);

// A pass called directly at `order`, in passes of pass_frames.
void body_pass(benchmark::State &state, DirectPass pass, Layout layout, Rates rates, float order);

// The many-voice mix: 64 voices, each of 16 playback rates four times (twice
// from a one-channel source, twice from a two-channel one), orders 0 to 3
// with fractions among them (0.75 plays as 1, 1.5 and 2.5 as 2), all into one
// two-channel buffer at 48000 Hz, which the host clears before every pass.
inline constexpr int voice_count = 64;
struct MixedVoice {
    int rate;
    int channels;
    float order;
};
// Voice v of the mix.
MixedVoice mixed_voice(int v);
// The provider's mix, in passes of `frames`.
void provider_voices(benchmark::State &state, size_t frames);

// A way of the floor (floor_pass.h).
using FloorPass = uint64_t (*)(bool stereo_out, bool stereo_source, const int16_t *source,
                               uint64_t readable, float step, int32_t *words, uint64_t frames);
// The floor `floor`, in passes of pass_frames; skipped with an error unless
// it mixes the words of the running sum and stops where it does, from the
// first frame and where the source runs out within a pass.
void floor_of_pass(benchmark::State &state, FloorPass floor, Layout layout, Rates rates);

}  // namespace bench

#endif
