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
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "bench_table.h"
#include "body_call.h"
#include "floor_pass.h"
#include "material.h"
#include "openal_voices.h"
#include "peer_resamplers.h"
#include "timed_passes.h"
#include "zel32/zel32_control.h"

namespace {

using bench::Layout;
using bench::mixed_voice;
using bench::MixedVoice;
using bench::pass_frames;
using bench::Rates;
using bench::source_block;
using bench::source_seconds;
using bench::voice_count;

// Times a resampler library on the same block. Its state is made before the loop and kept through
// it, so setting up is not timed and the passes follow on from each other as one stream.
void peer_pass(benchmark::State &state, bench::Peer peer, int channels, Rates rates) {
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    auto resampler = bench::make_peer(peer, block, channels, rates.input, rates.output);
    // Two words per frame even for a one-channel source, because the peers mix into two-channel
    // output. That is why register_all lists them under the two layouts with such output only.
    std::vector<int32_t> words(pass_frames * 2);
    for (auto _ : state) resampler->mix(words.data(), pass_frames);
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// Every voice still playing, and sound from them: else the time is not theirs.
void check_voices(benchmark::State &state, const bench::OpenalMixer &mixer, int voices) {
    // The second test covers both uses. With 64 voices it fails if the output is silent (true ==
    // true); with none it fails if there is sound (false == false). It is asked after the loop, so
    // it judges the last update rendered.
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
        // The starts are spread over the block, so the voices do not play the same frames in step:
        // 220500 frames at 44100 Hz give 3445 between voices, and voice 63 starts at 217035. With
        // no voices the loop body is not reached, nor its division by zero.
        mixer.add_voice(block, channels, rates.input, resampler, v * (frames / voices));
    }
    for (auto _ : state) mixer.render(static_cast<int>(pass_frames));
    check_voices(state, mixer, voices);
    // Counts the frames of the one mixed output. The share per voice comes from
    // frames_per_iteration in the table's row.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// OpenAL Soft on the voices of the many-voice mix (bench::mixed_voice), the
// first `voices` of them, from the same frames.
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
    const zel32_host::Operations &ops = bench::provider_operations();
    DriverContext *driver = ops.open_driver(3, 0, 0);
    bench::Voice voice = bench::open_voice(driver, 9, 44100, 1, 3.0f, 0);
    std::vector<int32_t> words(frames * 2);
    _mm_setcsr(toward_zero ? (caller | 0x6000u) : (caller & ~0x6000u));
    for (auto _ : state) bench::mix_voice(voice, words, MIXOP_STEREO_OUT, frames);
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
    for (const Rates &r : bench::rate_pairs) {
        const std::string rn = bench::rates_name(r);
        for (const Layout &l : bench::layouts) {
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
            register_benchmark("floor" + at, bench::floor_of_pass, bench::floor_pass, l, r);
            add(bench::RowKind::floor, "floor, running sum", "floor" + at);
            register_benchmark("floor/by hand" + at, bench::floor_of_pass, bench::block_floor_pass,
                               l, r);
            add(bench::RowKind::floor, "floor, block positions by hand, a load a quad",
                "floor/by hand" + at);
            register_benchmark("floor/frame loads" + at, bench::floor_of_pass,
                               bench::frame_loads_floor_pass, l, r);
            add(bench::RowKind::floor, "floor, block positions by hand, a load a frame",
                "floor/frame loads" + at);
            if (l.stereo_out) {
                // Order 0 of the fast pass does the least work and nothing
                // else: block positions in closed form, the loads, the adds.
                register_benchmark("floor/blocks" + at, bench::body_pass, bench::chosen_body(), l,
                                   r, 0.0f);
                add(bench::RowKind::floor, "floor, block positions (the fast pass at order 0)",
                    "floor/blocks" + at);
            }
            for (int order = 0; order <= 3; ++order) {
                const std::string o = "order " + std::to_string(order);
                const std::string name = "provider/" + o + at;
                register_benchmark(name, bench::provider_pass, l, r, static_cast<float>(order));
                add(bench::RowKind::provider, "provider, " + o, name, order);
            }
            register_benchmark("chosen/order 3" + at, bench::body_pass, bench::chosen_body(), l, r,
                               3.0f);
            add(bench::RowKind::chosen, "order 3, fast pass's body for this CPU, called directly",
                "chosen/order 3" + at, 3);
            register_benchmark("sse2/order 3" + at, bench::body_pass, bench::baseline_body(), l, r,
                               3.0f);
            add(bench::RowKind::sse2, "order 3, fast pass's baseline body (SSE2)",
                "sse2/order 3" + at, 3);
            if (l.stereo_out) {
                // Outside the tables, for timing the tuning of each body
                // (scripts/tuning-ab): the baseline body at orders 0 to 2 as
                // well, and every other body the CPU runs that the provider
                // does not choose here (the AVX2 body on a CPU with AVX-512).
                for (int order = 0; order < 3; ++order) {
                    register_benchmark("sse2/order " + std::to_string(order) + at, bench::body_pass,
                                       bench::baseline_body(), l, r, static_cast<float>(order));
                }
                for (const bench::DirectPass &body : bench::bodies_this_cpu_runs()) {
                    if (body.run == bench::chosen_body().run ||
                        body.run == bench::baseline_body().run) {
                        continue;
                    }
                    for (int order = 0; order <= 3; ++order) {
                        register_benchmark("body/" + body.name + "/order " +
                                               std::to_string(order) + at,
                                           bench::body_pass, body, l, r, static_cast<float>(order));
                    }
                }
            }
            register_benchmark("plain/order 3" + at, bench::body_pass,
                               bench::plain_reference_pass(), l, r, 3.0f);
            add(bench::RowKind::plain, "order 3, plain reference pass", "plain/order 3" + at, 3);
        }
        const std::string idle = "openal/no voices/" + rn;
        register_benchmark(idle, openal_pass, 0, 1, r, 0);
        for (bool stereo : {false, true}) {
            const Layout &l = bench::two_channel_output(stereo);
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
        register_benchmark(row.timed, bench::provider_voices, frames);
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
    if (!bench::load_provider("pass_benchmark", LAGRANGE_PROVIDER_PATH, 0xBE7C0001u)) return 1;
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
