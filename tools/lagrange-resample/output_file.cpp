#include "output_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace resample {

namespace {

constexpr double accumulator_full_scale = 32768.0 * 2048.0;

int16_t saturated(int32_t word) {
    const int32_t value = word >> 11;  // one voice: the word is n × 2048
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}

// The temporary file a signal removes. Set and cleared only while the
// signals are held, so the handler sees either a whole path or none.
char *volatile pending_temporary = nullptr;
const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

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
        for (int s : handled_signals) sigaddset(&set, s);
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
// readers warn on an extensible float fmt chunk (sox: "wave header missing
// extended part of fmt chunk"), so the two chunks are rewritten in the same
// 80 bytes as the plain fmt chunk that every reader takes (16 bytes,
// WAVE_FORMAT_PCM; 18 bytes, WAVE_FORMAT_IEEE_FLOAT with an empty extension)
// followed by a JUNK chunk holding the rest. Sets the container that the
// file is: "RF64" (past 4 GiB, left as written) or "WAV".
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
                            (sub_format == 1 || sub_format == 3);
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
bool copy_all(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0) return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

}  // namespace

void remove_output_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigemptyset(&action.sa_mask);
    for (int s : handled_signals) sigaddset(&action.sa_mask, s);
    for (int s : handled_signals) {
        struct sigaction previous {};
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

namespace {

// Where a name that leads to nothing would be made: itself, or, when it is a
// symbolic link that dangles, the file the chain of links ends on.
bool dangling_target(const std::string &name, std::string &target, std::string &error) {
    std::string path = name;
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;  // the folder may still be missing: the write says so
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

}  // namespace

bool find_destination(const std::string &name, Destination &destination, std::string &error) {
    destination = Destination{};
    destination.name = destination.target = name;
    if (name == "-") {
        destination.kind = DestinationKind::standard_output;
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
        destination.exists = true;
        destination.mode = st.st_mode & 07777;
        return true;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        // Opened by its name, so /dev/stdout and the like reach what they
        // stand for.
        destination.kind = DestinationKind::stream;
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
    if (temporary_fd_ >= 0) close(temporary_fd_);
    temporary_fd_ = -1;
    if (!temporary_.empty()) {
        SignalsHeld held;
        unlink(temporary_.c_str());
        set_pending("");
        temporary_.clear();
    }
    if (destination_fd_ > STDERR_FILENO) close(destination_fd_);
    destination_fd_ = -1;
}

bool OutputFile::fail(const std::string &why, std::string &error) {
    error = "cannot write " + destination_.name + ": " + why;
    discard();
    return false;
}

bool OutputFile::open(const Destination &destination, const OutputFormat &format, int32_t rate,
                      int channels, std::string &error) {
    destination_ = destination;
    format_ = format;
    container_ = format.container;
    channels_ = channels;
    frames_ = 0;
    if (destination.kind == DestinationKind::file) {
        std::string pattern = destination.target + ".partial-XXXXXX";
        {
            SignalsHeld held;
            temporary_fd_ = mkstemp(pattern.data());
            if (temporary_fd_ >= 0) {
                temporary_ = pattern;
                set_pending(temporary_);
            }
        }
        if (temporary_fd_ < 0) return fail(reason(), error);
        // mkstemp makes the file private; the output keeps the permissions
        // of the file it replaces, or gets the usual ones.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(temporary_fd_, destination.exists ? destination.mode : 0666 & ~mask);
    } else {
        if (destination.kind == DestinationKind::standard_output) {
            if (isatty(STDOUT_FILENO)) {
                error = "standard output is a terminal: redirect it, or name a file with -o";
                return false;
            }
            // A closed descriptor 1 would be taken by the temporary file
            // below, and the file copied into itself.
            if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return fail(reason(), error);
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
        // A pipe cannot be seeked back to finish the header: the file is
        // made whole in a temporary file first, unlinked at once, so nothing
        // is left behind whatever ends the program.
        const char *folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                              "/lagrange-resample-XXXXXX";
        {
            SignalsHeld held;
            temporary_fd_ = mkstemp(pattern.data());
            if (temporary_fd_ >= 0) unlink(pattern.c_str());
        }
        if (temporary_fd_ < 0) {
            return fail("no temporary file: " + pattern + ": " + reason(), error);
        }
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format.sndfile_format;
    file_ = sf_open_fd(temporary_fd_, SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) return fail(sf_strerror(nullptr), error);
    if (format.downgrades) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool OutputFile::write(const int32_t *words, size_t frames, std::string &error) {
    const size_t count = frames * static_cast<size_t>(channels_);
    sf_count_t written = 0;
    if (format_.samples == SampleFormat::s16) {
        shorts_.resize(count);
        for (size_t i = 0; i < count; ++i) shorts_[i] = saturated(words[i]);
        written = sf_writef_short(file_, shorts_.data(), static_cast<sf_count_t>(frames));
    } else {
        floats_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            floats_[i] = static_cast<float>(words[i] / accumulator_full_scale);
        }
        written = sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames)) return fail(sf_strerror(file_), error);
    frames_ += static_cast<int64_t>(frames);
    return true;
}

bool OutputFile::commit(std::string &error) {
    // libsndfile writes a FLAC stream's header with its first frames: without
    // any, the file would stay empty, which no reader takes for FLAC.
    if (frames_ == 0 && (format_.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) return fail(sf_error_number(status), error);
    if (format_.downgrades && !finish_wav_header(temporary_fd_, container_)) {
        return fail(reason(), error);
    }

    if (destination_.kind == DestinationKind::file) {
        if (fsync(temporary_fd_) != 0) return fail(reason(), error);
        const int fd = temporary_fd_;
        temporary_fd_ = -1;
        if (close(fd) != 0) return fail(reason(), error);
        int renamed = 0, why = 0;
        {
            SignalsHeld held;
            renamed = std::rename(temporary_.c_str(), destination_.target.c_str());
            why = errno;
            if (renamed == 0) {
                set_pending("");
                temporary_.clear();
            }
        }
        if (renamed != 0) return fail(std::strerror(why), error);
        return true;
    }
    if (!copy_all(temporary_fd_, destination_fd_)) return fail(reason(), error);
    close(temporary_fd_);
    temporary_fd_ = -1;
    if (destination_fd_ > STDERR_FILENO && close(destination_fd_) != 0) {
        destination_fd_ = -1;
        return fail(reason(), error);
    }
    destination_fd_ = -1;
    return true;
}

}  // namespace resample
