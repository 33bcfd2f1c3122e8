// The one place where the benchmark calls passes directly, outside the
// provider: the plain reference pass and the bodies of the fast pass (the
// baseline body, the chosen body, and every body of this build that the CPU
// runs). Everything that sets up a pass's block and state is in
// body_call.cpp.
#ifndef LAGRANGE_BENCH_BODY_CALL_H
#define LAGRANGE_BENCH_BODY_CALL_H

#include <lagrange/lagrange.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/fast_pass.h"

namespace bench {

// A pass called directly: the plain reference pass, or a body of the fast
// pass.
struct DirectPass {
    std::string name;  // "plain", or the body's name in pass_bodies(): "AVX2", "baseline"
    lagrange::PassBody run;
};

// The plain reference pass.
DirectPass plain_reference_pass();
// The fast pass's baseline body (SSE2 on x86, NEON on 64-bit ARM).
DirectPass baseline_body();
// The chosen body: the one the provider runs on this CPU, chosen once as the
// provider chooses it at attach.
DirectPass chosen_body();
// Every body of this build that the CPU runs, the fastest first.
std::vector<DirectPass> bodies_this_cpu_runs();

// One pass of `pass` over the `source_bytes` bytes at `source` into the
// `output_frames` frames of `words`, with the order and histories of
// `context`. Answers the frame the pass left off on, from the first frame.
uint64_t run_body(const DirectPass &pass, bool stereo_out, bool stereo_source,
                  SampleContext &context, const int16_t *source, size_t source_bytes,
                  int32_t *words, uint64_t output_frames, float step);

}  // namespace bench

#endif
