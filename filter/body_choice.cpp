// The choice of body, apart from the list of bodies, so that a test build of
// the provider can put a choice of its own in its place
// (tests/baseline_body_choice.cpp).
#include "filter/pass_bodies.h"

namespace lagrange {

PassBody body_for_this_cpu() {
    for (const NamedBody &body : pass_bodies()) {
        if (body.cpu_runs()) return body.run;
    }
    return &fast_pass_baseline;
}

}  // namespace lagrange
