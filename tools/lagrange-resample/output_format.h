// The output's container, chosen by -t or by its file name's extension, and
// its sample type.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FORMAT_H
#define LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FORMAT_H

#include <cstdint>
#include <string>

#include "options.h"

namespace resample {

struct OutputFormat {
    int sndfile_format = 0;      // libsndfile's major format | sample type
    bool downgrades = false;     // .wav: RF64 that stays plain WAV below 4 GiB
    bool streams = false;        // written into a pipe as it is mixed
    const char *container = "";  // "WAV", "FLAC", ...
    // What the accumulators become: integers of `bits` bits (Vorbis is fed
    // 16-bit ones), or 32-bit float when `bits` is 0.
    int bits = 16;
    SampleFormat samples = SampleFormat::s16;
};

// The format for an output named `name` (and, when that has no known
// extension, `target`: the file a symbolic link leads to), or of the
// container `type` (-t) when it is not empty. `stream_name` says the name is
// not a regular file's (standard output, a FIFO, a character device), whose
// extension, if any, is no choice of a container: without a known one it
// gets WAV. `samples_spelling` is how the command line asked for the sample
// type ("-b 24"), empty when it did not. Refused, with `error` set: an
// unknown type or extension, a
// sample type the container cannot hold (float in FLAC, any choice in Ogg
// Vorbis), a rate its encoder does not take (`rate`, the output rate).
bool choose_output_format(const std::string &name, const std::string &target, bool stream_name,
                          const std::string &type, SampleFormat samples,
                          const std::string &samples_spelling, int32_t rate, OutputFormat &format,
                          std::string &error);

// "WAV, 16-bit", "Ogg Vorbis", ...; `container` replaces the format's own
// name (a WAV that had to stay RF64).
std::string describe(const OutputFormat &format, const char *container);

}  // namespace resample

#endif
