// Lagrange weight sets at a fractional position v in [0, 1).
//
// The values of a weighted sum sit on equally spaced nodes 0..n: node n is the
// value read for the current output frame, the lower nodes are the channel's
// history, node 0 the oldest. v lies between node 0 and node 1. Every
// operation is an IEEE double operation in the grouping written; "stored"
// values are rounded to single precision, to nearest with ties to even. The
// build must not contract a multiply and an add (-ffp-contract=off).
#ifndef LAGRANGE_FILTER_LAGRANGE_WEIGHTS_H
#define LAGRANGE_FILTER_LAGRANGE_WEIGHTS_H

namespace lagrange {

// The four-point set uses the single nearest to 0.166 (0x3E29FBE7) where the
// Lagrange basis has 1/6, so its outer weights are 0.996 times the basis and
// the set sums to slightly less than one.
inline constexpr float four_point_outer = 0.166f;

// Order 3: p_i on node i (history[2], history[1], history[0], x).
struct Order3Weights {
    float p0, p1, p2, p3;
};

// Order 2: q_i on node i (history[1], history[0], x), and q2 before its final
// rounding, which the one-channel sum uses.
struct Order2Weights {
    float q0, q1, q2;
    double q2_unrounded;
};

// Order 1: linear interpolation between history[0] (node 0) and x (node 1).
struct Order1Weights {
    float w_h0, w_x;
};

inline Order3Weights lagrange_weights_order3(float v) {
    const double d = v;
    const double u1 = d - 1.0, u2 = d - 2.0, u3 = d - 3.0;
    const double t = static_cast<float>(u2 * u1);     // (v-2)(v-1), stored
    const double u3_stored = static_cast<float>(u3);  // v-3, stored; not exact for most v
    Order3Weights w;
    w.p0 = static_cast<float>((u3 * t) * static_cast<double>(-four_point_outer));  // unrounded u3
    w.p1 = static_cast<float>(((u3_stored * u2) * d) * 0.5);
    w.p2 = static_cast<float>(((u3_stored * u1) * d) * -0.5);
    w.p3 = static_cast<float>((t * d) * static_cast<double>(four_point_outer));
    return w;
}

inline Order2Weights lagrange_weights_order2(float v) {
    const double d = v;
    const double u1 = d - 1.0, u2 = d - 2.0;
    Order2Weights w;
    w.q0 = static_cast<float>((u2 * u1) * 0.5);
    w.q1 = static_cast<float>(-(u2 * d));
    w.q2_unrounded = (u1 * d) * 0.5;
    w.q2 = static_cast<float>(w.q2_unrounded);
    return w;
}

inline Order1Weights lagrange_weights_order1(float v) {
    // 1 - v is exact in double; its rounding to single is the only one.
    return Order1Weights{static_cast<float>(1.0 - static_cast<double>(v)), v};
}

// The weighted sums, each stored in single precision. h0 is the most recent
// history value. The grouping of the additions differs between the channels
// and decides the rounding, so each sum is written out as evaluated.
inline float order1_sum(const Order1Weights &w, double x, double h0) {
    return static_cast<float>(w.w_x * x + w.w_h0 * h0);
}
inline float order2_first_channel_sum(const Order2Weights &w, double x, double h0, double h1) {
    return static_cast<float>((w.q0 * h1 + w.q2 * x) + w.q1 * h0);
}
inline float order2_second_channel_sum(const Order2Weights &w, double x, double h0, double h1) {
    return static_cast<float>((w.q1 * h0 + w.q2 * x) + w.q0 * h1);
}
inline float order3_first_channel_sum(const Order3Weights &w, double x, double h0, double h1,
                                      double h2) {
    return static_cast<float>(((w.p1 * h1 + w.p3 * x) + w.p2 * h0) + w.p0 * h2);
}
inline float order3_second_channel_sum(const Order3Weights &w, double x, double h0, double h1,
                                       double h2) {
    return static_cast<float>(((w.p0 * h2 + w.p3 * x) + w.p2 * h0) + w.p1 * h1);
}
// One-channel output: the three-point set with the unrounded third weight.
inline float one_channel_output_sum(const Order2Weights &w, double x, double h0, double h1) {
    return static_cast<float>((w.q0 * h1 + w.q2_unrounded * x) + w.q1 * h0);
}

}  // namespace lagrange

#endif
