// Reading the input through libsndfile, block by block, as the 16-bit
// frames a host plays.
#ifndef LAGRANGE_TOOLS_RESAMPLE_INPUT_AUDIO_H
#define LAGRANGE_TOOLS_RESAMPLE_INPUT_AUDIO_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

typedef struct sf_private_tag SNDFILE;

namespace resample {

// Frames of 16-bit samples, read a block at a time.
class Source {
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    // Reads up to `frames` frames, interleaved, into `samples`; `got` is 0
    // at the end. Answers false with `error` set when reading fails.
    virtual bool read(int16_t *samples, size_t frames, size_t &got, std::string &error) = 0;
};

// An audio file, 1 to 8 channels, read by libsndfile. Every sample type is
// read at full scale (1.0 is 32768) and rounded to 16 bits, to nearest with
// ties to even, clipping what lies beyond (and counting it); NaN becomes 0.
// A file that holds fewer frames than its header promises is read as far as
// it goes, and `finish` says so.
class InputFile : public Source {
public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile() override;

    // Opens `path` ("-": standard input) and reads its header. Its rate must
    // lie within 1000 to 768000 Hz unless `rate_overridden` (a playback rate
    // stands for it). Answers false with `error` set.
    bool open(const std::string &path, bool rate_overridden, std::string &error);

    int channels() const override { return channels_; }
    int32_t rate() const { return rate_; }
    // The frames the header promises, when it says.
    std::optional<int64_t> promised_frames() const;
    bool read(int16_t *samples, size_t frames, size_t &got, std::string &error) override;

    // After the last read: the frames that were there.
    int64_t frames_read() const { return present_; }
    // Per channel, the samples that lay beyond 16-bit full scale.
    const std::vector<int64_t> &clipped() const { return clipped_; }
    // After the last read: a warning when the file ended before its header
    // said, else "".
    std::string shortfall_warning();

private:
    std::string path_;
    SNDFILE *file_ = nullptr;
    int channels_ = 0;
    int32_t rate_ = 0;
    int format_ = 0;
    int64_t header_frames_ = 0;
    int64_t present_ = 0;
    std::vector<int64_t> clipped_;
    std::vector<double> chunk_;
};

// The two channels of `source` as one, as a host hands a one-channel mix its
// block: (L + R) / 2 rounded to nearest, or one of the two.
class OneChannel : public Source {
public:
    OneChannel(Source &stereo, ChannelPick pick) : stereo_(stereo), pick_(pick) {}
    int channels() const override { return 1; }
    bool read(int16_t *samples, size_t frames, size_t &got, std::string &error) override;

private:
    Source &stereo_;
    ChannelPick pick_;
    std::vector<int16_t> pairs_;
};

// `source`, then `frames` frames of silence.
class SilenceAfter : public Source {
public:
    SilenceAfter(Source &source, size_t frames) : source_(source), left_(frames) {}
    int channels() const override { return source_.channels(); }
    bool read(int16_t *samples, size_t frames, size_t &got, std::string &error) override;

private:
    Source &source_;
    bool ended_ = false;
    size_t left_;
};

}  // namespace resample

#endif
