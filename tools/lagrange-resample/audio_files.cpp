/*
 * Loads a whole sound file into interleaved 16-bit samples, and writes a mix out as WAV. Output
 * goes through a successful open, then any number of writes, then commit; neither write nor commit
 * checks that a file is open. Between calls the object holds the libsndfile handle and the
 * temporary name, which discard closes and removes. A successful commit clears both, so the
 * destructor then has nothing to undo.
 */
#include "audio_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace resample {

namespace {
// Dividing by this undoes the 2048 factor and scales to ±1.0 in one step: 16384 × 2048 becomes
// 0.5. Louder sums pass 1.0 unclipped.
constexpr double accumulator_full_scale = 32768.0 * 2048.0;

// Summed voices can exceed 16 bits: 60000 × 2048 shifts down to 60000 and is held at 32767. The
// shift rounds towards minus infinity, so a word of -1 gives -1, not 0.
int16_t saturated(int32_t word) {
    const int32_t value = word >> 11;  // one voice: the word is n × 2048
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}
}  // namespace

bool read_audio(const std::string &path, Audio &audio, std::string &error) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        error = path + ": unsupported: " + std::to_string(info.channels) +
                " channels (one or two are played)";
        sf_close(file);
        return false;
    }
    if (info.samplerate < 1000 || info.samplerate > 768000) {
        error = path + ": unsupported sample rate " + std::to_string(info.samplerate);
        sf_close(file);
        return false;
    }
    // Float and wider formats are clipped, not wrapped, on the way to 16 bits.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_short(file, audio.samples.data(), info.frames);
    // The status must be fetched before sf_close, which frees the handle.
    const int status = sf_error(file);
    sf_close(file);
    if (got != info.frames || status != SF_ERR_NO_ERROR) {
        error = "cannot read " + path + ": the file ends early or is damaged";
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { discard(); }

// Harmless to repeat, since each member is reset once dealt with.
void OutputFile::discard() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::open(const std::string &path, int32_t rate, int channels, SampleFormat format,
                      std::string &error) {
    path_ = path;
    channels_ = channels;
    format_ = format;
    // Staying in the target's directory keeps the later rename within one filesystem. mkstemp
    // overwrites the X's in place, so pattern then holds the real name.
    std::string pattern = path + ".partial-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = pattern;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value is put back at once. With 022 the
    // file gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format =
        SF_FORMAT_WAV | (format == SampleFormat::s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    // SF_TRUE hands the descriptor over, so sf_close closes it too.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        close(fd);
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::write(const int32_t *words, size_t frames, std::string &error) {
    const size_t count = frames * static_cast<size_t>(channels_);
    sf_count_t written = 0;
    if (format_ == SampleFormat::s16) {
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
    if (written != static_cast<sf_count_t>(frames)) {
        error = "cannot write " + path_ + ": " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &error) {
    // Closing comes before the rename because it completes the header and flushes the data.
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    // Forgetting the name stops discard from later deleting a file by it.
    temporary_.clear();
    return true;
}

}  // namespace resample
