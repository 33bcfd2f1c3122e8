// The choice of body for the test build of the provider that runs the
// baseline body of the fast pass on every CPU (lagrange_baseline in
// tests/CMakeLists.txt). Linked before the filter library, this definition
// takes the place of the run-time choice in filter/body_choice.cpp, so the
// baseline body runs through the provider's own operations even where the
// CPU has AVX2: the 32-bit DLL under wine, for one.
#include "filter/pass_bodies.h"

namespace lagrange {

PassBody body_for_this_cpu() { return &fast_pass_baseline; }

}  // namespace lagrange
