// The built-in test signal.
#ifndef LAGRANGE_TOOLS_RESAMPLE_SWEEP_H
#define LAGRANGE_TOOLS_RESAMPLE_SWEEP_H

#include "input_audio.h"

namespace resample {

// A one-channel logarithmic sine sweep from `low` to `high` Hz, at half of
// full scale, rounded to 16 bits.
Audio log_sweep(int32_t rate, double seconds, double low, double high);

// What the tool renders without an input file.
inline Audio built_in_sweep() { return log_sweep(44100, 5.0, 20.0, 20000.0); }

}  // namespace resample

#endif
