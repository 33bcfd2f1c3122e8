// The benchmark's rows and the tables written from them: what each row
// measures, the times of its repetitions as Google Benchmark reports them,
// and the markdown of docs/benchmark.md.
#ifndef LAGRANGE_BENCH_BENCH_TABLE_H
#define LAGRANGE_BENCH_BENCH_TABLE_H

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

enum class RowKind {
    floor,
    provider,       // through the registered operations; `order` set
    sse2,           // the fast pass's baseline body, called directly
    chosen,         // the fast pass's body that this CPU runs, called directly
    plain,          // the plain reference pass, called directly
    peer,           // a resampler library
    openal,         // OpenAL Soft, per voice; `resampler` set
    many_voices,    // the provider, many voices into one buffer
    openal_voices,  // OpenAL Soft cubic, the same voices
};

struct Row {
    RowKind kind;
    std::string label;   // as the table shows it
    std::string layout;  // "mono to stereo", ...
    bool stereo_source = false;
    bool stereo_out = true;
    std::string rates;      // "44100 to 48000"
    int order = -1;         // provider rows
    std::string resampler;  // OpenAL Soft rows
    int pass_frames = 1024;
    // The timed benchmark, an optional one whose time per iteration is taken
    // off (the mixer with no voices), and the frames (times voices) that an
    // iteration produces.
    std::string timed;
    std::string idle;
    double frames_per_iteration = 1024;
};

// Adds a row; its benchmarks are registered by the caller under `timed` and
// `idle`.
void add_row(Row row);

// Keeps the real time per iteration of every repetition of every benchmark.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override;
};

// The table of the targets: order 3, two-channel output, 44100 to 48000,
// passes of 1024 frames, against the floor, OpenAL Soft's cubic voice, the
// other orders, one-channel output and the baseline body.
std::string targets_table();

// The many-voice table and the table of every row, under their headings.
std::string voices_and_rows_tables();

}  // namespace bench

#endif
