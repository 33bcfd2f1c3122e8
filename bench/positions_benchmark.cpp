// The block positions alone, as the fast pass finds and arranges them: a
// pass of 1024 output frames from position 0 in blocks of 32, each block's
// positions taken as vectors of two (a run's from its first position and
// increment, any other block's loaded from where they were found), at
// the benchmark's rates. From 0 a pass crosses a binade boundary at every
// power of two (ten, up to 512, at 44100 to 48000), where a block's
// positions are worked out addition by addition and runs: what a pass pays
// for its set-up besides its blocks' own work. The rows (positions/<rates>)
// stand outside the tables of docs/benchmark.md; scripts/tuning-ab times
// them against another build with --filter=^positions/.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "filter/pass_positions.h"

namespace {

constexpr int block_frames = 32;
// Two positions, the widest vector of every x86-64 CPU.
typedef int64_t Pair __attribute__((vector_size(16)));
constexpr int pass_frames = 1024;

void block_positions_pass(benchmark::State &state, float step) {
    for (auto _ : state) {
        lagrange::BlockPositions<block_frames> positions(step);
        lagrange::BlockOfPositions<block_frames> b;
        float position = 0.0f;
        Pair seen{};
        for (int n = 0; n < pass_frames; n += block_frames) {
            if (!positions.next_block(position, b)) break;
            if (b.run) {
                const int64_t d = b.increment;
                Pair at = {b.first, b.first + d};
                for (int c = 0; c < block_frames / 2; ++c, at += 2 * d) seen ^= at;
            } else {
                for (int c = 0; c < block_frames / 2; ++c) {
                    Pair q;
                    std::memcpy(&q, &b.q[2 * c], sizeof q);
                    seen ^= q;
                }
            }
            position = b.next;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

const bool registered = [] {
    const std::pair<int, int> rates[] = {{44100, 48000}, {22050, 48000}, {48000, 44100}};
    for (const auto &[input, output] : rates) {
        const float step = static_cast<float>(static_cast<double>(input) / output);
        const std::string name =
            "positions/" + std::to_string(input) + " to " + std::to_string(output);
        benchmark::RegisterBenchmark(name.c_str(), block_positions_pass, step)
            ->Unit(benchmark::kNanosecond);
    }
    return true;
}();

}  // namespace
