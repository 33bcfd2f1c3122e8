/*
 * Wraps the plain pass and the fast pass's bodies as named function pointers, and run_body builds
 * the layout, filter state and block that such a pass takes.
 */
#include "body_call.h"

#include "filter/fast_pass.h"
#include "filter/pass_bodies.h"
#include "filter/plain_pass.h"

namespace bench {

DirectPass plain_reference_pass() {
    return {"plain", static_cast<lagrange::PassBody>(&lagrange::plain_pass)};
}

DirectPass baseline_body() { return {"baseline", &lagrange::fast_pass_baseline}; }

DirectPass chosen_body() {
    // Chosen on the first call and kept, so later calls answer the same body without asking again.
    static const DirectPass chosen = [] {
        const lagrange::PassBody body = lagrange::body_for_this_cpu();
        for (const lagrange::NamedBody &b : lagrange::pass_bodies()) {
            // The name is found by comparing function pointers; a body absent from the list is
            // still returned, under the name "chosen".
            if (b.run == body) return DirectPass{b.name, body};
        }
        return DirectPass{"chosen", body};
    }();
    return chosen;
}

std::vector<DirectPass> bodies_this_cpu_runs() {
    std::vector<DirectPass> bodies;
    for (const lagrange::NamedBody &b : lagrange::pass_bodies()) {
        if (b.cpu_runs()) bodies.push_back({b.name, b.run});
    }
    return bodies;
}

uint64_t run_body(const DirectPass &pass, bool stereo_out, bool stereo_source,
                  SampleContext &context, const int16_t *source, size_t source_bytes,
                  int32_t *words, uint64_t output_frames, float step) {
    const lagrange::Layout layout{stereo_out, stereo_source};
    const lagrange::FilterState filter{context.left_history, context.right_history, &context.order};
    lagrange::PassBlock block{};
    block.source = reinterpret_cast<const unsigned char *>(source);
    // The byte count becomes frames through the layout, so `stereo_source` must describe the real
    // data.
    block.readable_frames = lagrange::readable_frames(source_bytes, layout);
    block.accumulators = reinterpret_cast<unsigned char *>(words);
    block.output_frames = output_frames;
    block.step = step;
    return pass.run(layout, filter, block);
}

}  // namespace bench
