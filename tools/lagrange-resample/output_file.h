// Writing the mix so that nothing is clobbered and nothing half-written is
// left. A regular file is written as a file without a name in its folder
// (O_TMPFILE; where the file system has none, under a short temporary name
// that a signal removes) and put in place by rename when everything
// succeeded. A pipe or FIFO gets a container that streams written into it
// as it is mixed; any other container, and every container into a
// character device, is made whole in an unlinked temporary file under
// TMPDIR and copied there. Standard output that is a regular file at its
// start is written in place.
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
    // An existing file's permissions and owner, which the new one keeps.
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool pipe = false;      // a pipe, FIFO or socket: containers that stream go straight in
    bool in_place = false;  // standard output that is a regular file at its start
};

// Looks at what `name` is, following symbolic links (a dangling one leads to
// the file it names). Refuses directories, sockets, block devices, a file
// with other names (hard links), a write-protected file unless `force`,
// and standard output when it is a terminal or closed (`stdout_closed`).
bool find_destination(const std::string &name, bool force, bool stdout_closed,
                      Destination &destination, std::string &error);

// From now on every signal that would end the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, ...) removes the temporary file an
// unfinished output has, if it has one with a name, and ends the program
// with status 128 + the signal; SIGXFSZ is ignored, so that a write past
// the file size limit fails as an error. Signals the caller ignores stay
// ignored.
void end_cleanly_on_signals();

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    // Makes what the output is written into (its temporary file, or the
    // FIFO or device opened), before the input is opened: whatever would
    // keep the output from being written is found first.
    bool prepare(const Destination &destination, const OutputFormat &format, std::string &error);
    // Starts the container. `gain` scales every sample where the
    // accumulator words become them.
    bool start(int32_t rate, int channels, double gain, std::string &error);
    // Appends frames of accumulator words: integers saturated to the
    // format's bits, or float with full scale at 32768 × 2048.
    bool write(const int32_t *words, size_t frames, std::string &error);
    // Finishes the file and puts it in place.
    bool commit(std::string &error);

    int64_t frames() const { return frames_; }
    // The container written: the format's, or "RF64" for a .wav past 4 GiB.
    const char *container() const { return container_; }
    // Per channel, the samples that saturated.
    const std::vector<int64_t> &clipped() const { return clipped_; }
    // The gain in dB, to a tenth, that would have kept every sample within
    // the integers of the format; only meaningful when something clipped.
    double gain_that_fits() const;

    // Where libsndfile's reads, writes and seeks go for a file that can be
    // seeked (the callbacks record the first failure's errno).
    struct FileIo {
        int fd = -1;
        int failure = 0;
        int64_t position = 0, length = 0;
    };

private:
    void discard();
    bool fail(const std::string &why, std::string &error);
    std::string failure_reason() const;
    bool put_in_place(std::string &error);

    Destination destination_;
    OutputFormat format_;
    const char *container_ = "";
    FileIo io_;                     // what libsndfile writes, when it can seek
    bool named_ = false;            // io_ is a regular file's temporary file with a name
    bool copied_ = false;           // io_ is a temporary copy for a stream
    int destination_fd_ = -1;       // a stream's or standard output's descriptor
    std::string temporary_;         // the temporary file's name, while it has one
    std::string temporary_folder_;  // where a stream's temporary copy is
    SNDFILE *file_ = nullptr;
    int channels_ = 0;
    int64_t frames_ = 0;
    double scale_ = 0;  // from an accumulator word to the output's full scale
    std::vector<int64_t> clipped_;
    int32_t highest_word_ = 0, lowest_word_ = 0;
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
};

}  // namespace resample

#endif
