// Reading the input and writing the mix, through libsndfile.
#ifndef LAGRANGE_TOOLS_RESAMPLE_AUDIO_FILES_H
#define LAGRANGE_TOOLS_RESAMPLE_AUDIO_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

typedef struct sf_private_tag SNDFILE;

namespace resample {

// 16-bit frames, one or two channels interleaved.
struct Audio {
    int32_t rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Reads any format libsndfile knows, converting other sample formats to
// 16-bit (with clipping). Answers false with `error` set.
bool read_audio(const std::string &path, Audio &audio, std::string &error);

// A WAV file written under a temporary name beside its final path and renamed
// there by commit(); if never committed, the temporary file is removed, so a
// failed run leaves no half-written output.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    bool open(const std::string &path, int32_t rate, int channels, SampleFormat format,
              std::string &error);
    // Appends frames of accumulator words: 16-bit saturated, or float with
    // full scale at 32768 × 2048.
    bool write(const int32_t *words, size_t frames, std::string &error);
    bool commit(std::string &error);

private:
    void discard();

    std::string path_, temporary_;
    SNDFILE *file_ = nullptr;
    int channels_ = 0;
    SampleFormat format_ = SampleFormat::s16;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
};

}  // namespace resample

#endif
