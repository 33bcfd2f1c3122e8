// Writing the mix so that nothing is clobbered and nothing half-written is
// left: a regular file is written under a temporary name beside it and
// renamed into place when everything succeeded; standard output, a FIFO or a
// character device gets the finished file copied into it; anything else is
// refused.
#ifndef LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FILE_H
#define LAGRANGE_TOOLS_RESAMPLE_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_format.h"

typedef struct sf_private_tag SNDFILE;

namespace resample {

enum class DestinationKind {
    file,             // a regular file, or none yet: replaced by rename
    stream,           // a FIFO or character device: written as it is
    standard_output,  // "-"
};

struct Destination {
    DestinationKind kind = DestinationKind::file;
    std::string name;    // as the user gave it
    std::string target;  // what is written: the name with symbolic links resolved
    bool exists = false;
    mode_t mode = 0;  // an existing file's permissions, which the new one keeps
};

// Looks at what `name` is, following symbolic links (a dangling one leads to
// the file it names). Refuses directories, sockets and block devices.
bool find_destination(const std::string &name, Destination &destination, std::string &error);

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary file an
// unfinished output has, and end the program with status 128 + the signal
// (130, 143, 129).
void remove_output_on_signals();

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    bool open(const Destination &destination, const OutputFormat &format, int32_t rate,
              int channels, std::string &error);
    // Appends frames of accumulator words: 16-bit saturated, or float with
    // full scale at 32768 × 2048.
    bool write(const int32_t *words, size_t frames, std::string &error);
    // Finishes the file and puts it in place.
    bool commit(std::string &error);

    int64_t frames() const { return frames_; }
    // The container written: the format's, or "RF64" for a .wav past 4 GiB.
    const char *container() const { return container_; }

private:
    void discard();
    bool fail(const std::string &why, std::string &error);

    Destination destination_;
    OutputFormat format_;
    const char *container_ = "";
    int temporary_fd_ = -1;    // what libsndfile writes
    int destination_fd_ = -1;  // a stream's or standard output's descriptor
    std::string temporary_;    // a regular file's temporary name, while it exists
    SNDFILE *file_ = nullptr;
    int channels_ = 0;
    int64_t frames_ = 0;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
};

}  // namespace resample

#endif
