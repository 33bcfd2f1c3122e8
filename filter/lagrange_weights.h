// Lagrange weight sets at a fractional position v in [0, 1), and the
// weighted sums they enter.
//
// The values of a weighted sum sit on equally spaced nodes 0..n: node n is the
// value read for the current output frame, the lower nodes are the channel's
// history, node 0 the oldest. v lies between node 0 and node 1. Every
// operation is an IEEE double operation in the grouping written; "stored"
// values are rounded to single precision, to nearest with ties to even. The
// build must not contract a multiply and an add (-ffp-contract=off).
//
// Each rule is written once, over a type Real that is either one double (the
// plain pass) or a vector of doubles, one frame per lane (the fast pass).
// Real supplies the arithmetic; Rounding<Real>::stored() rounds to single
// precision, each type in its own way but always to the same value.
#ifndef LAGRANGE_FILTER_LAGRANGE_WEIGHTS_H
#define LAGRANGE_FILTER_LAGRANGE_WEIGHTS_H

#include "filter/always_inline.h"

namespace lagrange {

// Rounding to single precision, to nearest with ties to even, of a value of
// type Real. The plain pass's: one conversion to float and back.
template <typename Real>
struct Rounding;
template <>
struct Rounding<double> {
    LAGRANGE_ALWAYS_INLINE static double stored(double x) { return static_cast<float>(x); }
};
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real stored(Real x) {
    return Rounding<Real>::stored(x);
}

// c + a × b where the product a × b is exact: a stored single times a single
// or a 16-bit value, at most 48 significant bits, as every product in the
// weighted sums below but one. Only the addition rounds, so one fused
// multiply-add gives the same double as the multiplication and the addition
// (the build contracts nothing by itself: a type that fuses says so here).
// The plain pass takes the two operations.
template <typename Real>
struct ExactProductSum {
    LAGRANGE_ALWAYS_INLINE static Real plus(Real c, Real a, Real b) { return c + a * b; }
};
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real plus_exact_product(Real c, Real a, Real b) {
    return ExactProductSum<Real>::plus(c, a, b);
}

// The same rounding without a conversion, which the fast pass's AVX2 body
// uses: Veltkamp's split with 2^29 + 1 keeps the high 24 of a double's 53
// significant bits, rounded to nearest with ties to even, wherever the
// result lies in the normal range of single precision (below it a single
// has fewer bits). Every weight at every fraction a pass can produce, and
// every weighted sum, lies there (tests/fast_pass_test.cpp checks every
// weight at every single fraction from 2^-31 on).
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real split_to_single(Real x) {
    const Real c = x * 536870913.0;
    return c - (c - x);
}

// The four-point set uses the single nearest to 0.166 (0x3E29FBE7) where the
// Lagrange basis has 1/6, so its outer weights are 0.996 times the basis and
// the set sums to slightly less than one.
inline constexpr double four_point_outer = static_cast<double>(0.166f);

// v and its distances to the nodes 1, 2 and 3, as the double subtractions
// v - 1, v - 2 and v - 3 give them: the first two are exact, v - 3 is
// rounded for most v.
template <typename Real>
struct Nodes {
    Real v, u1, u2, u3;
};
LAGRANGE_ALWAYS_INLINE Nodes<double> nodes_at(float v) {
    const double d = v;
    return {d, d - 1.0, d - 2.0, d - 3.0};
}

// Order 3: p_i on node i (history[2], history[1], history[0], x).
template <typename Real>
struct FourPointWeights {
    Real p0, p1, p2, p3;
};
// The two stored values that the four weights share: T = (v-2)(v-1) and
// v - 3, each stored.
template <typename Real>
struct FourPointShared {
    Real t, u3_stored;
};
template <typename Real>
LAGRANGE_ALWAYS_INLINE FourPointShared<Real> four_point_shared(const Nodes<Real> &n) {
    return {stored(n.u2 * n.u1), stored(n.u3)};
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE FourPointWeights<Real> four_point_weights(const Nodes<Real> &n,
                                                                 const FourPointShared<Real> &s) {
    return {stored((n.u3 * s.t) * -four_point_outer),  // the unrounded v-3
            stored(((s.u3_stored * n.u2) * n.v) * 0.5), stored(((s.u3_stored * n.u1) * n.v) * -0.5),
            stored((s.t * n.v) * four_point_outer)};
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE FourPointWeights<Real> four_point_weights(const Nodes<Real> &n) {
    return four_point_weights(n, four_point_shared(n));
}

// The four-point set again, regrouped, where v is a whole multiple of 2^-26
// (a block's fractions whose positions have at most 26 bits below the
// point), from 1 + v. There v, 1 - v, v - 2, v - 3 and v / 2 are exact
// doubles of at most 28 significant bits, so every product of two of them,
// or of one and a stored single (T, v - 3 stored, 0.166), is exact too (at
// most 53 bits). Each weight above is one rounded product of such exact
// values (the factor 0.5 only scales), so forming the same real product
// from other exact pairs rounds to the same double: the same weights, with
// shorter chains of dependent operations. In two steps: the factors, each
// one or two operations from 1 + v or a stored value, then one product and
// its rounding per weight. -T is stored in place of T (its negation is
// exact), which saves the signs. U3IsSingle: v - 3 is a single already (see
// single_u3_fraction_bits below), and its storing is left out.
template <typename Real>
struct FourPointFactors {
    Real t_negated, u3_stored;  // -T and v - 3, each stored
    Real f0, f1, f2, f3;        // the exact factors that p_i multiplies them by
};
template <bool U3IsSingle = false, typename Real>
LAGRANGE_ALWAYS_INLINE FourPointFactors<Real> four_point_factors(Real one_plus_v) {
    const Real v = one_plus_v - 1.0, u2 = one_plus_v - 3.0, u3 = one_plus_v - 4.0;
    const Real one_minus_v = 2.0 - one_plus_v;
    const Real half_v = v * 0.5;
    return {.t_negated = stored(u2 * one_minus_v),
            .u3_stored = U3IsSingle ? u3 : stored(u3),
            .f0 = u3 * four_point_outer,
            .f1 = u2 * half_v,
            .f2 = one_minus_v * half_v,
            .f3 = v * -four_point_outer};
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE FourPointWeights<Real> four_point_weights(const FourPointFactors<Real> &f) {
    return {stored(f.t_negated * f.f0), stored(f.u3_stored * f.f1), stored(f.u3_stored * f.f2),
            stored(f.t_negated * f.f3)};
}
// The most bits below the point a fraction may have for the regrouped set.
inline constexpr int regrouped_fraction_bits = 26;

// The regrouped set with two products shared, two multiplications fewer:
// K = -T × 0.166 for p0 and p3, and G = (v - 3 stored) × v/2 for p1 and p2.
// Both are exact as well (at most 48 and 50 bits), so each weight is again
// one rounded product of exact values whose real product is the plain
// pass's: p0 = K (v - 3), p1 = G (v - 2), p2 = G (1 - v), p3 = K × -v.
//
// Where v is a whole multiple of 2^-22 (at most 22 bits below the point),
// v - 3 lies in [-3, -2), where singles are 2^-22 apart: it is a single
// already, and its storing can be left out (U3IsSingle, here and in the
// factors above).
inline constexpr int single_u3_fraction_bits = 22;
// The set from the first two of the factors above, -T and v - 3 stored, so
// that a body may take both forms in the same two steps.
template <typename Real>
LAGRANGE_ALWAYS_INLINE FourPointWeights<Real> four_point_weights_shared(
    Real one_plus_v, const FourPointFactors<Real> &first) {
    const Real minus_v = 1.0 - one_plus_v, u2 = one_plus_v - 3.0, u3 = one_plus_v - 4.0;
    const Real one_minus_v = 2.0 - one_plus_v;
    const Real k = first.t_negated * four_point_outer, g = first.u3_stored * (minus_v * -0.5);
    return {stored(k * u3), stored(g * u2), stored(g * one_minus_v), stored(k * minus_v)};
}
template <bool U3IsSingle = false, typename Real>
LAGRANGE_ALWAYS_INLINE FourPointWeights<Real> four_point_weights_shared(Real one_plus_v) {
    return four_point_weights_shared(one_plus_v, four_point_factors<U3IsSingle>(one_plus_v));
}

// Order 2: q_i on node i (history[1], history[0], x), and q2 before its final
// rounding, which the one-channel sum uses.
template <typename Real>
struct ThreePointWeights {
    Real q0, q1, q2, q2_unrounded;
};
template <typename Real>
LAGRANGE_ALWAYS_INLINE ThreePointWeights<Real> three_point_weights(const Nodes<Real> &n) {
    const Real q2_unrounded = (n.u1 * n.v) * 0.5;
    return {stored((n.u2 * n.u1) * 0.5), stored(-(n.u2 * n.v)), stored(q2_unrounded), q2_unrounded};
}

// Order 1: linear interpolation between history[0] (node 0) and x (node 1).
// 1 - v is exact in double; its rounding to single is the only one.
template <typename Real>
struct TwoPointWeights {
    Real w_h0, w_x;
};
template <typename Real>
LAGRANGE_ALWAYS_INLINE TwoPointWeights<Real> two_point_weights(const Nodes<Real> &n) {
    return {stored(1.0 - n.v), n.v};
}

LAGRANGE_ALWAYS_INLINE FourPointWeights<double> lagrange_weights_order3(float v) {
    return four_point_weights(nodes_at(v));
}
LAGRANGE_ALWAYS_INLINE ThreePointWeights<double> lagrange_weights_order2(float v) {
    return three_point_weights(nodes_at(v));
}
LAGRANGE_ALWAYS_INLINE TwoPointWeights<double> lagrange_weights_order1(float v) {
    return two_point_weights(nodes_at(v));
}

// The values of one channel that a sum weighs: x, read for this output
// frame, and the history before it, h0 the most recent.
template <typename Real>
struct Taps {
    Real x, h0, h1, h2;
};

// The weighted sums, each stored in single precision. The grouping of the
// additions differs between the channels and decides the rounding, so each
// sum is written out as evaluated: the first product, then each further one
// added to what the additions before it give. A single-precision weight times
// a 16-bit value or a history value (a single) is exact, so only the
// additions round (plus_exact_product above), except for the one-channel
// sum's first product, q2' × x, which rounds.
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real order1_sum(const TwoPointWeights<Real> &w, const Taps<Real> &t) {
    return stored(plus_exact_product(w.w_x * t.x, w.w_h0, t.h0));
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real order2_first_channel_sum(const ThreePointWeights<Real> &w,
                                                     const Taps<Real> &t) {
    // (q0 h1 + q2 x) + q1 h0
    return stored(plus_exact_product(plus_exact_product(w.q2 * t.x, w.q0, t.h1), w.q1, t.h0));
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real order2_second_channel_sum(const ThreePointWeights<Real> &w,
                                                      const Taps<Real> &t) {
    // (q1 h0 + q2 x) + q0 h1
    return stored(plus_exact_product(plus_exact_product(w.q2 * t.x, w.q1, t.h0), w.q0, t.h1));
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real order3_first_channel_sum(const FourPointWeights<Real> &w,
                                                     const Taps<Real> &t) {
    // ((p1 h1 + p3 x) + p2 h0) + p0 h2
    return stored(plus_exact_product(
        plus_exact_product(plus_exact_product(w.p3 * t.x, w.p1, t.h1), w.p2, t.h0), w.p0, t.h2));
}
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real order3_second_channel_sum(const FourPointWeights<Real> &w,
                                                      const Taps<Real> &t) {
    // ((p0 h2 + p3 x) + p2 h0) + p1 h1
    return stored(plus_exact_product(
        plus_exact_product(plus_exact_product(w.p3 * t.x, w.p0, t.h2), w.p2, t.h0), w.p1, t.h1));
}
// One-channel output: the three-point set with the unrounded third weight,
// (q0 h1 + q2' x) + q1 h0. q2' × x is not exact: it is its own rounded
// multiplication, never fused.
template <typename Real>
LAGRANGE_ALWAYS_INLINE Real one_channel_output_sum(const ThreePointWeights<Real> &w,
                                                   const Taps<Real> &t) {
    const Real rounded_product = w.q2_unrounded * t.x;
    return stored(plus_exact_product(plus_exact_product(rounded_product, w.q0, t.h1), w.q1, t.h0));
}

}  // namespace lagrange

#endif
