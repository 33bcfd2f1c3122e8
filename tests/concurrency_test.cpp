// The provider driven from several threads at once, as a host with several
// mixing threads and a control thread drives it: passes on different sample
// contexts at the same time while another thread sets and queries their
// orders, and samples opened, driven and released from several threads on
// one driver. Every stage runs these tests; the ThreadSanitizer stage (preset
// `tsan`) runs them to find data races, and stops on the first report.
//
// The threads record what they see and never call GoogleTest; the main thread
// checks the records once every thread has joined, so the verdict does not
// depend on how the threads interleaved.
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter/pass_step.h"
#include "pass_record.h"
#include "provider_host.h"

namespace test_host {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr uint32_t three_bits = 0x40400000u;  // 3.0f, the order at open

// The value an order setting stores: clamped to [0, 3], NaN to 0, values
// inside the range (-0 among them) bit for bit.
uint32_t stored_bits(float requested) {
    if (requested > 3.0f) return three_bits;
    if (!(requested >= 0.0f)) return 0;
    return std::bit_cast<uint32_t>(requested);
}

// An order a context can hold: within [0, 3], or -0.
bool sound_order(uint32_t bits) {
    const float order = std::bit_cast<float>(bits);
    return bits == 0x80000000u || (order >= 0.0f && order <= 3.0f);
}

// What a thread found wrong, kept for the main thread to report.
class Findings {
public:
    template <typename... Parts>
    void add(const Parts &...parts) {
        if (++count_ > 8) return;  // the first few say enough
        std::ostringstream text;
        (text << ... << parts);
        texts_.push_back(text.str());
    }
    void report(const std::string &who) const {
        for (const std::string &text : texts_) ADD_FAILURE() << who << ": " << text;
        if (count_ > texts_.size()) ADD_FAILURE() << who << ": " << count_ << " findings in all";
    }

private:
    size_t count_ = 0;
    std::vector<std::string> texts_;
};

// Lets every thread start at once, so that their work overlaps.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arrive() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

using ConcurrencyTest = ProviderTest;

// Phase 1: one driver, several sample contexts. Each context's passes run on
// one mixing thread, several contexts per thread, while a control thread
// keeps setting and querying every context's order.
//
// A context whose order stays in force must show exactly the words, pointers
// and histories of the plain pass run on one thread over the same inputs:
// never set; set again and again to the bits it holds; set only to values
// that round to the same order; and every context with one-channel output,
// which never reads the order. For the others the order in force changes
// from frame to frame, so only what does not depend on it is compared (both
// pointers, the step, the canaries) and the rest must be sound: every word
// moved by a whole multiple of 2048, both words of a frame equal from a
// one-channel source, histories holding 16-bit samples. The control thread is
// the only one that sets orders, so every answer it gets is exactly the value
// it stored last.
struct ContextPlan {
    const char *name;
    uint32_t flags;
    int32_t playback_rate;        // the driver's output rate is 48000
    std::vector<float> settings;  // what the control thread sets, in turn; none: only queried
    bool order_stays;             // every setting leaves the words as they were
};

const std::vector<float> every_kind = {0.0f,  1.0f,  2.0f,      3.0f,  0.5f,         1.5f, 2.5f,
                                       0.25f, 1.75f, 2.7f,      nan,   inf,          -inf, -0.0f,
                                       -1.0f, 4.0f,  0x1p-149f, 1e30f, 0x1.7ffffep1f};

const std::vector<ContextPlan> phase_one_plans = {
    {"never set", stereo_out_stereo_src, 44100, {}, true},
    {"set to its own bits", stereo_out_mono_src, 22050, {2.0f}, true},
    // Order 0: NaN, negatives and -0 store 0 or -0, 0.5 rounds to even.
    {"order 0 in force",
     stereo_out_stereo_src,
     48000,
     {nan, -inf, -0.0f, -1.0f, 0.5f, 0x1p-149f, 0.25f, 0.0f},
     true},
    {"order 1 in force",
     stereo_out_mono_src,
     32000,
     {1.0f, 0.75f, 1.25f, 0x1.000002p-1f, 0x1.7ffffep0f},
     true},
    // Order 2: both midpoints round to it.
    {"order 2 in force", stereo_out_stereo_src, 96000, {1.5f, 2.5f, 2.0f, 2.25f, 1.75f}, true},
    // Order 3: values above the range store 3.
    {"order 3 in force",
     stereo_out_mono_src,
     11025,
     {inf, 3.5f, 1e30f, 2.75f, 0x1.400002p1f, 3.0f},
     true},
    {"one-channel output", mono_out_mono_src, 44100, every_kind, true},
    {"one-channel output, two-channel source", mono_out_stereo_src, 88200, every_kind, true},
    {"order changing", stereo_out_stereo_src, 44100, every_kind, false},
    {"order changing, one-channel source", stereo_out_mono_src, 48000, every_kind, false},
};

constexpr int mixing_threads = 4;
constexpr int passes_per_context = 400;
constexpr size_t max_pass_frames = 1000;
constexpr size_t source_frames = 4096;

struct PlannedPass {
    PassInput input;
    PassRecord expected;  // by the plain pass, on one thread
};

struct PhaseOneContext {
    const ContextPlan *plan = nullptr;
    SampleContext *context = nullptr;
    std::vector<int16_t> samples;
    std::vector<PlannedPass> passes;
};

// What the record of a pass whose order changed under it must satisfy.
void check_sound(const PassRecord &got, const PassRecord &expected, const PassInput &input,
                 Findings &findings, int pass) {
    if (got.answer != 0 || got.source_moved != expected.source_moved ||
        got.accumulator_moved != expected.accumulator_moved || got.step != expected.step ||
        !got.guards_intact) {
        findings.add("pass ", pass, ": pointers, step, answer or canaries differ");
    }
    for (size_t i = 0; i < got.words.size(); ++i) {
        const uint32_t added =
            static_cast<uint32_t>(got.words[i]) - static_cast<uint32_t>(input.initial[i]);
        // n is a weighted sum of at most four 16-bit values: well within 4 × 32768.
        const int32_t n = static_cast<int32_t>(added) / 2048;
        if (added % 2048 != 0 || n < -4 * 32768 || n > 4 * 32768) {
            findings.add("pass ", pass, ": word ", i, " moved by ", static_cast<int32_t>(added));
        }
    }
    if (input.flags == stereo_out_mono_src) {
        for (size_t i = 0; i + 1 < got.words.size(); i += 2) {
            if (static_cast<uint32_t>(got.words[i]) - static_cast<uint32_t>(input.initial[i]) !=
                static_cast<uint32_t>(got.words[i + 1]) -
                    static_cast<uint32_t>(input.initial[i + 1]))
                findings.add("pass ", pass, ": the words of frame ", i / 2, " differ");
        }
    }
    if (!histories_are_samples(got)) findings.add("pass ", pass, ": a history is not a sample");
}

void check_pass(const PhaseOneContext &c, int pass, const PassRecord &got, Findings &findings) {
    const PlannedPass &planned = c.passes[pass];
    if (c.plan->order_stays) {
        const std::string differs = difference(got, planned.expected);
        if (!differs.empty()) findings.add("pass ", pass, ": ", differs, " differ");
    } else {
        check_sound(got, planned.expected, planned.input, findings, pass);
    }
}

TEST_F(ConcurrencyTest, PassesOnSeveralContextsWhileTheirOrdersAreSet) {
    zel32_record_calls(0);
    constexpr int32_t output_rate = 48000;
    DriverContext *driver = open_driver(0xD1, output_rate);
    ASSERT_NE(driver, nullptr);

    std::vector<PhaseOneContext> contexts(phase_one_plans.size());
    uint32_t sample = 0x100;
    for (size_t i = 0; i < contexts.size(); ++i) {
        const ContextPlan &plan = phase_one_plans[i];
        PhaseOneContext &c = contexts[i];
        c.plan = &plan;
        c.context = open_sample(driver, sample, plan.playback_rate);
        ASSERT_NE(c.context, nullptr);
        c.samples = noise(source_frames * source_channels(plan.flags), sample);
        PlainSample reference;
        if (!plan.settings.empty()) {
            set_order(c.context, plan.settings.front());
            reference.order = std::bit_cast<float>(stored_bits(plan.settings.front()));
        }
        const float step = lagrange::pass_step(plan.playback_rate, float{output_rate});
        PassSeries series(c.samples, plan.flags, max_pass_frames, sample * 31u);
        for (int p = 0; p < passes_per_context; ++p) {
            PlannedPass planned{series.next(), {}};
            planned.expected = plain_pass_record(reference, step, planned.input);
            series.continue_after(planned.expected);
            c.passes.push_back(std::move(planned));
        }
        ++sample;
    }

    // Every thread writes only its own findings; the contexts of one mixing
    // thread are every fourth one.
    std::vector<Findings> pass_findings(contexts.size()), order_findings(contexts.size());
    std::atomic<int> mixing{mixing_threads};
    std::atomic<uint64_t> settings_made{0};
    StartLine start(mixing_threads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < mixing_threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive();
            for (int p = 0; p < passes_per_context; ++p) {
                for (size_t i = t; i < contexts.size(); i += mixing_threads) {
                    const PassRecord got =
                        host_pass(ops, contexts[i].context, contexts[i].passes[p].input);
                    check_pass(contexts[i], p, got, pass_findings[i]);
                }
            }
            mixing.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        std::vector<uint32_t> held(contexts.size(), three_bits);
        for (size_t i = 0; i < contexts.size(); ++i) {
            if (!contexts[i].plan->settings.empty())
                held[i] = stored_bits(contexts[i].plan->settings.front());
        }
        start.arrive();
        uint64_t made = 0;
        for (size_t round = 0; mixing.load() > 0; ++round) {
            for (size_t i = 0; i < contexts.size(); ++i) {
                SampleContext *context = contexts[i].context;
                const std::vector<float> &settings = contexts[i].plan->settings;
                Findings &findings = order_findings[i];
                auto expect_held = [&](uint32_t answer, const char *what) {
                    if (answer != held[i] || !sound_order(answer))
                        findings.add(what, " answered ", std::hex, answer, " holding ", held[i]);
                };
                if (!settings.empty()) {
                    const float value = settings[round % settings.size()];
                    expect_held(ops.set_sample_preference(context, ATTR_FILTER_ORDER, &value),
                                "a setting");
                    held[i] = stored_bits(value);
                    ++made;
                }
                expect_held(ops.sample_attribute(context, ATTR_FILTER_ORDER), "the attribute");
                expect_held(ops.set_sample_preference(context, ATTR_FILTER_ORDER, nullptr),
                            "a setting without a value");
            }
        }
        settings_made = made;
    });
    for (std::thread &thread : threads) thread.join();

    for (size_t i = 0; i < contexts.size(); ++i) {
        pass_findings[i].report(std::string(contexts[i].plan->name) + ", passes");
        order_findings[i].report(std::string(contexts[i].plan->name) + ", orders");
    }
    RecordProperty("order_settings", std::to_string(settings_made.load()));
}

// Phase 2: samples opened, driven and released from several threads at once
// on one shared driver, while each thread also opens and releases drivers of
// its own now and then. Each thread keeps two samples open at a time and
// releases the older one. The opens touch only their own record and the
// host's allocator; only a failed one writes the provider-wide error text,
// which must not happen from two threads at once, and none fails here.
struct SampleRun {
    int32_t playback_rate;  // the shared driver's output rate is 44100
    float order;
    uint32_t flags;
};

const std::vector<SampleRun> phase_two_runs = {
    {44100, 3.0f, stereo_out_stereo_src}, {22050, 0.0f, stereo_out_mono_src},
    {48000, 1.0f, mono_out_mono_src},     {96000, 2.0f, mono_out_stereo_src},
    {32000, 1.5f, stereo_out_mono_src},   {44100, 2.7f, stereo_out_stereo_src},
    {11025, 0.5f, stereo_out_stereo_src}, {88200, -0.0f, stereo_out_mono_src},
};

constexpr int opening_threads = 4;
constexpr int samples_per_thread = 3000;
constexpr int passes_per_sample = 2;
constexpr int own_driver_every = 8;  // samples

// Histories and step as an open leaves them: zero, where the host's fresh
// block held 0xA5 bytes.
bool fresh(const SampleContext &c) {
    uint32_t bits = std::bit_cast<uint32_t>(c.step);
    for (int i = 0; i < 3; ++i)
        bits |= std::bit_cast<uint32_t>(c.left_history[i]) |
                std::bit_cast<uint32_t>(c.right_history[i]);
    return bits == 0;
}

struct RunPlan {
    std::vector<int16_t> samples;
    std::vector<PlannedPass> passes;
};

TEST_F(ConcurrencyTest, SamplesOpenedDrivenAndReleasedFromSeveralThreadsOnOneDriver) {
    zel32_record_calls(0);
    constexpr int32_t output_rate = 44100;
    DriverContext *shared = open_driver(0xD2, output_rate);
    ASSERT_NE(shared, nullptr);
    const uint32_t live_before = zel32_live_blocks();

    // Each run's passes from a fresh context, by the plain pass.
    std::vector<RunPlan> plans(phase_two_runs.size());
    for (size_t r = 0; r < plans.size(); ++r) {
        const SampleRun &run = phase_two_runs[r];
        RunPlan &plan = plans[r];
        plan.samples = noise(1024 * source_channels(run.flags), 7u + r);
        PlainSample reference;
        reference.order = std::bit_cast<float>(stored_bits(run.order));
        const float step = lagrange::pass_step(run.playback_rate, float{output_rate});
        PassSeries series(plan.samples, run.flags, 300, static_cast<uint32_t>(r));
        for (int p = 0; p < passes_per_sample; ++p) {
            PlannedPass planned{series.next(), {}};
            planned.expected = plain_pass_record(reference, step, planned.input);
            series.continue_after(planned.expected);
            plan.passes.push_back(std::move(planned));
        }
    }
    // Every sample handle gets its rate, and every driver of a thread's own
    // its output rate, before the threads start.
    auto handle_of = [](int t, int i) { return 0x10000u + static_cast<uint32_t>(t * 0x10000 + i); };
    constexpr uint32_t own_driver_offset = 0x100000u;
    constexpr int32_t own_output_rate = 22050;
    for (int t = 0; t < opening_threads; ++t) {
        for (int i = 0; i < samples_per_thread; ++i) {
            zel32_set_playback_rate(handle_of(t, i),
                                    phase_two_runs[(t + i) % phase_two_runs.size()].playback_rate);
            if (i % own_driver_every == 0)
                zel32_set_output_rate(own_driver_offset + handle_of(t, i), own_output_rate);
        }
    }

    std::vector<Findings> findings(opening_threads);
    StartLine start(opening_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < opening_threads; ++t) {
        threads.emplace_back([&, t] {
            Findings &found = findings[t];
            start.arrive();
            SampleContext *older = nullptr;
            for (int i = 0; i < samples_per_thread; ++i) {
                const uint32_t handle = handle_of(t, i);
                const size_t run = (t + i) % phase_two_runs.size();
                SampleContext *context = ops.open_sample(shared, handle);
                if (context == nullptr) {
                    found.add("sample ", i, ": the open failed");
                    break;
                }
                if (context->sample != handle || context->driver != shared ||
                    context->output_rate != float{output_rate} || !fresh(*context) ||
                    ops.sample_attribute(context, ATTR_FILTER_ORDER) != three_bits)
                    found.add("sample ", i, ": the open did not set its fields");
                const float order = phase_two_runs[run].order;
                if (ops.set_sample_preference(context, ATTR_FILTER_ORDER, &order) != three_bits)
                    found.add("sample ", i, ": the setting answered another order");
                for (int p = 0; p < passes_per_sample; ++p) {
                    const PlannedPass &planned = plans[run].passes[p];
                    const std::string differs =
                        difference(host_pass(ops, context, planned.input), planned.expected);
                    if (!differs.empty())
                        found.add("sample ", i, " pass ", p, ": ", differs, " differ");
                }
                if (i % own_driver_every == 0) {
                    // A driver of this thread's own, with a sample on it.
                    const uint32_t host_driver = own_driver_offset + handle;
                    DriverContext *own = ops.open_driver(host_driver, 2, 3);
                    SampleContext *on_own = own ? ops.open_sample(own, handle) : nullptr;
                    if (own == nullptr || on_own == nullptr || own->host_driver != host_driver ||
                        on_own->driver != own || on_own->output_rate != float{own_output_rate})
                        found.add("sample ", i, ": a driver of its own did not open");
                    if (on_own != nullptr && ops.close_driver(on_own) != FILTER_OK)
                        found.add("sample ", i, ": its own sample's release failed");
                    if (own != nullptr && ops.close_driver(own) != FILTER_OK)
                        found.add("sample ", i, ": its own driver's release failed");
                }
                if (older != nullptr && ops.close_driver(older) != FILTER_OK)
                    found.add("sample ", i, ": a release failed");
                older = context;
            }
            if (older != nullptr) ops.close_driver(older);
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (int t = 0; t < opening_threads; ++t) findings[t].report("thread " + std::to_string(t));
    EXPECT_EQ(zel32_live_blocks(), live_before) << "records left allocated";
    EXPECT_EQ(zel32_bad_frees(), 0u);
}

}  // namespace
}  // namespace test_host
