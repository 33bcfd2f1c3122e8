/*
 * Records one mixing pass by two routes, so that the results can be compared field by field.
 * host_pass calls the registered operation on a guarded stretch, while plain_pass_record runs the
 * filter library's plain pass on a copy of the same words. Histories carry over from pass to pass
 * in the sample context and in PlainSample, so both sides must be given the same inputs in the
 * same order. PassSeries makes those inputs: next builds one, and a record of that pass goes to
 * continue_after before next is called again.
 */
#include "pass_record.h"

#include <bit>
#include <cmath>

#include "filter/pass_step.h"
#include "filter/plain_pass.h"

namespace test_host {
namespace {

struct Source {
    const int16_t *first;  // the frame the pass starts on
    size_t bytes;          // from there to the end of the sample
};

// The offset counts 16-bit samples, not frames. With 20 stereo samples and start_frame 3 it is 6,
// leaving (20 - 6) * 2 = 28 bytes. The start must lie within the span, or the unsigned subtraction
// wraps.
Source source_of(const PassInput &input) {
    const size_t offset = input.start_frame * source_channels(input.flags);
    return {input.samples.data() + offset, (input.samples.size() - offset) * 2};
}

intptr_t moved(const void *after, const void *before) {
    return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(after) -
                                 reinterpret_cast<uintptr_t>(before));
}

// Bit patterns make the comparison exact: +0 and -0 differ, and a NaN equals itself.
std::array<uint32_t, 6> history_bits(const float (&left)[3], const float (&right)[3]) {
    return {std::bit_cast<uint32_t>(left[0]),  std::bit_cast<uint32_t>(left[1]),
            std::bit_cast<uint32_t>(left[2]),  std::bit_cast<uint32_t>(right[0]),
            std::bit_cast<uint32_t>(right[1]), std::bit_cast<uint32_t>(right[2])};
}

}  // namespace

// Every field that PassRecord's equality compares has a note here. A new field needs one too, or
// unequal records could give an empty text.
std::string difference(const PassRecord &got, const PassRecord &expected) {
    std::string text;
    auto note = [&](bool differs, const std::string &what) {
        if (differs) text += (text.empty() ? "" : ", ") + what;
    };
    // Stops at the first unequal word, or at the shorter length when one list is the beginning of
    // the other.
    size_t word = 0;
    while (word < got.words.size() && word < expected.words.size() &&
           got.words[word] == expected.words[word])
        ++word;
    note(got.words != expected.words, "the words from word " + std::to_string(word));
    note(got.answer != expected.answer, "the answer");
    note(got.source_moved != expected.source_moved, "the source pointer");
    note(got.accumulator_moved != expected.accumulator_moved, "the accumulator pointer");
    note(got.guards_intact != expected.guards_intact, "the canaries");
    note(got.histories != expected.histories, "the histories");
    note(got.step != expected.step, "the step");
    return text;
}

PassRecord host_pass(const zel32_host::Operations &ops, SampleContext *context,
                     const PassInput &input) {
    const Source source = source_of(input);
    Stretch stretch(input.initial.size());
    std::copy(input.initial.begin(), input.initial.end(), stretch.begin());
    // The operation moves these two local pointers, and the distance from their starting values is
    // what gets recorded.
    const void *cursor = source.first;
    int32_t *accumulators = stretch.begin();
    PassRecord record;
    record.answer =
        ops.sample_process(context, &cursor, 0xDEAD0003u,
                           reinterpret_cast<const unsigned char *>(source.first) + source.bytes,
                           &accumulators, stretch.end(), 7, 8, 9, 10, 11, 12, 13, input.flags);
    record.words = stretch.values();
    record.source_moved = moved(cursor, source.first);
    record.accumulator_moved = moved(accumulators, stretch.begin());
    record.guards_intact = stretch.guards_intact();
    record.histories = history_bits(context->left_history, context->right_history);
    record.step = std::bit_cast<uint32_t>(context->step);
    return record;
}

PassRecord plain_pass_record(PlainSample &sample, float step, const PassInput &input) {
    const lagrange::Layout layout{(input.flags & MIXOP_STEREO_OUT) != 0,
                                  (input.flags & MIXOP_STEREO_SRC) != 0};
    const Source source = source_of(input);
    PassRecord record;
    record.words = input.initial;
    // With an unusable step no pass runs: words and histories stay as they were and the source
    // does not move, yet the accumulator pointer still counts as moved over the whole stretch.
    if (lagrange::step_is_usable(step)) {
        lagrange::PassBlock block{};
        block.source = reinterpret_cast<const unsigned char *>(source.first);
        block.readable_frames = lagrange::readable_frames(source.bytes, layout);
        block.accumulators = reinterpret_cast<unsigned char *>(record.words.data());
        block.output_frames = record.words.size() / words_per_frame(input.flags);
        block.step = step;
        const lagrange::FrameIndex last = lagrange::plain_pass(layout, sample.state(), block);
        // Converts a frame index to bytes: frame 5 of a stereo source gives 5 * 2 * 2 = 20.
        record.source_moved = static_cast<intptr_t>(last * source_channels(input.flags) * 2);
    }
    record.accumulator_moved = static_cast<intptr_t>(record.words.size() * 4);
    record.histories = history_bits(sample.left, sample.right);
    record.step = std::bit_cast<uint32_t>(step);
    return record;
}

// Leaves start_frame_ alone, so two calls in a row start on the same frame. max_frames_ must not
// be zero, as it is a divisor here.
PassInput PassSeries::next() {
    // Mostly stretches long enough for the fast blocks to carry most frames,
    // now and then a short one that the plain step does alone.
    const size_t frames = random_() % 4 == 0 ? 1 + random_() % 40 : 1 + random_() % max_frames_;
    std::vector<int32_t> initial(frames * words_per_frame(flags_));
    for (int32_t &word : initial) word = static_cast<int32_t>(random_());
    return {samples_, start_frame_, std::move(initial), flags_};
}

void PassSeries::continue_after(const PassRecord &record) {
    const size_t channels = source_channels(flags_);
    const size_t frames = samples_.size() / channels;
    const size_t next = start_frame_ + static_cast<size_t>(record.source_moved) / (2 * channels);
    // With 100 frames, a next of 91 is kept because 99 < 100, while 92 starts over at 0.
    start_frame_ = next + 8 < frames ? next : 0;
}

std::vector<int16_t> noise(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int16_t> samples(count);
    // Keeps the low 16 bits of each draw, so 40000 becomes -25536. The generator's sequence is
    // fixed by the standard, so a seed gives the same samples everywhere.
    for (int16_t &s : samples) s = static_cast<int16_t>(random());
    return samples;
}

bool histories_are_samples(const PassRecord &record) {
    for (uint32_t bits : record.histories) {
        const float value = std::bit_cast<float>(bits);
        // The range test is written negated so that a NaN, which fails both comparisons, is
        // rejected too.
        if (!(value >= -32768.0f && value <= 32767.0f) || value != std::trunc(value)) return false;
    }
    return true;
}

}  // namespace test_host
