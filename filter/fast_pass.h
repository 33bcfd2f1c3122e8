// The fast pass: the same bits as the plain pass, many frames at a time, in
// one body per instruction set (fast_pass_body.h holds what every body
// shares; each body is a file of its own).
#ifndef LAGRANGE_FILTER_FAST_PASS_H
#define LAGRANGE_FILTER_FAST_PASS_H

#include "filter/pass_block.h"

namespace lagrange {

// A body of the fast pass (or the plain pass): one pass over a checked block,
// answering the frame the host is left on.
using PassBody = FrameIndex (*)(Layout layout, const FilterState &filter, const PassBlock &block);

// The baseline body: the instruction set every CPU of the target has (SSE2
// on x86, NEON on 64-bit ARM).
FrameIndex fast_pass_baseline(Layout layout, const FilterState &filter, const PassBlock &block);

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 body, for a CPU that has AVX2 and FMA (pass_bodies.h).
FrameIndex fast_pass_avx2(Layout layout, const FilterState &filter, const PassBlock &block);
// The AVX-512 body, for a CPU that has AVX-512 F, DQ, BW and VL, AVX2 and
// FMA, and a system that saves the 512-bit registers (pass_bodies.h).
FrameIndex fast_pass_avx512(Layout layout, const FilterState &filter, const PassBlock &block);
#endif

}  // namespace lagrange

#endif
