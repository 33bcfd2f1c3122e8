/*
 * Turns the times Google Benchmark reports into markdown tables. add_row fills `rows` and
 * TableReporter::ReportRuns fills `times`; the two meet only by name, when figure() looks up a
 * row's `timed` and `idle`. So the rows must be added and the benchmarks run before a table is
 * asked for. A row without times has no figure: the empty optional passes through fastest() and
 * ratio(), and ends as a dash in a cell or as a line left out.
 */
#include "bench_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "openal_voices.h"

namespace bench {

namespace {

// Kept in the order added, which is also the order of the lines in voices_table and rows_table.
std::vector<Row> rows;
// Real time per iteration, in nanoseconds, of each repetition, by benchmark.
std::map<std::string, std::vector<double>> times;

// The fastest and the median repetition of a row, in nanoseconds per output
// frame (per voice and output frame where voices are mixed).
struct Figure {
    double min, median;
};

// Takes a copy because it sorts. The list must not be empty, or the even branch would index before
// its start; figure() checks that first. For 4, 1, 3, 2 the middle pair is 2 and 3, giving 2.5.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<Figure> figure(const Row &row) {
    const auto timed = times.find(row.timed);
    if (timed == times.end() || timed->second.empty()) return std::nullopt;
    Figure f{*std::min_element(timed->second.begin(), timed->second.end()),
             median_of(timed->second)};
    // The idle time comes off before the division, fastest from fastest and median from median.
    // With timed runs of 2148, 2248 and 2348 ns, idle runs of 100 ns and 1024 frames, the fastest
    // is 2048 / 1024 = 2.00 and the median 2148 / 1024 = 2.10. Noise can bring the difference to
    // zero or below, which ratio() and voices_in_real_time() refuse as a divisor.
    if (!row.idle.empty()) {
        const auto idle = times.find(row.idle);
        // Without its idle times the row gets no figure, rather than one that still includes the
        // idle cost.
        if (idle == times.end() || idle->second.empty()) return std::nullopt;
        f.min -= *std::min_element(idle->second.begin(), idle->second.end());
        f.median -= median_of(idle->second);
    }
    f.min /= row.frames_per_iteration;
    f.median /= row.frames_per_iteration;
    return f;
}

bool is_cubic(const Row &row) {
    return row.kind == RowKind::openal && is_cubic_resampler(row.resampler);
}

// The fastest repetition among the rows that `matches`, of those that ran.
template <typename Match>
std::optional<double> fastest(Match matches) {
    std::optional<double> best;
    for (const Row &row : rows) {
        if (!matches(row)) continue;
        // Rows that match but have no times are passed over; `!best` has to be tested before
        // `*best` is read.
        if (const auto f = figure(row); f && (!best || f->min < *best)) best = f->min;
    }
    return best;
}

// The floor of a layout: the fastest of the ways of doing the least work
// that a pass must do.
std::optional<double> floor_of(const std::string &rates, bool stereo_source, bool stereo_out) {
    return fastest([&](const Row &r) {
        return r.kind == RowKind::floor && r.rates == rates && r.stereo_source == stereo_source &&
               r.stereo_out == stereo_out;
    });
}

// The output layout is not compared, so one-channel and two-channel output rows are set against
// the same OpenAL Soft figure.
std::optional<double> openal_cubic_of(const std::string &rates, bool stereo_source) {
    return fastest([&](const Row &r) {
        return is_cubic(r) && r.rates == rates && r.stereo_source == stereo_source;
    });
}

std::optional<double> fastest_peer_of(const std::string &rates, bool stereo_source) {
    return fastest([&](const Row &r) {
        return r.kind == RowKind::peer && r.rates == rates && r.stereo_source == stereo_source;
    });
}

// `order` must match exactly for whichever `kind` is asked for: a row left at the default of -1 is
// not found when order 3 is wanted.
std::optional<double> provider_of(const std::string &rates, bool stereo_source, bool stereo_out,
                                  int order, RowKind kind = RowKind::provider) {
    return fastest([&](const Row &r) {
        return r.kind == kind && r.rates == rates && r.stereo_source == stereo_source &&
               r.stereo_out == stereo_out && r.order == order;
    });
}

std::string number(std::optional<double> value, const char *format = "%.2f") {
    if (!value) return "–";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0) return std::nullopt;
    return *a / *b;
}

const char *const target_rates = "44100 to 48000";

// Voices one core mixes in real time at 48 kHz: 1e9 / (48000 × ns per voice-frame).
std::optional<double> voices_in_real_time(std::optional<double> ns) {
    if (!ns || *ns <= 0) return std::nullopt;
    // At 10 ns per voice-frame, a second of one voice costs 480000 ns, so 1e9 / 480000 gives 2083
    // voices.
    return 1e9 / (48000.0 * *ns);
}

// OpenAL Soft's cubic resampler on the same mixed voices, in passes of as many frames.
std::optional<double> openal_voices_of(int pass_frames) {
    return fastest([&](const Row &r) {
        return r.kind == RowKind::openal_voices && r.pass_frames == pass_frames;
    });
}

std::string voices_table() {
    std::ostringstream out;
    out << "| mix | passes of | ns per voice-frame (fastest) | median | voices one core mixes "
           "at 48 kHz | × OpenAL Soft cubic, same voices |\n|---|---:|---:|---:|---:|---:|\n";
    for (const Row &row : rows) {
        // Per-voice cubic rows join this table only at the target rates. Their "64 voices" is
        // fixed text, not read from the row, so it must be kept in step with the benchmarks behind
        // them.
        const bool cubic_voice = is_cubic(row) && row.rates == target_rates;
        if (row.kind != RowKind::many_voices && row.kind != RowKind::openal_voices && !cubic_voice)
            continue;
        const auto f = figure(row);
        if (!f) continue;
        const std::string label = cubic_voice ? "OpenAL Soft " + row.resampler + ", 64 voices, " +
                                                    row.layout + ", " + row.rates
                                              : row.label;
        // Compared only with openal_voices rows of the same pass length; the per-voice cubic rows
        // show a dash here.
        const auto same_voices =
            cubic_voice ? std::nullopt : ratio(f->min, openal_voices_of(row.pass_frames));
        out << "| " << label << " | " << row.pass_frames << " | " << number(f->min) << " | "
            << number(f->median) << " | " << number(voices_in_real_time(f->min), "%.0f") << " | "
            << number(same_voices) << " |\n";
    }
    return out.str();
}

std::string rows_table() {
    std::ostringstream out;
    out << "| row | source to output | rates | ns per output frame (fastest) | median | × floor "
           "| × OpenAL Soft cubic | × fastest peer |\n|---|---|---|---:|---:|---:|---:|---:|\n";
    for (const Row &row : rows) {
        if (row.kind == RowKind::many_voices || row.kind == RowKind::openal_voices) continue;
        const auto f = figure(row);
        if (!f) continue;
        out << "| " << row.label << " | " << row.layout << " | " << row.rates << " | "
            << number(f->min) << " | " << number(f->median) << " | "
            << number(ratio(f->min, floor_of(row.rates, row.stereo_source, row.stereo_out)))
            << " | " << number(ratio(f->min, openal_cubic_of(row.rates, row.stereo_source)))
            << " | " << number(ratio(f->min, fastest_peer_of(row.rates, row.stereo_source)))
            << " |\n";
    }
    return out.str();
}

}  // namespace

void add_row(Row row) { rows.push_back(std::move(row)); }

void TableReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        // Aggregates such as the mean and the standard deviation arrive as runs too, and would
        // otherwise be counted as repetitions.
        if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
        // The key is the function name without arguments, so `timed` and `idle` must be spelt that
        // way, and variants differing only in arguments would share one list. The time comes in
        // the run's own unit, which must stay nanoseconds for the tables to hold.
        times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
}

std::string voices_and_rows_tables() {
    return "## Many voices, beside the peers\n\n" + voices_table() +
           "\n## Every row, beside the peers\n\n" + rows_table();
}

std::string targets_table() {
    std::ostringstream out;
    const std::string r = target_rates;
    // Per source layout: false one-channel, true two-channel.
    auto line = [&](const std::string &what, auto value, const std::string &aim) {
        out << "| " << what << " | " << number(value(false)) << " | " << number(value(true))
            << " | " << aim << " |\n";
    };
    // Shared by the lines below, so that they all rest on the same order 3 figure.
    auto order3 = [&](bool s) { return provider_of(r, s, true, 3); };
    out << "| order 3, two-channel output, " << r << ", passes of 1024 | one-channel source "
        << "| two-channel source | aim |\n|---|---:|---:|---|\n";
    line("provider, ns per output frame", order3, "");
    line(
        "the same body called directly, outside the provider, ns",
        [&](bool s) { return provider_of(r, s, true, 3, RowKind::chosen); }, "");
    line(
        "floor, ns per output frame", [&](bool s) { return floor_of(r, s, true); }, "");
    line(
        "OpenAL Soft cubic, ns per voice-frame", [&](bool s) { return openal_cubic_of(r, s); }, "");
    // The aims are only printed beside the ratios; nothing here compares the two.
    line(
        "provider × floor", [&](bool s) { return ratio(order3(s), floor_of(r, s, true)); },
        "≤ 2.0");
    line(
        "provider × OpenAL Soft cubic",
        [&](bool s) { return ratio(order3(s), openal_cubic_of(r, s)); }, "≤ 0.5");
    // An order that takes 3 ns against 4 ns for order 3 shows 0.75.
    for (int order : {0, 1, 2}) {
        line(
            "order " + std::to_string(order) + " ÷ order 3",
            [&](bool s) { return ratio(provider_of(r, s, true, order), order3(s)); }, "≤ 1.0");
    }
    line(
        "one-channel output ÷ two-channel output, order 3",
        [&](bool s) { return ratio(provider_of(r, s, false, 3), order3(s)); }, "≤ 1.0");
    line(
        "baseline (SSE2) body × floor",
        [&](bool s) {
            return ratio(provider_of(r, s, true, 3, RowKind::sse2), floor_of(r, s, true));
        },
        "≤ 4.0");
    return out.str();
}

}  // namespace bench
