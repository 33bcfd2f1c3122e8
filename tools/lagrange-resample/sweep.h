// The built-in test signal.
#ifndef LAGRANGE_TOOLS_RESAMPLE_SWEEP_H
#define LAGRANGE_TOOLS_RESAMPLE_SWEEP_H

#include "input_audio.h"

namespace resample {

// A one-channel logarithmic sine sweep from `low` to `high` Hz, at half of
// full scale, rounded to 16 bits, made as it is read.
class LogSweep : public Source {
public:
    LogSweep(int32_t rate, double seconds, double low, double high);
    int channels() const override { return 1; }
    int32_t rate() const { return rate_; }
    int64_t frames() const { return frames_; }
    bool read(int16_t *samples, size_t frames, size_t &got, std::string &error) override;

private:
    int32_t rate_;
    double seconds_, low_, high_;
    int64_t frames_;
    int64_t next_ = 0;
};

// What the tool renders without an input file: 5 seconds at 44100 Hz from
// 20 Hz to 20 kHz.
inline LogSweep built_in_sweep() { return LogSweep(44100, 5.0, 20.0, 20000.0); }

}  // namespace resample

#endif
