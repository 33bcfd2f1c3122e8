// The output's container, chosen by its file name's extension, and its
// sample type.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FORMAT_H
#define LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FORMAT_H

#include <string>

#include "options.h"

namespace resample {

struct OutputFormat {
    int sndfile_format = 0;                    // libsndfile's major format | sample type
    bool downgrades = false;                   // .wav: RF64 that stays plain WAV below 4 GiB
    const char *container = "";                // "WAV", "FLAC", ...
    SampleFormat samples = SampleFormat::s16;  // what the accumulators become
};

// The format for an output named `name` (and, when that has no known
// extension, `target`: the file a symbolic link leads to). `stream_name`
// says the name is not a regular file's (standard output, a FIFO, a
// character device), whose extension, if any, is no choice of a container:
// without a known one it gets WAV. A container that
// cannot hold the sample type asked for (float in FLAC, any choice in Ogg
// Vorbis) or an unknown extension is refused, with `error` set.
bool choose_output_format(const std::string &name, const std::string &target, bool stream_name,
                          SampleFormat samples, OutputFormat &format, std::string &error);

// "WAV, 16-bit", "Ogg Vorbis", ...; `container` replaces the format's own
// name (a WAV that had to stay RF64).
std::string describe(const OutputFormat &format, const char *container);

}  // namespace resample

#endif
