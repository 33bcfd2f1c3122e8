#include "output_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace resample {

namespace {

// Full scale of the accumulator words: one voice adds n × 2048 for a
// 16-bit value n.
constexpr double accumulator_full_scale = 32768.0 * 2048.0;

// The temporary file a signal removes. Set and cleared only while the
// signals are held, so the handler sees either a whole path or none.
char *volatile pending_temporary = nullptr;

// Every signal whose default action ends the program, but for those that
// report a fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS), which are left to the sanitizers and the
// default action; the real-time signals are added where they are installed.
const int handled_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                               SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};

void add_handled(sigset_t &set) {
    for (int s : handled_signals) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
}

void remove_and_exit(int signal) {
    char *path = pending_temporary;
    if (path != nullptr) unlink(path);  // unlink and _exit are async-signal-safe
    _exit(128 + signal);
}

// Holds the handled signals for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        add_handled(set);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t previous_;
};

// Call with the signals held.
void set_pending(const std::string &path) {
    char *old = pending_temporary;
    pending_temporary = path.empty() ? nullptr : strdup(path.c_str());
    std::free(old);
}

std::string reason() { return std::strerror(errno); }

uint32_t le32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// A .wav is written as RF64 with automatic downgrade. Below 4 GiB libsndfile
// then writes a RIFF file whose first chunks are a 24-byte JUNK chunk (the
// room a ds64 chunk would take) and an extensible 40-byte fmt chunk. Some
// readers warn on an extensible float fmt chunk ("wave header missing
// extended part of fmt chunk"), so the two chunks are rewritten in the same
// 80 bytes as the plain fmt chunk that every reader takes (16 bytes,
// WAVE_FORMAT_PCM; 18 bytes, WAVE_FORMAT_IEEE_FLOAT with an empty extension)
// followed by a JUNK chunk holding the rest. A file of more than two
// channels keeps its extensible fmt chunk, whose channel mask says where
// each channel goes. Sets the container that the file is: "RF64" (past
// 4 GiB, left as written) or "WAV".
bool finish_wav_header(int fd, const char *&container) {
    unsigned char h[92];
    const ssize_t got = pread(fd, h, sizeof h, 0);
    if (got < 0) return false;
    container = got >= 4 && std::memcmp(h, "RF64", 4) == 0 ? "RF64" : "WAV";
    if (got != static_cast<ssize_t>(sizeof h)) return true;
    static const unsigned char guid_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const uint32_t sub_format = le32(h + 76);
    const bool as_written = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
                            std::memcmp(h + 12, "JUNK", 4) == 0 && le32(h + 16) == 24 &&
                            std::memcmp(h + 44, "fmt ", 4) == 0 && le32(h + 48) == 40 &&
                            le16(h + 52) == 0xFFFE && le16(h + 68) == 22 &&
                            le16(h + 70) == le16(h + 66) &&
                            std::memcmp(h + 80, guid_tail, sizeof guid_tail) == 0 &&
                            (sub_format == 1 || sub_format == 3) && le16(h + 54) <= 2;
    if (!as_written) return true;
    unsigned char fmt[80] = {};
    const uint32_t fmt_size = sub_format == 3 ? 18 : 16;  // float: with cbSize = 0
    std::memcpy(fmt, "fmt ", 4);
    put32(fmt + 4, fmt_size);
    put16(fmt + 8, static_cast<uint16_t>(sub_format));
    std::memcpy(fmt + 10, h + 54, 14);         // channels, rate, bytes per second, block, bits
    unsigned char *junk = fmt + 8 + fmt_size;  // cbSize, if any, stays 0
    std::memcpy(junk, "JUNK", 4);
    put32(junk + 4, static_cast<uint32_t>(sizeof fmt - 8 - fmt_size - 8));
    return pwrite(fd, fmt, sizeof fmt, 12) == static_cast<ssize_t>(sizeof fmt);
}

// Copies all of `from`, from its start, into `to`.
// Copies all of `from`, from its start, into `to`. `read_failed` says which
// side failed.
bool copy_all(int from, int to, bool &read_failed) {
    read_failed = false;
    if (lseek(from, 0, SEEK_SET) != 0) return read_failed = true, false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return read_failed = true, false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

// libsndfile's file operations on a FileIo.
using FileIo = OutputFile::FileIo;
// The length is what was written: a file written in place may hold more
// from before, which goes at the end.
sf_count_t io_length(void *data) { return static_cast<FileIo *>(data)->length; }
sf_count_t io_seek(sf_count_t offset, int whence, void *data) {
    FileIo &io = *static_cast<FileIo *>(data);
    const off_t at = lseek(io.fd, offset, whence);
    if (at < 0) {
        if (io.failure == 0) io.failure = errno;
        return -1;
    }
    io.position = at;
    return at;
}
sf_count_t io_read(void *to, sf_count_t bytes, void *data) {
    FileIo &io = *static_cast<FileIo *>(data);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t got = read(io.fd, static_cast<char *>(to) + done, bytes - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    io.position += done;
    return done;
}
sf_count_t io_write(const void *from, sf_count_t bytes, void *data) {
    FileIo &io = *static_cast<FileIo *>(data);
    sf_count_t done = 0;
    while (done < bytes) {
        const ssize_t put = ::write(io.fd, static_cast<const char *>(from) + done, bytes - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (io.failure == 0) io.failure = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    io.position += done;
    io.length = std::max(io.length, io.position);
    return done;
}
sf_count_t io_tell(void *data) { return static_cast<FileIo *>(data)->position; }

SF_VIRTUAL_IO file_operations{io_length, io_seek, io_read, io_write, io_tell};

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a name that leads to nothing would be made: itself, or, when it is a
// symbolic link that dangles, the file the chain of links ends on.
bool dangling_target(const std::string &name, std::string &target, std::string &error) {
    std::string path = name;
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;  // the folder may still be missing: the open says so
            return true;
        }
        std::vector<char> link(PATH_MAX + 1, '\0');
        const ssize_t length = readlink(path.c_str(), link.data(), PATH_MAX);
        if (length <= 0) {
            error = "cannot write " + name + ": " + reason();
            return false;
        }
        std::string next(link.data(), static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = next;
    }
    error = "cannot write " + name + ": " + std::strerror(ELOOP);
    return false;
}

bool pipe_like(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

}  // namespace

void end_cleanly_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigemptyset(&action.sa_mask);
    add_handled(action.sa_mask);
    sigset_t all;
    sigemptyset(&all);
    add_handled(all);
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&all, s) != 1) continue;
        struct sigaction previous {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    // Past the file size limit a write then fails with EFBIG, which is
    // reported like any other failure.
    signal(SIGXFSZ, SIG_IGN);
}

bool find_destination(const std::string &name, bool force, bool stdout_closed,
                      Destination &destination, std::string &error) {
    destination = Destination{};
    destination.name = destination.target = name;
    if (name == "-") {
        destination.kind = DestinationKind::standard_output;
        struct stat st {};
        if (stdout_closed || fstat(STDOUT_FILENO, &st) != 0) {
            error =
                "cannot write -: standard output is closed (" + std::string(strerror(EBADF)) + ")";
            return false;
        }
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal: redirect it, or name a file with -o";
            return false;
        }
        destination.pipe = pipe_like(st.st_mode);
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        destination.in_place = S_ISREG(st.st_mode) && flags != -1 && (flags & O_APPEND) == 0 &&
                               lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
        return true;
    }
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return dangling_target(name, destination.target, error);
        error = "cannot write " + name + ": " + reason();
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // The file is replaced where it is, whatever links lead to it.
        char *real = realpath(name.c_str(), nullptr);
        if (real == nullptr) {
            error = "cannot write " + name + ": " + reason();
            return false;
        }
        destination.target = real;
        std::free(real);
        if (st.st_nlink > 1) {
            error = "cannot write " + name + ": it has " + std::to_string(st.st_nlink) +
                    " names (hard links), and a new file in its place would leave the others "
                    "with the old data (remove it first, or name another output)";
            return false;
        }
        if (faccessat(AT_FDCWD, destination.target.c_str(), W_OK, AT_EACCESS) != 0) {
            if (errno != EACCES) {
                error = "cannot write " + name + ": " + reason();
                return false;
            }
            if (!force) {
                error = "cannot write " + name + ": it is write-protected (--force replaces it)";
                return false;
            }
        }
        destination.exists = true;
        destination.mode = st.st_mode & 07777;
        destination.owner = st.st_uid;
        destination.group = st.st_gid;
        return true;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        // Opened by its name, so /dev/stdout and the like reach what they
        // stand for.
        destination.kind = DestinationKind::stream;
        destination.pipe = S_ISFIFO(st.st_mode);
        return true;
    }
    const char *what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a file";
    error = "cannot write " + name + ": it is " + what +
            " (regular files, FIFOs and character devices are written)";
    return false;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (io_.fd >= 0) close(io_.fd);
    io_.fd = -1;
    if (!temporary_.empty()) {
        SignalsHeld held;
        unlink(temporary_.c_str());
        set_pending("");
        temporary_.clear();
    }
    if (destination_fd_ > STDERR_FILENO) close(destination_fd_);
    destination_fd_ = -1;
}

std::string OutputFile::failure_reason() const {
    if (io_.failure != 0) return std::strerror(io_.failure);
    if (file_ != nullptr) return sf_strerror(file_);
    return "failed";
}

bool OutputFile::fail(const std::string &why, std::string &error) {
    error = copied_ ? "cannot write the temporary copy of " +
                          (destination_.kind == DestinationKind::standard_output
                               ? std::string("standard output")
                               : destination_.name) +
                          " in " + temporary_folder_ + ": " + why
                    : "cannot write " + destination_.name + ": " + why;
    discard();
    return false;
}

bool OutputFile::prepare(const Destination &destination, const OutputFormat &format,
                         std::string &error) {
    destination_ = destination;
    format_ = format;
    container_ = format.container;
    io_ = FileIo{};

    if (destination.kind == DestinationKind::file) {
        // A file without a name, which nothing can leave behind; or, where
        // the file system makes none, a short name beside the output, so
        // that any output name that fits in the folder has a temporary one.
        const std::string folder = folder_of(destination.target);
        io_.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (io_.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string pattern = folder + "/.lagrange-XXXXXX";
            SignalsHeld held;
            io_.fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (io_.fd >= 0) {
                temporary_ = pattern;
                named_ = true;
                set_pending(temporary_);
            }
        }
        if (io_.fd < 0) return fail(reason(), error);
    } else {
        if (destination.kind == DestinationKind::standard_output) {
            destination_fd_ = STDOUT_FILENO;
        } else {
            // Opened before the render, so that a reader can attach to a FIFO
            // and a refusal comes first. Never created, never truncated.
            destination_fd_ = ::open(destination.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (destination_fd_ < 0) return fail(reason(), error);
            struct stat st {};
            if (fstat(destination_fd_, &st) != 0 ||
                !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
                return fail("it is no longer a FIFO or character device", error);
            }
        }
        if (destination_.in_place) {
            // The same file opened anew for reading too: finishing a
            // header reads what was written (the caller's descriptor is
            // usually open for writing only).
            io_.fd = ::open("/proc/self/fd/1", O_RDWR | O_CLOEXEC);
            destination_.in_place = io_.fd >= 0;
        }
        if (!destination_.in_place && !(destination.pipe && format.streams)) {
            // A container whose header needs its sizes cannot be finished in
            // a pipe, and a device cannot be trusted to seek: the file is
            // made whole in a temporary file first, unlinked at once, so
            // nothing is left behind whatever ends the program.
            const char *folder = std::getenv("TMPDIR");
            temporary_folder_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
            copied_ = true;
            io_.fd = ::open(temporary_folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (io_.fd < 0) {
                std::string pattern = temporary_folder_ + "/lagrange-resample-XXXXXX";
                SignalsHeld held;
                io_.fd = mkostemp(pattern.data(), O_CLOEXEC);
                if (io_.fd >= 0) unlink(pattern.c_str());
            }
            if (io_.fd < 0) return fail(reason(), error);
        }
    }
    return true;
}

bool OutputFile::start(int32_t rate, int channels, double gain, std::string &error) {
    channels_ = channels;
    frames_ = 0;
    clipped_.assign(static_cast<size_t>(channels), 0);
    scale_ = gain * (format_.bits == 0 ? 1.0 : std::ldexp(1.0, format_.bits - 1)) /
             accumulator_full_scale;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format_.sndfile_format;
    if (io_.fd >= 0) {
        file_ = sf_open_virtual(&file_operations, SFM_WRITE, &info, &io_);
    } else {
        // Into the pipe: libsndfile writes a streaming container's header
        // with no length, and never seeks back.
        file_ = sf_open_fd(destination_fd_, SFM_WRITE, &info, SF_FALSE);
    }
    if (file_ == nullptr) {
        return fail(io_.failure != 0 ? std::strerror(io_.failure) : sf_strerror(nullptr), error);
    }
    if (format_.downgrades) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool OutputFile::write(const int32_t *words, size_t frames, std::string &error) {
    const size_t count = frames * static_cast<size_t>(channels_);
    sf_count_t written = 0;
    errno = 0;
    if (format_.bits == 0) {
        floats_.resize(count);
        for (size_t i = 0; i < count; ++i) floats_[i] = static_cast<float>(words[i] * scale_);
        written = sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(frames));
    } else {
        // Rounded to nearest, ties to even, and saturated to the format's
        // integers; libsndfile takes them in the high bits of an int.
        const double highest = std::ldexp(1.0, format_.bits - 1) - 1, lowest = -highest - 1;
        const int64_t high_bits = int64_t{1} << (32 - format_.bits);
        ints_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const int32_t word = words[i];
            highest_word_ = std::max(highest_word_, word);
            lowest_word_ = std::min(lowest_word_, word);
            double sample = std::nearbyint(word * scale_);
            if (sample > highest || sample < lowest) {
                ++clipped_[i % static_cast<size_t>(channels_)];
                sample = sample > highest ? highest : lowest;
            }
            ints_[i] = static_cast<int32_t>(static_cast<int64_t>(sample) * high_bits);
        }
        written = sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames)) {
        // Into a pipe libsndfile's own message may say nothing of the cause.
        const int why = errno;
        if (io_.fd < 0 && io_.failure == 0 && why != 0) io_.failure = why;
        return fail(failure_reason(), error);
    }
    frames_ += static_cast<int64_t>(frames);
    return true;
}

double OutputFile::gain_that_fits() const {
    if (format_.bits == 0) return 0;
    // Every word times the factor lies within the integers unrounded.
    const double unit = std::ldexp(1.0, format_.bits - 1) / accumulator_full_scale;
    const double highest = std::ldexp(1.0, format_.bits - 1) - 1, lowest = -highest - 1;
    double limit = 1e300;
    if (highest_word_ > 0) limit = std::min(limit, highest / (highest_word_ * unit));
    if (lowest_word_ < 0) limit = std::min(limit, lowest / (lowest_word_ * unit));
    double tenths = std::floor(200.0 * std::log10(limit));
    for (;; tenths -= 1) {
        // As --gain takes it back: 10^(dB / 20) of the decimal printed.
        const double factor = std::pow(10.0, tenths / 10.0 / 20.0);
        if (highest_word_ * unit * factor <= highest && lowest_word_ * unit * factor >= lowest) {
            return tenths / 10.0;
        }
    }
}

bool OutputFile::put_in_place(std::string &error) {
    const int fd = io_.fd;
    if (fsync(fd) != 0) return fail(reason(), error);
    // The replacement keeps the replaced file's owner where this process
    // may give it, and its permissions (without set-user-ID and
    // set-group-ID when the owner could not be kept); a new file gets the
    // usual permissions.
    mode_t mode = 0;
    if (destination_.exists) {
        mode = destination_.mode;
        if (fchown(fd, destination_.owner, destination_.group) != 0) {
            if (fchown(fd, static_cast<uid_t>(-1), destination_.group) != 0 ||
                destination_.owner != geteuid()) {
                mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) return fail(reason(), error);

    const std::string folder = folder_of(destination_.target);
    int failure = 0;
    {
        SignalsHeld held;
        if (!named_) {
            // The file gets a short name in its folder, then takes the
            // output's by rename.
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
                const std::string name = folder + "/.lagrange-" + std::to_string(getpid()) + "-" +
                                         std::to_string(attempt);
                int linked =
                    linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
                if (linked != 0 && errno == ENOENT) {
                    linked = linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
                }
                if (linked == 0) {
                    temporary_ = name;
                    set_pending(temporary_);
                } else if (errno != EEXIST) {
                    failure = errno;
                    break;
                }
            }
            if (temporary_.empty() && failure == 0) failure = EEXIST;
        }
        if (failure == 0 && std::rename(temporary_.c_str(), destination_.target.c_str()) != 0) {
            failure = errno;
        }
        if (failure == 0) {
            set_pending("");
            temporary_.clear();
        }
    }
    if (failure != 0) return fail(std::strerror(failure), error);
    io_.fd = -1;
    if (close(fd) != 0) return fail(reason(), error);
    return true;
}

bool OutputFile::commit(std::string &error) {
    // libsndfile writes a FLAC stream's header with its first frames: without
    // any, the file would stay empty, which no reader takes for FLAC.
    if (frames_ == 0 && (format_.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    errno = 0;
    const int status = sf_close(file_);
    const int why = errno;
    file_ = nullptr;
    if (io_.fd < 0 && io_.failure == 0 && status != 0 && why != 0) io_.failure = why;
    if (status != 0 || io_.failure != 0) {
        return fail(io_.failure != 0 ? std::strerror(io_.failure) : sf_error_number(status), error);
    }
    if (format_.downgrades && !finish_wav_header(io_.fd, container_)) {
        return fail(reason(), error);
    }
    if (destination_.kind == DestinationKind::file) return put_in_place(error);
    if (destination_.in_place) {
        // What was there before beyond the end of this file goes.
        struct stat st {};
        if (fstat(io_.fd, &st) == 0 && st.st_size > io_.length &&
            ftruncate(io_.fd, io_.length) != 0) {
            return fail(reason(), error);
        }
        const int fd = io_.fd;
        io_.fd = -1;
        if (close(fd) != 0) return fail(reason(), error);
        return true;
    }
    if (copied_) {
        bool read_failed = false;
        if (!copy_all(io_.fd, destination_fd_, read_failed)) {
            const std::string why_copy = reason();
            copied_ = read_failed;  // a failed write is the destination's
            return fail(why_copy, error);
        }
        close(io_.fd);
        io_.fd = -1;
    }
    if (destination_fd_ > STDERR_FILENO && close(destination_fd_) != 0) {
        destination_fd_ = -1;
        return fail(reason(), error);
    }
    destination_fd_ = -1;
    return true;
}

}  // namespace resample
