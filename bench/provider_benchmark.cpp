// What users run, on each build of the provider: the pass through its
// registered operations, with the provider loaded through the stand-in host
// as a host loads it (liblagrange.so on Linux; lagrange.dll, 32- or 64-bit,
// under wine, where the pass runs as native code), beside the floor built
// for the same target. The same rows on every build, so that their ratios
// to their own floors stand side by side:
// - the floor of every layout and rate pair, in the three ways of
//   floor_pass.h (running sum, block positions with a load a quad, block
//   positions with a load a frame) and, for two-channel output, as the
//   chosen body's order 0;
// - the provider at orders 0 to 3, in all four layouts, at each rate pair,
//   in passes of 1024 output frames;
// - the many-voice mix: 64 voices through the registered operations into
//   one two-channel buffer, in passes of 256, 512 and 1024 frames;
// - every body of the fast pass of this build that the CPU runs, called
//   directly (the same code linked into the program), at orders 0 to 3, in
//   all four layouts, at each rate pair: so that a body the provider does
//   not choose on this CPU (the baseline body where the CPU has AVX2) is
//   timed on every build too.
// The material and the timed passes are pass_benchmark's (material.h,
// timed_passes.h), which times the Linux build against its peers as well.
//
//   provider_benchmark [Google Benchmark options]
//
// scripts/bench runs it on every build with --benchmark_out (JSON) and
// makes the side-by-side tables from the repetitions (bench/builds_table);
// scripts/tuning-ab --build windows|windows64 times a tuning choice of the
// DLLs with it.
#include <benchmark/benchmark.h>

#include <string>

#include "body_call.h"
#include "floor_pass.h"
#include "material.h"
#include "timed_passes.h"

namespace {

using bench::Layout;
using bench::Rates;

template <typename... Args>
void register_benchmark(const std::string &name, Args &&...args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
}

// The names are read back by bench/builds_table: "floor/WAY/LAYOUT/RATES",
// "provider/order K/LAYOUT/RATES", "body/NAME/order K/LAYOUT/RATES" (NAME
// as pass_bodies() names the body: AVX2, baseline) and
// "voices/provider/passes of N".
void register_all() {
    for (const Rates &r : bench::rate_pairs) {
        const std::string rates = bench::rates_name(r);
        for (const Layout &l : bench::layouts) {
            const std::string at = std::string("/").append(l.name).append("/").append(rates);
            register_benchmark("floor/running sum" + at, bench::floor_of_pass, bench::floor_pass, l,
                               r);
            register_benchmark("floor/a load a quad" + at, bench::floor_of_pass,
                               bench::block_floor_pass, l, r);
            register_benchmark("floor/a load a frame" + at, bench::floor_of_pass,
                               bench::frame_loads_floor_pass, l, r);
            if (l.stereo_out) {
                // The fast pass of the chosen body at order 0: block
                // positions in closed form, the loads and the adds, nothing
                // else. (One-channel output reads no order: every frame
                // takes the three-point set.)
                register_benchmark("floor/the fast pass at order 0" + at, bench::body_pass,
                                   bench::chosen_body(), l, r, 0.0f);
            }
            for (int order = 0; order <= 3; ++order) {
                const float o = static_cast<float>(order);
                const std::string k = "/order " + std::to_string(order);
                register_benchmark("provider" + k + at, bench::provider_pass, l, r, o);
                for (const bench::DirectPass &body : bench::bodies_this_cpu_runs()) {
                    register_benchmark("body/" + body.name + k + at, bench::body_pass, body, l, r,
                                       o);
                }
            }
        }
    }
    for (size_t frames : {256, 512, 1024}) {
        register_benchmark("voices/provider/passes of " + std::to_string(frames),
                           bench::provider_voices, frames);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!bench::load_provider("provider_benchmark", LAGRANGE_PROVIDER_PATH, 0xBE7C0002u)) return 1;
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
