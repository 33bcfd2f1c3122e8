// The tuning of a body of the fast pass: every choice that changes where the
// work goes but never what it computes, in one record per body. Each body
// states its record, with a line of reason per choice, where it defines
// itself (fast_pass_baseline.cpp, fast_pass_avx2.cpp, fast_pass_avx512.cpp),
// and a body may add choices of its own beside it, flipped the same way
// (the AVX-512 body's stores_by_split and reads_chunks_whole); the
// measurements behind the choices are in docs/fast-pass.md.
//
// Any one choice can be flipped in a build made for measuring it: configure
// with -DLAGRANGE_FLIPPED_CHOICE=<body>.<choice> (scripts/tuning-ab does
// this, and times the build against the chosen one).
#ifndef LAGRANGE_FILTER_FAST_PASS_TUNING_H
#define LAGRANGE_FILTER_FAST_PASS_TUNING_H

#include <string_view>

namespace lagrange {

// A group of chunks as large as any block: each step over the whole block.
inline constexpr int whole_block = 1 << 10;

// How order 3's regrouped four-point set is formed (lagrange_weights.h): each
// chunk's weights straight from 1 + v with the shared products, or in two
// steps over a group of chunks (-T first, then the weights) with the shared
// products or with the four factors.
enum class RegroupedForm { at_once_shared, two_steps_shared, two_steps_factors };

struct Tuning {
    // Quads (four frames) in a block, for two- and for one-channel output:
    // the order is read, the positions are found and the histories are
    // carried once a block.
    int two_channel_output_block_quads;
    int one_channel_output_block_quads;
    // Chunks that each step of a block at order 1 to 3 runs over before the
    // next step begins (the whole block where this exceeds it).
    int group_chunks;
    // Whether a quad's frames (or a chunk's, in a body of eight lanes) are
    // read by one load and a shuffle at steps of at most 1 (each sample by
    // a load of its own otherwise).
    bool reads_quads_whole;
    // Bodies of four lanes: whether the samples of a quad loaded one by one
    // (at steps above 1) are put into their vector by one insert each,
    // rather than as a vector literal, which GCC builds its own way.
    bool gathers_by_inserts;
    // Whether a run's positions are built from 32-bit integers (below 2^24,
    // as every run's positions are) rather than 64-bit ones.
    bool runs_from_32_bit_integers;
    // Whether the masks of a block's fraction bits are read from a table
    // rather than formed in registers.
    bool fraction_masks_from_memory;
    // Whether -T, the weights of the two-step regrouped set and the weighted
    // sums are finished in the step that forms them (a barrier on each).
    bool finishes_in_step;
    // Whether a group's samples are read before its weights are formed.
    bool reads_samples_first;
    // Whether blocks with fractions of at most 22 bits take v - 3 unstored.
    bool leaves_single_u3_unstored;
    // Whether a two-channel source takes the regrouped set (a one-channel
    // source always does, where its fractions allow).
    bool regrouped_from_two_channel_source;
    RegroupedForm regrouped_form;
    // Bodies that read quads whole: whether the first frame's index of a
    // quad is taken from the vector of indices (rather than from its
    // position), whether it is held in its register where the quad is read
    // (two-channel output), and whether a two-channel source's quad is
    // loaded straight into both halves of a vector.
    bool first_index_from_vector;
    bool holds_first_index;
    bool broadcasts_two_channel_quads;

    constexpr int block_quads(bool stereo_out) const {
        return stereo_out ? two_channel_output_block_quads : one_channel_output_block_quads;
    }
    constexpr bool takes_regrouped_set(bool stereo_source) const {
        return !stereo_source || regrouped_from_two_channel_source;
    }
};

#define LAGRANGE_TUNING_TEXT_(x) #x
#define LAGRANGE_TUNING_TEXT(x) LAGRANGE_TUNING_TEXT_(x)
#if defined(LAGRANGE_FLIPPED_CHOICE)
inline constexpr std::string_view flipped_choice = LAGRANGE_TUNING_TEXT(LAGRANGE_FLIPPED_CHOICE);
#else
inline constexpr std::string_view flipped_choice = "";
#endif

// A choice, `chosen` unless a measuring build flips the one named: a yes or
// no flips to its opposite, any other choice to the `other` given.
constexpr bool choice(std::string_view name, bool chosen) {
    return name == flipped_choice ? !chosen : chosen;
}
template <typename Value>
constexpr Value choice(std::string_view name, Value chosen, Value other) {
    return name == flipped_choice ? other : chosen;
}

}  // namespace lagrange

#endif
