// What users run, on each build of the provider: the pass through its
// registered operations, with the provider loaded through the stand-in host
// as a host loads it (liblagrange.so on Linux; lagrange.dll, 32- or 64-bit,
// under wine, where the pass runs as native code), beside the floor built
// for the same target. The same rows on every build, so that their ratios
// to their own floors stand side by side:
// - the floor of every layout and rate pair, in the three ways of
//   floor_pass.h (running sum, block positions with a load a quad, block
//   positions with a load a frame);
// - the provider at orders 0 to 3, in all four layouts, at each rate pair,
//   in passes of 1024 output frames;
// - the many-voice mix: 64 voices through the registered operations into
//   one two-channel buffer, in passes of 256, 512 and 1024 frames.
// The material and the passes are those of pass_benchmark.cpp, which times
// the Linux build against its peers as well.
//
//   provider_benchmark [Google Benchmark options]
//
// scripts/bench runs it on every build with --benchmark_out (JSON) and
// makes the side-by-side tables from the repetitions (bench/builds_table).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "floor_pass.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr size_t pass_frames = 1024;
constexpr double source_seconds = 5.0;
constexpr int voice_count = 64;

struct Rates {
    int input, output;
};
const Rates rate_pairs[] = {{44100, 48000}, {22050, 48000}, {48000, 44100}};

struct Layout {
    const char *name;
    bool stereo_source, stereo_out;
};
const Layout layouts[] = {{"mono to mono", false, false},
                          {"stereo to mono", true, false},
                          {"mono to stereo", false, true},
                          {"stereo to stereo", true, true}};

zel32_host::Operations ops;

// Noise-like: filtered white noise at about a quarter of full scale, the
// same blocks as pass_benchmark's (the same generator and seeds).
const std::vector<int16_t> &source_block(int rate, int channels) {
    static std::map<std::pair<int, int>, std::vector<int16_t>> blocks;
    auto &block = blocks[{rate, channels}];
    if (block.empty()) {
        std::mt19937 random(static_cast<unsigned>(rate * 3 + channels));
        std::normal_distribution<double> noise(0.0, 6000.0);
        const size_t frames = static_cast<size_t>(source_seconds * rate);
        block.resize(frames * channels);
        double smooth[2] = {0, 0};
        for (size_t i = 0; i < block.size(); ++i) {
            double &s = smooth[i % channels];
            s = 0.7 * s + 0.3 * noise(random) * 1.8;
            block[i] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
        }
    }
    return block;
}

float step_of(Rates rates) {
    return static_cast<float>(static_cast<double>(rates.input) / rates.output);
}

uint32_t mix_flags(bool stereo_source, bool stereo_out) {
    return (stereo_out ? MIXOP_STEREO_OUT : 0) | (stereo_source ? MIXOP_STEREO_SRC : 0);
}

// One playing sample of the provider, as a host keeps it.
struct Voice {
    SampleContext *sample;
    const std::vector<int16_t> *block;
    int channels;
    size_t frame;
};

Voice open_voice(DriverContext *driver, uint32_t handle, int rate, int channels, float order,
                 size_t start) {
    zel32_set_playback_rate(handle, rate);
    SampleContext *sample = ops.open_sample(driver, handle);
    ops.set_sample_preference(sample, ATTR_FILTER_ORDER, &order);
    return {sample, &source_block(rate, channels), channels, start};
}

// One pass of a voice into `words`, through FLTSMP_sample_process; the voice
// goes round its block.
void mix_voice(Voice &voice, std::vector<int32_t> &words, uint32_t flags, size_t frames) {
    const int16_t *data = voice.block->data();
    const void *source = data + voice.frame * voice.channels;
    int32_t *accumulators = words.data();
    ops.sample_process(voice.sample, &source, 0, data + voice.block->size(), &accumulators,
                       words.data() + words.size(), 0, 0, 0, 0, 0, 0, 0, flags);
    voice.frame = static_cast<size_t>(static_cast<const int16_t *>(source) - data) / voice.channels;
    // Round and round, never short of source: a step stays below 4.
    if (voice.frame + 4 * frames >= voice.block->size() / voice.channels) voice.frame = 0;
}

void provider_pass(benchmark::State &state, Layout layout, Rates rates, float order) {
    zel32_set_output_rate(1, rates.output);
    DriverContext *driver = ops.open_driver(1, 0, 0);
    Voice voice = open_voice(driver, 7, rates.input, layout.stereo_source ? 2 : 1, order, 0);
    const uint32_t flags = mix_flags(layout.stereo_source, layout.stereo_out);
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    for (auto _ : state) mix_voice(voice, words, flags, pass_frames);
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
    ops.close_sample(voice.sample);
    ops.close_driver(driver);
}

using FloorPass = uint64_t (*)(bool stereo_out, bool stereo_source, const int16_t *source,
                               uint64_t readable, float step, int32_t *words, uint64_t frames);

// Whether `floor` mixes the words of the running sum and stops where it
// does: from the first frame, and where the source runs out within a pass.
bool mixes_as_running_sum(FloorPass floor, Layout layout, const std::vector<int16_t> &block,
                          float step) {
    const int channels = layout.stereo_source ? 2 : 1;
    const size_t frames = block.size() / channels;
    for (const size_t from : {size_t{0}, frames - pass_frames / 2}) {
        std::vector<int32_t> expected(pass_frames * (layout.stereo_out ? 2 : 1), 7);
        std::vector<int32_t> words = expected;
        const uint64_t stop = bench::floor_pass(layout.stereo_out, layout.stereo_source,
                                                block.data() + from * channels, frames - from, step,
                                                expected.data(), pass_frames);
        if (floor(layout.stereo_out, layout.stereo_source, block.data() + from * channels,
                  frames - from, step, words.data(), pass_frames) != stop ||
            words != expected) {
            return false;
        }
    }
    return true;
}

void floor_of_pass(benchmark::State &state, FloorPass floor, Layout layout, Rates rates) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = step_of(rates);
    if (!mixes_as_running_sum(floor, layout, block, step)) {
        state.SkipWithError("this floor mixes other words than the running sum");
        return;
    }
    size_t frame = 0;
    for (auto _ : state) {
        frame += floor(layout.stereo_out, layout.stereo_source, block.data() + frame * channels,
                       frames - frame, step, words.data(), pass_frames);
        if (frame + 4096 >= frames) frame = 0;
    }
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// The many-voice mix of pass_benchmark: 64 voices, each of 16 playback rates
// four times (twice from a one-channel source, twice from a two-channel one),
// orders 0 to 3 with fractions among them, all into one two-channel buffer at
// 48000 Hz, which the host clears before every pass.
struct MixedVoice {
    int rate;
    int channels;
    float order;
};

MixedVoice mixed_voice(int v) {
    static const int rates[16] = {8000,  11025, 12000, 16000, 22050, 24000, 30000, 32000,
                                  37800, 44100, 48000, 50000, 56000, 64000, 88200, 96000};
    static const float orders[8] = {3.0f, 2.0f, 1.0f, 0.0f, 3.0f, 2.5f, 1.5f, 0.75f};
    return {rates[v % 16], (v / 16) % 2 == 0 ? 1 : 2, orders[(v + v / 16) % 8]};
}

void provider_voices(benchmark::State &state, size_t frames) {
    zel32_set_output_rate(2, 48000);
    DriverContext *driver = ops.open_driver(2, 0, 0);
    std::vector<Voice> voices;
    for (int v = 0; v < voice_count; ++v) {
        const MixedVoice m = mixed_voice(v);
        const size_t length = static_cast<size_t>(source_seconds * m.rate);
        voices.push_back(open_voice(driver, 100 + static_cast<uint32_t>(v), m.rate, m.channels,
                                    m.order, (length / voice_count) * v / 2));
    }
    std::vector<int32_t> words(frames * 2);
    for (auto _ : state) {
        std::fill(words.begin(), words.end(), 0);
        for (Voice &voice : voices) {
            mix_voice(voice, words, mix_flags(voice.channels == 2, true), frames);
        }
        benchmark::DoNotOptimize(words.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * voice_count));
    for (Voice &voice : voices) ops.close_sample(voice.sample);
    ops.close_driver(driver);
}

template <typename... Args>
void register_benchmark(const std::string &name, Args &&...args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
}

// The names are read back by bench/builds_table: "floor/WAY/LAYOUT/RATES",
// "provider/order K/LAYOUT/RATES" and "voices/provider/passes of N".
void register_all() {
    for (const Rates &r : rate_pairs) {
        const std::string rates = std::to_string(r.input) + " to " + std::to_string(r.output);
        for (const Layout &l : layouts) {
            const std::string at = std::string("/").append(l.name).append("/").append(rates);
            register_benchmark("floor/running sum" + at, floor_of_pass, bench::floor_pass, l, r);
            register_benchmark("floor/a load a quad" + at, floor_of_pass, bench::block_floor_pass,
                               l, r);
            register_benchmark("floor/a load a frame" + at, floor_of_pass,
                               bench::frame_loads_floor_pass, l, r);
            for (int order = 0; order <= 3; ++order) {
                register_benchmark("provider/order " + std::to_string(order) + at, provider_pass,
                                   l, r, static_cast<float>(order));
            }
        }
    }
    for (size_t frames : {256, 512, 1024}) {
        register_benchmark("voices/provider/passes of " + std::to_string(frames), provider_voices,
                           frames);
    }
}

}  // namespace

int main(int argc, char **argv) {
    zel32_record_calls(0);
    if (zel32_host::load_provider(LAGRANGE_PROVIDER_PATH, 0xBE7C0002u, ops) == nullptr ||
        !zel32_host::all_resolved(ops)) {
        std::fprintf(stderr, "provider_benchmark: cannot load %s\n", LAGRANGE_PROVIDER_PATH);
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
