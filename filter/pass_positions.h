// The positions of a block of output frames without the sequential chain of
// single-precision additions, as exact integers.
//
// The position is the running single-precision sum of the step. A single p
// in the binade [2^k, 2^(k+1)) is a whole multiple q of its spacing 2^-F,
// F = 23 - k, with 2^23 <= q < 2^24. While the sums stay in that binade each
// addition of the step rounds the exact sum q + s (s the step in units of
// 2^-F) to the nearest whole number, which is q + D with D the step rounded
// to a whole number: the same D every time, unless s lies exactly halfway
// between two whole numbers (then the tie goes to the even neighbour and the
// increment alternates). So a run of positions inside one binade is q0,
// q0 + D, q0 + 2D, ... exactly; at a binade boundary one addition is the
// running sum's own, and a new run starts in the next binade.
//
// A block's positions are all written in units of the finest spacing among
// them (that of its smallest non-zero position), so frame index and fraction
// are the high and low bits of one integer.
#ifndef LAGRANGE_FILTER_PASS_POSITIONS_H
#define LAGRANGE_FILTER_PASS_POSITIONS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "filter/always_inline.h"

namespace lagrange {

// Whether a 64-bit integer takes two general registers (the 32-bit build). The
// compiler then moves such a value into a vector register through memory,
// in two halves that the processor cannot forward to the load that reads
// them whole: a stall of about ten cycles on every use. There the block
// positions and the fast pass make such values from 32-bit ones instead;
// elsewhere that mostly costs more than it saves (the fast pass's arrange()
// names the one place where it does not).
inline constexpr bool paired_64_bit_integers = sizeof(void *) < sizeof(int64_t);

// 2^k as a double, for the exponents positions and steps reach (-52 to 52).
// Where 64-bit integers are paired it is made from a single's bits (exact
// from -126 to 127), which take one register; elsewhere from a double's
// bits, one conversion fewer.
LAGRANGE_ALWAYS_INLINE double power_of_two(int k) {
    if constexpr (paired_64_bit_integers) {
        return std::bit_cast<float>(static_cast<uint32_t>(127 + k) << 23);
    } else {
        return std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52);
    }
}

// A non-negative finite single as q × 2^-F: its significand and the bits
// below the binary point of its spacing.
struct ScaledPosition {
    int32_t q;
    int fraction_bits;
};
LAGRANGE_ALWAYS_INLINE ScaledPosition scaled_position(float p) {
    const uint32_t bits = std::bit_cast<uint32_t>(p);
    const int exponent = static_cast<int>(bits >> 23);
    if (exponent == 0) return {static_cast<int32_t>(bits), 149};  // zero or subnormal
    return {static_cast<int32_t>((bits & 0x7FFFFFu) | 0x800000u), 150 - exponent};
}

// The single q × 2^-F for 0 <= q <= 2^24: exact. (Integers reach floating
// point through 32-bit conversions only: nothing of the x87 unit on 32-bit
// x86.)
LAGRANGE_ALWAYS_INLINE float position_value(int32_t q, int fraction_bits) {
    return static_cast<float>(static_cast<double>(q) * power_of_two(-fraction_bits));
}

// Where 64-bit integers take one register each, runs are written into a
// block a vector of positions at a time, as many as the caller's vectors
// hold (BlockPositions' RunLanes: 2, 4 or 8), by one store; the 32-bit build
// writes them one at a time, as its paired integers take them.
inline constexpr bool writes_runs_by_vectors = !paired_64_bit_integers;
template <int Lanes>
struct PositionVector;
template <>
struct PositionVector<2> {
    typedef int64_t type __attribute__((vector_size(16)));
};
template <>
struct PositionVector<4> {
    typedef int64_t type __attribute__((vector_size(32)));
};
template <>
struct PositionVector<8> {
    typedef int64_t type __attribute__((vector_size(64)));
};

// The positions of `Count` frames, in units of 2^-fraction_bits: a run,
// frame j at first + j·increment, or each frame's own. Widest: the most
// positions its caller's vectors read or write at once, a quad (4) or 8. q
// is aligned for vector loads of that many, and holds that many less one
// more: a run written a vector at a time may pass the block's last frame by
// up to that many.
template <int Count, int Widest = 4>
struct BlockOfPositions {
    static_assert(Widest == 4 || Widest == 8, "vectors of a quad or of eight positions");
    static constexpr int spare = Widest - 1;
    bool run;
    int64_t first, increment;
    alignas(8 * Widest) int64_t q[Count + spare];  // when not a run
    int fraction_bits;
    float next;  // the position after the block
    [[gnu::always_inline]] int64_t at(int j) const { return run ? first + j * increment : q[j]; }
};

// The positions of a pass's blocks of `Count` frames. A block inside one
// run of constant increments comes from the run learnt for an earlier block
// at no more cost than Count additions; a block that meets a binade
// boundary or a tie, or the first of a pass, is worked out addition by
// addition (runs where it can). RunLanes: the positions of a run written
// by one vector store (2, 4 or 8), as many as the caller's vectors hold.
template <int Count, int RunLanes = 2>
class BlockPositions {
    static_assert(RunLanes == 2 || RunLanes == 4 || RunLanes == 8,
                  "a vector of two, four or eight positions");

public:
    // The block this caller's vectors read: in quads at least.
    using Block = BlockOfPositions<Count, (RunLanes < 4 ? 4 : RunLanes)>;
    static_assert(RunLanes - 1 <= Block::spare, "room for a run's last vector");

    [[gnu::always_inline]] explicit BlockPositions(float step)
        : step_value_(step), step_(scaled_position(step)) {}

    // The positions of `Count` frames from `position` as whole multiples
    // of one spacing, and the position after them. Answers false (the
    // caller then goes frame by frame) where they do not fit the integers a
    // block works with: more than 52 fraction bits, positions of 2^24 and
    // beyond (whole numbers, with no fraction bits at all), or a block whose
    // positions span more than 30 binades.
    [[gnu::always_inline]] bool next_block(float position, Block &b) {
        if (position == run_position_ && run_left_ >= Count) {
            b.run = true;
            b.first = run_q_;
            b.increment = run_d_;
            b.fraction_bits = run_fraction_bits_;
            run_q_ += Count * run_d_;
            run_left_ -= Count;
            run_position_ = b.next = position_value(run_q_, run_fraction_bits_);
            return true;
        }
        b.run = false;
        return positions_by_runs(position, b.q, b.fraction_bits, b.next);
    }

private:
    // Learns the run from p, a normal position below 2^24: its binade and
    // increment, and how many additions of the step stay in the binade.
    // Leaves no run (run_left_ 0) at a tie or where the next addition
    // already leaves the binade.
    [[gnu::always_inline]] void learn(float p) {
        const ScaledPosition at = scaled_position(p);
        run_position_ = p;
        run_q_ = at.q;
        run_fraction_bits_ = at.fraction_bits;
        run_left_ = 0;
        if (at.fraction_bits < 0 || at.fraction_bits > 52) return;  // no block holds these
        // The step in units of this binade's spacing, s = m × 2^-k with m
        // the step's significand: its whole part, and the bits below the
        // point against one half, all in integers.
        const int k = step_.fraction_bits - at.fraction_bits;
        if (k < 0) return;  // s >= 2^24: no addition stays
        const uint32_t m = static_cast<uint32_t>(step_.q);
        int32_t below = 0;
        bool over_half = false;
        if (k == 0) {
            below = static_cast<int32_t>(m);
        } else if (k <= 25) {  // s < 1/4 beyond: below is 0, the rest under one half
            const uint32_t rest = m & ((uint32_t{1} << k) - 1), half = uint32_t{1} << (k - 1);
            if (rest == half) return;  // a tie: the increment alternates
            below = static_cast<int32_t>(m >> k);
            over_half = rest > half;
        }
        if (at.q + below > 0xFFFFFF) return;  // q + s reaches 2^24: no addition stays
        run_d_ = below + (over_half ? 1 : 0);
        // A step below half the spacing adds nothing: the run never ends.
        if (run_d_ == 0) {
            run_left_ = int64_t{1} << 40;
            return;
        }
        // Additions that stay in the binade: the k = 0, 1, ... with
        // q + k·D + s < 2^24. q + k·D is whole, so that is q + k·D <=
        // 2^24 - 1 - floor(s), and there are (2^24 - 1 - floor(s) - q) / D + 1
        // of them (q + s < 2^24 above), exactly, by one integer division.
        // (In 32-bit integers, below 2^25 here: on 32-bit x86 64-bit ones
        // would convert with the x87 unit.)
        run_left_ = (0xFFFFFF - below - at.q) / run_d_ + 1;
    }

    // Whether the binade of p, a normal position, holds `frames` more
    // additions of the step: p + frames·step below the binade's top, in
    // double, where the few products a block needs are exact.
    [[gnu::always_inline]] bool binade_holds(float p, int frames) const {
        const uint32_t top_bits = (std::bit_cast<uint32_t>(p) & 0x7F800000u) + 0x00800000u;
        return static_cast<double>(p) + frames * static_cast<double>(step_value_) <
               static_cast<double>(std::bit_cast<float>(top_bits));
    }

    // n positions of the run from its next one, into q[0] to q[n - 1], in
    // units `shift` bits finer than the run's. A vector at a time, the last
    // perhaps past q[n - 1] (into frames that follow, which are written
    // after, or into the block's spare positions).
    [[gnu::always_inline]] void write_run(int64_t *q, int n, int shift) const {
        if constexpr (writes_runs_by_vectors) {
            using Vector = typename PositionVector<RunLanes>::type;
            const int64_t first = int64_t{run_q_} << shift, d = int64_t{run_d_} << shift;
            Vector at;
            for (int i = 0; i < RunLanes; ++i) at[i] = first + i * d;
            const Vector next = Vector{} + RunLanes * d;
            for (int i = 0; i < n; i += RunLanes, at += next) std::memcpy(q + i, &at, sizeof at);
        } else {
            for (int i = 0; i < n; ++i) q[i] = (run_q_ + i * int64_t{run_d_}) << shift;
        }
    }

    [[gnu::always_inline]] bool positions_by_runs(float position,
                                                  int64_t (&q)[Count + Block::spare],
                                                  int &fraction_bits, float &next) {
        // The finest spacing is that of the first non-zero position; from 0
        // the next position is the step itself.
        const float first = position != 0.0f ? position : step_value_;
        if (!(first >= 0x1p-126f) || !(position < 0x1p24f)) return false;
        const int F = scaled_position(first).fraction_bits;
        if (F > 52) return false;

        // A binade that holds this many frames is worth a run; in the short
        // binades of the first frames of a pass each addition is done.
        constexpr int worth_a_run = 8;
        float p = position;
        int j = 0;
        while (j < Count) {
            if (p == run_position_ && run_left_ > 0) {
                const int shift = F - run_fraction_bits_;
                if (shift > 30) return false;
                const int n = run_left_ < Count - j ? static_cast<int>(run_left_) : Count - j;
                write_run(q + j, n, shift);
                j += n;
                run_q_ += n * run_d_;
                run_left_ -= n;
                run_position_ = p = position_value(run_q_, run_fraction_bits_);
                continue;
            }
            if (p != 0.0f) {
                if (!(p < 0x1p24f)) return false;
                if (p != run_position_ && binade_holds(p, worth_a_run)) {
                    learn(p);
                    if (run_left_ > 0) continue;
                }
            }
            // The running sum's own addition: at a tie, where the addition
            // leaves the binade, and in short binades.
            if (p == 0.0f) {
                q[j++] = 0;
            } else {
                const ScaledPosition at = scaled_position(p);
                const int shift = F - at.fraction_bits;
                if (shift > 30) return false;
                q[j++] = static_cast<int64_t>(at.q) << shift;
            }
            p = p + step_value_;
        }
        fraction_bits = F;
        next = p;
        return true;
    }

    float step_value_;
    ScaledPosition step_;  // the step as m × 2^-k
    // The run: from the position run_position_ = run_q_ × 2^-run_fraction_bits_,
    // run_left_ more frames at positions run_q_ + k·run_d_.
    float run_position_ = -1.0f;  // none yet
    int32_t run_q_ = 0;
    int32_t run_d_ = 0;
    int run_fraction_bits_ = 0;
    int64_t run_left_ = 0;
};

}  // namespace lagrange

#endif
