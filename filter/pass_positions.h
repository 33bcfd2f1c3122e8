// The positions of a pass without its sequential chain of additions.
//
// The position is the running single-precision sum of the step. While it
// stays within one binade [2^(e-1), 2^e), every float there is a multiple of
// the binade's spacing u, so each addition rounds the exact sum p + step to
// p + d, where d is the step rounded to a multiple of u: the same d every
// time, unless the step lies exactly halfway between two multiples (then
// the tie goes to the even neighbour and alternates). So, away from binade
// crossings and ties, the positions of the next frames are p, p + d,
// p + 2d, ... exactly, and are formed independently in double precision.
#ifndef LAGRANGE_FILTER_PASS_POSITIONS_H
#define LAGRANGE_FILTER_PASS_POSITIONS_H

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace lagrange {

class PositionRun {
public:
    explicit PositionRun(float step) : step_(step) {}

    // Whether the next `frames` positions from `position` (and the one after
    // them) follow by constant increments; learns the binade when needed.
    bool covers(float position, int frames) {
        if (!(position >= bottom_ && position < top_)) learn(position);
        return constant_ && static_cast<double>(position) + (frames - 1) * d_ + step_ < top_;
    }

    // What each addition of the step adds in the binade learnt; frame j of
    // a covered run lies at position + j × increment(), exactly.
    double increment() const { return d_; }

private:
    void learn(float position) {
        constant_ = false;
        bottom_ = 1.0;  // nothing is in range until a normal position is learnt
        top_ = 0.0;
        if (!(position >= FLT_MIN) || !(position <= FLT_MAX)) return;
        // position in [2^(e-1), 2^e) where e - 1 is its unbiased exponent;
        // the spacing of floats there is 2^(e-24).
        const int e = static_cast<int>(std::bit_cast<uint32_t>(position) >> 23) - 126;
        bottom_ = power_of_two(e - 1);
        top_ = power_of_two(e);
        const double multiples = static_cast<double>(step_) * power_of_two(24 - e);  // exact
        const double below = std::floor(multiples);
        if (multiples - below == 0.5) return;  // a tie: the increment alternates
        d_ = (multiples - below < 0.5 ? below : below + 1.0) * power_of_two(e - 24);
        constant_ = true;
    }

    // 2^k for the exponents a float position and its step reach.
    static double power_of_two(int k) {
        return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
    }

    float step_;
    double bottom_ = 1.0, top_ = 0.0;  // the binade learnt, empty at first
    double d_ = 0.0;
    bool constant_ = false;
};

}  // namespace lagrange

#endif
