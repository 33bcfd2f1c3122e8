// The pass side by side with its floor, with the resamplers a user would
// pick instead and with the mixer game programmers use (OpenAL Soft), on
// identical input: five seconds of noise-like 16-bit audio, passes of 1024
// output frames into 32-bit accumulators. The provider is driven through its
// registered operations, as a host drives it; so is the many-voice mix, 64
// voices at mixed rates, orders and source layouts into one buffer a pass.
//
//   pass_benchmark [--targets=FILE] [--table=FILE] [Google Benchmark options]
//
// Prints the tables of docs/benchmark.md, and writes the table of the targets
// to the first FILE and the others to the second: per row the fastest and the
// median repetition, in nanoseconds per output frame (per voice and output
// frame where voices are mixed), with the ratios to the floor, to OpenAL
// Soft's cubic voice and to the fastest peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "bench_table.h"
#include "floor_pass.h"
#include "kernel_call.h"
#include "openal_voices.h"
#include "peer_resamplers.h"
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
const Layout &two_channel_output(bool stereo_source) { return layouts[stereo_source ? 3 : 2]; }

zel32_host::Operations ops;

// Noise-like: filtered white noise at about a quarter of full scale.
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

std::string rates_name(const Rates &r) {
    return std::to_string(r.input) + " to " + std::to_string(r.output);
}

float step_of(Rates rates) {
    return static_cast<float>(static_cast<double>(rates.input) / rates.output);
}

uint32_t mix_flags(bool stereo_source, bool stereo_out) {
    return (stereo_out ? MIXOP_STEREO_OUT : 0) | (stereo_source ? MIXOP_STEREO_SRC : 0);
}

// One playing sample of the provider, as a host keeps it: its context, its
// block and the frame its next pass starts from.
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

// The provider, one voice.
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

// A kernel of the pass called directly, outside the provider.
void kernel_pass(benchmark::State &state, bench::Kernel kernel, Layout layout, Rates rates,
                 float order) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    SampleContext context{};
    context.order = order;
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = step_of(rates);
    size_t frame = 0;
    for (auto _ : state) {
        frame += bench::run_kernel(kernel, layout.stereo_out, layout.stereo_source, context,
                                   block.data() + frame * channels,
                                   (frames - frame) * channels * sizeof(int16_t), words.data(),
                                   pass_frames, step);
        if (frame + 4096 >= frames) frame = 0;
    }
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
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

void peer_pass(benchmark::State &state, bench::Peer peer, int channels, Rates rates) {
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    auto resampler = bench::make_peer(peer, block, channels, rates.input, rates.output);
    std::vector<int32_t> words(pass_frames * 2);
    for (auto _ : state) resampler->mix(words.data(), pass_frames);
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// Every voice still playing, and sound from them: else the time is not theirs.
void check_voices(benchmark::State &state, const bench::OpenalMixer &mixer, int voices) {
    if (mixer.playing() != voices || (voices > 0) == mixer.silent()) {
        state.SkipWithError("OpenAL Soft did not play the voices");
    }
}

// OpenAL Soft: `voices` looping voices of the same material with one
// resampler, rendered in updates of one pass; with no voices, what the
// device costs by itself.
void openal_pass(benchmark::State &state, int resampler, int channels, Rates rates, int voices) {
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const int frames = static_cast<int>(block.size()) / channels;
    bench::OpenalMixer mixer(rates.output);
    for (int v = 0; v < voices; ++v) {
        mixer.add_voice(block, channels, rates.input, resampler, v * (frames / voices));
    }
    for (auto _ : state) mixer.render(static_cast<int>(pass_frames));
    check_voices(state, mixer, voices);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// The many-voice mix: 64 voices, each of 16 playback rates four times (twice
// from a one-channel source, twice from a two-channel one), orders 0 to 3
// with fractions among them (0.75 plays as 1, 1.5 and 2.5 as 2), all into one
// two-channel buffer at 48000 Hz, which the host clears before every pass.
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

void openal_voices(benchmark::State &state, int resampler, size_t frames, int voices) {
    bench::OpenalMixer mixer(48000);
    for (int v = 0; v < voices; ++v) {
        const MixedVoice m = mixed_voice(v);
        const int length = static_cast<int>(source_seconds * m.rate);
        mixer.add_voice(source_block(m.rate, m.channels), m.channels, m.rate, resampler,
                        (length / voice_count) * v / 2);
    }
    for (auto _ : state) mixer.render(static_cast<int>(frames));
    check_voices(state, mixer, voices);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * voices));
}

// What the caller's rounding mode costs a pass: very short passes through the
// provider, one voice at 44100 -> 48000, order 3, two-channel output, with
// the thread in round-to-nearest (the provider reads its control register
// once) or rounding toward zero (the provider sets round-to-nearest and gives
// the caller's mode back). The time is per pass. Not in the tables; alone:
//   build/bench/bench/pass_benchmark --benchmark_filter=rounding
void rounding_mode_pass(benchmark::State &state, bool toward_zero, size_t frames) {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned int caller = _mm_getcsr();
    zel32_set_output_rate(3, 48000);
    DriverContext *driver = ops.open_driver(3, 0, 0);
    Voice voice = open_voice(driver, 9, 44100, 1, 3.0f, 0);
    std::vector<int32_t> words(frames * 2);
    _mm_setcsr(toward_zero ? (caller | 0x6000u) : (caller & ~0x6000u));
    for (auto _ : state) mix_voice(voice, words, MIXOP_STEREO_OUT, frames);
    _mm_setcsr(caller);
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ops.close_sample(voice.sample);
    ops.close_driver(driver);
#else
    (void)toward_zero;
    (void)frames;
    state.SkipWithError("the rounding mode is set here on x86 only");
#endif
}

template <typename... Args>
void register_benchmark(const std::string &name, Args &&...args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kNanosecond);
}

void register_all(const std::vector<std::string> &resamplers) {
    int cubic = -1;
    for (size_t i = 0; i < resamplers.size(); ++i) {
        if (bench::is_cubic_resampler(resamplers[i])) cubic = static_cast<int>(i);
    }
    for (const Rates &r : rate_pairs) {
        const std::string rn = rates_name(r);
        for (const Layout &l : layouts) {
            const std::string at = "/" + std::string(l.name) + "/" + rn;
            bench::Row row{};
            row.layout = l.name;
            row.stereo_source = l.stereo_source;
            row.stereo_out = l.stereo_out;
            row.rates = rn;
            auto add = [&](bench::RowKind kind, const std::string &label, const std::string &name,
                           int order = -1) {
                row.kind = kind;
                row.label = label;
                row.timed = name;
                row.order = order;
                bench::add_row(row);
            };
            register_benchmark("floor" + at, floor_of_pass, bench::floor_pass, l, r);
            add(bench::RowKind::floor, "floor, running sum", "floor" + at);
            register_benchmark("floor/by hand" + at, floor_of_pass, bench::block_floor_pass, l, r);
            add(bench::RowKind::floor, "floor, block positions by hand, a load a quad",
                "floor/by hand" + at);
            register_benchmark("floor/frame loads" + at, floor_of_pass,
                               bench::frame_loads_floor_pass, l, r);
            add(bench::RowKind::floor, "floor, block positions by hand, a load a frame",
                "floor/frame loads" + at);
            if (l.stereo_out) {
                // Order 0 of the fast pass does the least work and nothing
                // else: block positions in closed form, the loads, the adds.
                register_benchmark("floor/blocks" + at, kernel_pass, bench::Kernel::fast_chosen, l,
                                   r, 0.0f);
                add(bench::RowKind::floor, "floor, block positions (the fast pass at order 0)",
                    "floor/blocks" + at);
            }
            for (int order = 0; order <= 3; ++order) {
                const std::string o = "order " + std::to_string(order);
                const std::string name = "provider/" + o + at;
                register_benchmark(name, provider_pass, l, r, static_cast<float>(order));
                add(bench::RowKind::provider, "provider, " + o, name, order);
            }
            register_benchmark("chosen/order 3" + at, kernel_pass, bench::Kernel::fast_chosen, l, r,
                               3.0f);
            add(bench::RowKind::chosen, "order 3, fast pass's body for this CPU, called directly",
                "chosen/order 3" + at, 3);
            register_benchmark("sse2/order 3" + at, kernel_pass, bench::Kernel::fast_baseline, l, r,
                               3.0f);
            add(bench::RowKind::sse2, "order 3, fast pass's baseline body (SSE2)",
                "sse2/order 3" + at, 3);
            if (l.stereo_out) {
                // The baseline body at orders 0 to 2 as well, outside the
                // tables: for timing its tuning (scripts/tuning-ab).
                for (int order = 0; order < 3; ++order) {
                    register_benchmark("sse2/order " + std::to_string(order) + at, kernel_pass,
                                       bench::Kernel::fast_baseline, l, r,
                                       static_cast<float>(order));
                }
            }
            register_benchmark("plain/order 3" + at, kernel_pass, bench::Kernel::plain, l, r, 3.0f);
            add(bench::RowKind::plain, "order 3, plain reference pass", "plain/order 3" + at, 3);
        }
        const std::string idle = "openal/no voices/" + rn;
        register_benchmark(idle, openal_pass, 0, 1, r, 0);
        for (bool stereo : {false, true}) {
            const Layout &l = two_channel_output(stereo);
            const int channels = stereo ? 2 : 1;
            const std::string at = "/" + std::string(l.name) + "/" + rn;
            bench::Row row{};
            row.layout = l.name;
            row.stereo_source = stereo;
            row.rates = rn;
            for (bench::Peer p :
                 {bench::Peer::speex_q0, bench::Peer::speex_q3, bench::Peer::src_linear,
                  bench::Peer::src_sinc_fastest, bench::Peer::soxr_qq, bench::Peer::soxr_lq}) {
                row.kind = bench::RowKind::peer;
                row.label = bench::peer_name(p);
                row.timed = "peer/" + row.label + at;
                register_benchmark(row.timed, peer_pass, p, channels, r);
                bench::add_row(row);
            }
            for (size_t i = 0; i < resamplers.size(); ++i) {
                row.kind = bench::RowKind::openal;
                row.resampler = resamplers[i];
                row.label = "OpenAL Soft " + resamplers[i] + ", per voice of 64";
                row.timed = "openal/" + resamplers[i] + "/64 voices" + at;
                row.idle = idle;
                row.frames_per_iteration = static_cast<double>(pass_frames) * voice_count;
                register_benchmark(row.timed, openal_pass, static_cast<int>(i), channels, r,
                                   voice_count);
                bench::add_row(row);
            }
        }
    }
    for (size_t frames : {256, 512, 1024}) {
        const std::string at = "/passes of " + std::to_string(frames);
        bench::Row row{};
        row.layout = "mixed to stereo";
        row.rates = "8000–96000 to 48000";
        row.pass_frames = static_cast<int>(frames);
        row.frames_per_iteration = static_cast<double>(frames) * voice_count;
        row.kind = bench::RowKind::many_voices;
        row.label = "provider, 64 mixed voices";
        row.timed = "voices/provider" + at;
        register_benchmark(row.timed, provider_voices, frames);
        bench::add_row(row);
        if (cubic < 0) continue;
        row.kind = bench::RowKind::openal_voices;
        row.label = "OpenAL Soft " + resamplers[cubic] + ", the same 64 voices";
        row.timed = "voices/openal" + at;
        row.idle = "voices/openal/no voices" + at;
        register_benchmark(row.timed, openal_voices, cubic, frames, voice_count);
        register_benchmark(row.idle, openal_voices, cubic, frames, 0);
        bench::add_row(row);
    }
    for (size_t frames : {1, 8, 64}) {
        for (bool toward_zero : {false, true}) {
            register_benchmark(std::string("rounding mode/") +
                                   (toward_zero ? "toward zero" : "nearest") + "/passes of " +
                                   std::to_string(frames),
                               rounding_mode_pass, toward_zero, frames);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string targets_file, table_file;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--targets=", 10) == 0) {
            targets_file = argv[i] + 10;
        } else if (std::strncmp(argv[i], "--table=", 8) == 0) {
            table_file = argv[i] + 8;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    zel32_record_calls(0);
    if (zel32_host::load_provider(LAGRANGE_PROVIDER_PATH, 0xBE7C0001u, ops) == nullptr ||
        !zel32_host::all_resolved(ops)) {
        std::fprintf(stderr, "pass_benchmark: cannot load %s\n", LAGRANGE_PROVIDER_PATH);
        return 1;
    }
    bench::use_openal_configuration(LAGRANGE_OPENAL_CONFIGURATION);
    register_all(bench::openal_resamplers());
    benchmark::Initialize(&count, args.data());
    bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string targets = bench::targets_table();
    const std::string tables = bench::voices_and_rows_tables();
    std::fputs((targets + "\n" + tables).c_str(), stdout);
    if (!targets_file.empty()) std::ofstream(targets_file) << targets;
    if (!table_file.empty()) std::ofstream(table_file) << tables;
    return 0;
}
