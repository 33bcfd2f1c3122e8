/*
 * Runs mixing passes over source blocks read round and round, and reports them per output frame of
 * each voice. provider_pass and provider_voices go through the shared operations table, which
 * load_provider must have filled: they open a driver, then the samples, mix in the timed loop, and
 * close the samples before the driver. body_pass and floor_of_pass call a function pointer instead
 * and keep their own place in the source. Setup, closing and the floor's check against the running
 * sum stay outside the timed loops.
 */
#include "timed_passes.h"

#include <algorithm>
#include <cstdio>

#include "floor_pass.h"
#include "zel32/zel32_control.h"

namespace bench {

zel32_host::Operations &provider_operations() {
    // Built on the first call and shared by every later caller, so what load_provider resolves
    // here is what the passes call.
    static zel32_host::Operations ops;
    return ops;
}

bool load_provider(const char *program, const char *path, uint32_t handle) {
    zel32_record_calls(0);
    zel32_host::Operations &ops = provider_operations();
    // A library that loads but leaves an operation unresolved fails too: the passes call through
    // the table without testing its entries.
    if (zel32_host::load_provider(path, handle, ops) == nullptr || !zel32_host::all_resolved(ops)) {
        std::fprintf(stderr, "%s: cannot load %s\n", program, path);
        return false;
    }
    return true;
}

uint32_t mix_flags(bool stereo_source, bool stereo_out) {
    return (stereo_out ? MIXOP_STEREO_OUT : 0) | (stereo_source ? MIXOP_STEREO_SRC : 0);
}

Voice open_voice(DriverContext *driver, uint32_t handle, int rate, int channels, float order,
                 size_t start) {
    const zel32_host::Operations &ops = provider_operations();
    zel32_set_playback_rate(handle, rate);
    SampleContext *sample = ops.open_sample(driver, handle);
    ops.set_sample_preference(sample, ATTR_FILTER_ORDER, &order);
    // The voice keeps the block's address, not a copy, so the vector behind source_block must
    // outlive the voice.
    return {sample, &source_block(rate, channels), channels, start};
}

void mix_voice(Voice &voice, std::vector<int32_t> &words, uint32_t flags, size_t frames) {
    const int16_t *data = voice.block->data();
    const void *source = data + voice.frame * voice.channels;
    int32_t *accumulators = words.data();
    // The operation moves source on through its address, and that is how the voice learns where it
    // stopped. accumulators is a local, so each pass starts again at the first word.
    provider_operations().sample_process(voice.sample, &source, 0, data + voice.block->size(),
                                         &accumulators, words.data() + words.size(), 0, 0, 0, 0, 0,
                                         0, 0, flags);
    // The pointers differ in samples, so the division gives frames: 600 samples into a two-channel
    // block is frame 300.
    voice.frame = static_cast<size_t>(static_cast<const int16_t *>(source) - data) / voice.channels;
    // Round and round, never short of source: a step stays below 4.
    if (voice.frame + 4 * frames >= voice.block->size() / voice.channels) voice.frame = 0;
}

void provider_pass(benchmark::State &state, Layout layout, Rates rates, float order) {
    const zel32_host::Operations &ops = provider_operations();
    zel32_set_output_rate(1, rates.output);
    DriverContext *driver = ops.open_driver(1, 0, 0);
    Voice voice = open_voice(driver, 7, rates.input, layout.stereo_source ? 2 : 1, order, 0);
    const uint32_t flags = mix_flags(layout.stereo_source, layout.stereo_out);
    // Not cleared between passes, so the sums build up from one pass to the next; only
    // provider_voices clears its buffer.
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    for (auto _ : state) mix_voice(voice, words, flags, pass_frames);
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
    ops.close_sample(voice.sample);
    ops.close_driver(driver);
}

void body_pass(benchmark::State &state, DirectPass pass, Layout layout, Rates rates, float order) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    // One context serves all the passes, so each begins with what the last one left in it, even
    // after the source goes back to frame 0.
    SampleContext context{};
    context.order = order;
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = step_of(rates);
    size_t frame = 0;
    for (auto _ : state) {
        // The source left is given in bytes here, where floor_of_pass gives it in frames.
        frame += run_body(
            pass, layout.stereo_out, layout.stereo_source, context, block.data() + frame * channels,
            (frames - frame) * channels * sizeof(int16_t), words.data(), pass_frames, step);
        // The 4096 is four source frames for each of 1024 output frames, the margin mix_voice
        // works out from its pass length; it has to grow if pass_frames does.
        if (frame + 4096 >= frames) frame = 0;
    }
    benchmark::DoNotOptimize(words.data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pass_frames));
}

MixedVoice mixed_voice(int v) {
    static const int rates[16] = {8000,  11025, 12000, 16000, 22050, 24000, 30000, 32000,
                                  37800, 44100, 48000, 50000, 56000, 64000, 88200, 96000};
    static const float orders[8] = {3.0f, 2.0f, 1.0f, 0.0f, 3.0f, 2.5f, 1.5f, 0.75f};
    // Adding v / 16 moves the order on by one each time the rates repeat; without it a rate would
    // meet the same order all four times, 16 being a multiple of 8. Voices 1, 17, 33 and 49 all
    // play at 11025, with 1, 2, 1 and 2 channels and orders 2, 1, 0 and 3.
    return {rates[v % 16], (v / 16) % 2 == 0 ? 1 : 2, orders[(v + v / 16) % 8]};
}

void provider_voices(benchmark::State &state, size_t frames) {
    const zel32_host::Operations &ops = provider_operations();
    zel32_set_output_rate(2, 48000);
    DriverContext *driver = ops.open_driver(2, 0, 0);
    std::vector<Voice> voices;
    for (int v = 0; v < voice_count; ++v) {
        const MixedVoice m = mixed_voice(v);
        const size_t length = static_cast<size_t>(source_seconds * m.rate);
        // Starts are spread over the first half of the length, so the voices do not read in step:
        // with 6400 frames, voice 1 starts at 50 and voice 63 at 3150.
        voices.push_back(open_voice(driver, 100 + static_cast<uint32_t>(v), m.rate, m.channels,
                                    m.order, (length / voice_count) * v / 2));
    }
    std::vector<int32_t> words(frames * 2);
    for (auto _ : state) {
        // Inside the timed loop, so the cost of clearing is part of the result.
        std::fill(words.begin(), words.end(), 0);
        for (Voice &voice : voices) {
            mix_voice(voice, words, mix_flags(voice.channels == 2, true), frames);
        }
        benchmark::DoNotOptimize(words.data());
    }
    // An item is one output frame of one voice, which lets the time per item stand beside that of
    // a single voice.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames * voice_count));
    for (Voice &voice : voices) ops.close_sample(voice.sample);
    ops.close_driver(driver);
}

namespace {

// Whether `floor` mixes the words of the running sum and stops where it
// does: from the first frame, and where the source runs out within a pass.
bool mixes_as_running_sum(FloorPass floor, Layout layout, const std::vector<int16_t> &block,
                          float step) {
    const int channels = layout.stereo_source ? 2 : 1;
    const size_t frames = block.size() / channels;
    // The second start leaves half as many source frames as the pass has output frames: at a step
    // of 1 the source ends midway. The block must hold at least pass_frames / 2 frames, or the
    // unsigned subtraction wraps.
    for (const size_t from : {size_t{0}, frames - pass_frames / 2}) {
        // Both buffers start at 7 rather than 0, so a floor that stores its words instead of
        // adding them differs from the running sum.
        std::vector<int32_t> expected(pass_frames * (layout.stereo_out ? 2 : 1), 7);
        std::vector<int32_t> words = expected;
        const uint64_t stop =
            floor_pass(layout.stereo_out, layout.stereo_source, block.data() + from * channels,
                       frames - from, step, expected.data(), pass_frames);
        // Whole buffers are compared, so a word written past the stop counts as a difference too.
        if (floor(layout.stereo_out, layout.stereo_source, block.data() + from * channels,
                  frames - from, step, words.data(), pass_frames) != stop ||
            words != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace

void floor_of_pass(benchmark::State &state, FloorPass floor, Layout layout, Rates rates) {
    const int channels = layout.stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = source_block(rates.input, channels);
    const size_t frames = block.size() / channels;
    std::vector<int32_t> words(pass_frames * (layout.stereo_out ? 2 : 1));
    const float step = step_of(rates);
    // Checked before the loop, so it costs no measured time, and a floor that does different work
    // gives an error instead of a figure.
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

}  // namespace bench
