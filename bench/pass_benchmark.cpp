// The pass side by side with the resamplers a user would pick instead, and
// with the floor, on identical input: five seconds of noise-like 16-bit
// audio, passes of 1024 output frames into 32-bit accumulators. The provider
// is driven through its registered operations, as a host drives it.
//
//   pass_benchmark [--table=FILE] [Google Benchmark options]
//
// Prints, and writes to FILE, a table of nanoseconds per output frame (the
// fastest repetition of each row) with each row's ratio to the floor and to
// the fastest peer of its source layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floor_pass.h"
#include "bench/peer_resamplers.h"
#include "filter/fast_pass.h"
#include "filter/plain_pass.h"
#include "zel32/provider_loader.h"
#include "zel32/zel32_control.h"

namespace {

constexpr size_t pass_frames = 1024;
constexpr double source_seconds = 5.0;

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

// The provider, through FLTSMP_sample_process.
void provider_pass(benchmark::State &state, Layout layout, Rates rates, float order) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    zel32_set_output_rate(1, rates.output);
    zel32_set_playback_rate(7, rates.input);
    DriverContext *driver = ops.open_driver(1, 0, 0);
    SampleContext *sample = ops.open_sample(driver, 7);
    ops.set_sample_preference(sample, ATTR_FILTER_ORDER, &order);
    const uint32_t flags =
        (layout.stereo_out ? MIXOP_STEREO_OUT : 0) | (layout.stereo_source ? MIXOP_STEREO_SRC : 0);
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    size_t frame = 0;
    for (auto _ : state) {
        const void *source = block.data() + frame * channels;
        int32_t *accumulators = words.data();
        ops.sample_process(sample, &source, 0, block.data() + block.size(), &accumulators,
                           words.data() + words.size(), 0, 0, 0, 0, 0, 0, 0, flags);
        frame = static_cast<size_t>(static_cast<const int16_t *>(source) - block.data()) / channels;
        if (frame + 4096 >= frames) frame = 0;  // round and round
    }
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
    ops.close_sample(sample);
    ops.close_driver(driver);
}

// A kernel of the pass called directly, outside the provider: the plain
// per-frame reference, or one variant of the fast pass.
using Kernel = lagrange::FrameIndex (*)(lagrange::Layout, const lagrange::FilterState &,
                                        const lagrange::PassBlock &);

lagrange::FrameIndex plain_kernel(lagrange::Layout layout, const lagrange::FilterState &filter,
                                  const lagrange::PassBlock &block) {
    return lagrange::plain_pass(layout, filter, block);
}

void kernel_pass(benchmark::State &state, Kernel kernel, Layout layout, Rates rates, float order) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    float left[3] = {}, right[3] = {};
    const lagrange::FilterState filter{left, right, &order};
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = static_cast<float>(static_cast<double>(rates.input) / rates.output);
    size_t frame = 0;
    for (auto _ : state) {
        lagrange::PassBlock pass{};
        pass.source = reinterpret_cast<const unsigned char *>(block.data() + frame * channels);
        pass.readable_frames = frames - frame;
        pass.accumulators = reinterpret_cast<unsigned char *>(words.data());
        pass.output_frames = pass_frames;
        pass.step = step;
        frame += kernel({layout.stereo_out, layout.stereo_source}, filter, pass);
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

void floor_of_pass(benchmark::State &state, Layout layout, Rates rates) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = static_cast<float>(static_cast<double>(rates.input) / rates.output);
    size_t frame = 0;
    for (auto _ : state) {
        const int16_t *source = block.data() + frame * channels;
        const size_t readable = frames - frame;
        size_t moved;
        if (layout.stereo_out) {
            moved = layout.stereo_source ? bench::floor_pass<true, true>(source, readable, step,
                                                                         words.data(), pass_frames)
                                         : bench::floor_pass<true, false>(
                                               source, readable, step, words.data(), pass_frames);
        } else {
            moved = layout.stereo_source ? bench::floor_pass<false, true>(source, readable, step,
                                                                          words.data(), pass_frames)
                                         : bench::floor_pass<false, false>(
                                               source, readable, step, words.data(), pass_frames);
        }
        frame += moved;
        if (frame + 4096 >= frames) frame = 0;
    }
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

// What each row is, for the table.
struct Row {
    std::string kind;  // "provider", "kernel", "peer", "floor"
    std::string what;  // order, peer name
    std::string layout;
    bool stereo_source;
    std::string rates;
    double ns_per_frame = 0;
};
std::map<std::string, Row> rows;  // by benchmark name
std::vector<std::string> order_of_rows;

void add_row(const std::string &name, Row row) {
    rows[name] = std::move(row);
    order_of_rows.push_back(name);
}

// Keeps, per row, the fastest of its repetitions: on a shared machine the
// other runs mostly measure what else the machine was doing.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            auto it = rows.find(run.run_name.function_name);
            if (it == rows.end()) continue;
            // Real time per iteration, in nanoseconds, over the frames of a pass.
            const double ns = run.GetAdjustedRealTime() / pass_frames;
            if (it->second.ns_per_frame == 0 || ns < it->second.ns_per_frame)
                it->second.ns_per_frame = ns;
        }
    }
};

void register_all() {
    for (const Rates &r : rate_pairs) {
        const std::string rn = rates_name(r);
        for (const Layout &l : layouts) {
            const std::string floor_name = "floor/" + std::string(l.name) + "/" + rn;
            benchmark::RegisterBenchmark(floor_name.c_str(), floor_of_pass, l, r)
                ->Unit(benchmark::kNanosecond);
            add_row(floor_name, {"floor", "floor", l.name, l.stereo_source, rn});
            for (float order : {0.0f, 2.0f, 3.0f}) {
                const std::string o = "order " + std::to_string(static_cast<int>(order));
                const std::string name = "provider/" + std::string(l.name) + "/" + o + "/" + rn;
                benchmark::RegisterBenchmark(name.c_str(), provider_pass, l, r, order)
                    ->Unit(benchmark::kNanosecond);
                add_row(name, {"provider", o, l.name, l.stereo_source, rn});
            }
            const std::string plain_name = "plain/" + std::string(l.name) + "/order 3/" + rn;
            benchmark::RegisterBenchmark(plain_name.c_str(), kernel_pass, &plain_kernel, l, r, 3.0f)
                ->Unit(benchmark::kNanosecond);
            add_row(plain_name,
                    {"kernel", "order 3, plain reference pass", l.name, l.stereo_source, rn});
            const std::string sse2_name = "sse2/" + std::string(l.name) + "/order 3/" + rn;
            benchmark::RegisterBenchmark(sse2_name.c_str(), kernel_pass,
                                         &lagrange::fast_pass_baseline, l, r, 3.0f)
                ->Unit(benchmark::kNanosecond);
            add_row(sse2_name, {"kernel", "order 3, fast pass without AVX2 (SSE2)", l.name,
                                l.stereo_source, rn});
        }
        for (int channels : {1, 2}) {
            for (bench::Peer p :
                 {bench::Peer::speex_q0, bench::Peer::speex_q3, bench::Peer::src_linear,
                  bench::Peer::src_sinc_fastest, bench::Peer::soxr_qq, bench::Peer::soxr_lq}) {
                const std::string layout = channels == 2 ? "stereo to stereo" : "mono to stereo";
                const std::string name =
                    "peer/" + std::string(bench::peer_name(p)) + "/" + layout + "/" + rn;
                benchmark::RegisterBenchmark(name.c_str(), peer_pass, p, channels, r)
                    ->Unit(benchmark::kNanosecond);
                add_row(name, {"peer", bench::peer_name(p), layout, channels == 2, rn});
            }
        }
    }
}

std::string table() {
    std::ostringstream out;
    char line[512];
    out << "| row | source to output | rates | ns per output frame | × floor | × fastest peer |\n"
        << "|---|---|---|---:|---:|---:|\n";
    for (const std::string &name : order_of_rows) {
        const Row &row = rows[name];
        if (row.ns_per_frame <= 0) continue;  // not run
        double floor = 0, fastest_peer = 0;
        for (const auto &[other_name, other] : rows) {
            if (other.rates != row.rates || other.ns_per_frame <= 0) continue;
            if (other.kind == "floor" && other.layout == row.layout) floor = other.ns_per_frame;
            if (other.kind == "peer" && other.stereo_source == row.stereo_source &&
                (fastest_peer == 0 || other.ns_per_frame < fastest_peer)) {
                fastest_peer = other.ns_per_frame;
            }
        }
        const std::string label = row.kind == "provider" ? "provider, " + row.what : row.what;
        std::snprintf(line, sizeof line, "| %s | %s | %s | %.2f | %.2f | %.2f |\n", label.c_str(),
                      row.layout.c_str(), row.rates.c_str(), row.ns_per_frame,
                      floor > 0 ? row.ns_per_frame / floor : 0.0,
                      fastest_peer > 0 ? row.ns_per_frame / fastest_peer : 0.0);
        out << line;
    }
    return out.str();
}

}  // namespace

int main(int argc, char **argv) {
    std::string table_file;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--table=", 8) == 0) {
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
    register_all();
    benchmark::Initialize(&count, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string text = table();
    std::fputs(text.c_str(), stdout);
    if (!table_file.empty()) std::ofstream(table_file) << text;
    return 0;
}
