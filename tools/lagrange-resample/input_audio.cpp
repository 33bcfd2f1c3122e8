#include "input_audio.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace resample {

namespace {

// Full scale of the 16-bit samples: libsndfile reads every sample type as
// doubles with 1.0 there (16-bit integers come back as n / 32768).
constexpr double full_scale = 32768.0;

// Rounds to nearest with ties to even (the rounding mode is never changed);
// what would round beyond 16 bits is clipped, and `clipped` counts it.
int16_t to_16_bits(double sample, int64_t &clipped) {
    if (std::isnan(sample)) return 0;
    const double scaled = sample * full_scale;
    // 32767.5 rounds to 32768 and −32768.5 to −32768 (both to even).
    if (scaled >= INT16_MAX + 0.5) {
        ++clipped;
        return INT16_MAX;
    }
    if (scaled < INT16_MIN - 0.5) {
        ++clipped;
        return INT16_MIN;
    }
    return static_cast<int16_t>(std::nearbyint(scaled));
}

// Bytes per frame of the sample types stored plainly; 0 for coded ones.
int64_t plain_bytes_per_frame(const SF_INFO &info) {
    int64_t bytes = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            bytes = 1;
            break;
        case SF_FORMAT_PCM_16:
            bytes = 2;
            break;
        case SF_FORMAT_PCM_24:
            bytes = 3;
            break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            bytes = 4;
            break;
        case SF_FORMAT_DOUBLE:
            bytes = 8;
            break;
        default:
            break;
    }
    return bytes * info.channels;
}

// The first number after `marker` in `text`, if any.
std::optional<int64_t> number_after(const std::string &text, const std::string &marker) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const char *start = text.c_str() + at + marker.size();
    char *end = nullptr;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start) return std::nullopt;
    return value;
}

// Where a header promises more than the file holds, libsndfile trims the
// length to the file and says so in its log. The lines read here, from
// libsndfile 1.2: a length check "LABEL : H (should be P)" (H bytes promised,
// P present) on the audio chunk (WAV and RF64 "data", AIFF "SSND", AU "Data
// Size") or, for W64, whose audio chunk has no check, on its outer "riff"
// chunk; the frame counts of AIFF's COMM chunk and RF64's ds64 chunk; and
// Ogg's missing end of stream.
struct LogShortfall {
    std::optional<int64_t> promised_frames;
    int64_t missing_bytes = 0;  // when only bytes are known
    bool stream_cut = false;    // an Ogg stream without its end
};

// Writers that stream a WAV put a placeholder near 2^31 in its size fields
// (0x7FFFF000): such a header promises nothing, so it is not a shortfall.
constexpr int64_t placeholder_bytes = 0x7FFF0000;

LogShortfall shortfall_in_log(const std::string &log, bool w64) {
    LogShortfall found;
    if (auto n = number_after(log, "does not match value from 'ds64' chunk of ")) {
        found.promised_frames = *n;
    }
    if (auto n = number_after(log, "Frame count read from 'COMM' chunk (")) {
        found.promised_frames = *n;
    }
    if (log.find("File ended unexpectedly") != std::string::npos) found.stream_cut = true;

    size_t line_start = 0;
    while (line_start < log.size()) {
        size_t line_end = log.find('\n', line_start);
        if (line_end == std::string::npos) line_end = log.size();
        const std::string line = log.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        const size_t first = line.find_first_not_of(' ');
        std::string label = line.substr(first, colon - first);
        label.erase(label.find_last_not_of(' ') + 1);
        const bool checked =
            w64 ? label == "riff" : label == "data" || label == "SSND" || label == "Data Size";
        if (!checked) continue;
        const auto promised = number_after(line, " : ");
        const auto present = number_after(line, "(should be ");
        if (promised && present && *promised > *present && *promised < placeholder_bytes) {
            found.missing_bytes = *promised - *present;
        }
    }
    return found;
}

std::string shortfall_in(const std::string &path, SNDFILE *file, const SF_INFO &info,
                         int64_t present) {
    std::vector<char> buffer(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, buffer.data(), static_cast<int>(buffer.size()) - 1);
    const LogShortfall log =
        shortfall_in_log(buffer.data(), (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64);

    std::optional<int64_t> promised = log.promised_frames;
    const int64_t frame_bytes = plain_bytes_per_frame(info);
    // A length libsndfile kept from the header but could not read to (as
    // from a pipe, where it cannot check the header against the file's size),
    // unless that is a streamed WAV's placeholder.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool placeholder = (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) &&
                             info.frames != SF_COUNT_MAX &&
                             info.frames * frame_bytes >= placeholder_bytes;
    if (info.frames != SF_COUNT_MAX && info.frames > present && !placeholder) {
        promised = info.frames;
    }
    if (!promised && log.missing_bytes > 0 && frame_bytes > 0) {
        // The present bytes may end in part of a frame: count it as present.
        promised = present + (log.missing_bytes + frame_bytes - 1) / frame_bytes;
    }
    const std::string head = path + " ends early: ";
    const std::string tail = " (what is there is played)";
    if (promised && *promised > present) {
        return head + "its header promises " + std::to_string(*promised) + " frames, " +
               std::to_string(present) + " are present" + tail;
    }
    if (log.missing_bytes > 0) {
        return head + "its header promises " + std::to_string(log.missing_bytes) +
               " more bytes of audio than the file holds; " + std::to_string(present) +
               " frames are present" + tail;
    }
    if (log.stream_cut) {
        return head + "the stream stops without its end mark; " + std::to_string(present) +
               " frames could be read" + tail;
    }
    return "";
}

// (L + R) / 2, rounded to nearest with ties to even: the sum is odd exactly
// when the half lies on a tie, and then the even neighbour is taken (1.5 → 2,
// 2.5 → 2, −1.5 → −2, −2.5 → −2). The sum lies in [−65536, 65534], so the
// result lies in [−32768, 32767]: saturating it would never change it.
int16_t mix_to_one(int16_t left, int16_t right) {
    const int sum = left + right;
    int half = sum >> 1;  // floor(sum / 2): C++20 shifts negative values arithmetically
    if ((sum & 1) != 0 && (half & 1) != 0) half += 1;
    return static_cast<int16_t>(half);
}

}  // namespace

InputFile::~InputFile() {
    if (file_ != nullptr) sf_close(file_);
}

bool InputFile::open(const std::string &path, bool rate_overridden, std::string &error) {
    path_ = path;
    struct stat st {};
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read " + path + ": it is a directory";
        return false;
    }
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > most_channels) {
        error = path + ": unsupported: " + std::to_string(info.channels) + " channels (1 to " +
                std::to_string(most_channels) + " are played)";
        return false;
    }
    if (!rate_overridden && (info.samplerate < 1000 || info.samplerate > 768000)) {
        error = path + ": unsupported sample rate " + std::to_string(info.samplerate) +
                " Hz (1000 to 768000 are played; --playback-rate plays it at another)";
        return false;
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    format_ = info.format;
    header_frames_ = info.frames;
    clipped_.assign(static_cast<size_t>(channels_), 0);
    return true;
}

std::optional<int64_t> InputFile::promised_frames() const {
    if (header_frames_ == SF_COUNT_MAX || header_frames_ < 0) return std::nullopt;
    return header_frames_;
}

bool InputFile::read(int16_t *samples, size_t frames, size_t &got, std::string &error) {
    chunk_.resize(frames * static_cast<size_t>(channels_));
    const sf_count_t read = sf_readf_double(file_, chunk_.data(), static_cast<sf_count_t>(frames));
    got = read > 0 ? static_cast<size_t>(read) : 0;
    for (size_t frame = 0; frame < got; ++frame) {
        for (int c = 0; c < channels_; ++c) {
            const size_t at = frame * static_cast<size_t>(channels_) + static_cast<size_t>(c);
            samples[at] = to_16_bits(chunk_[at], clipped_[static_cast<size_t>(c)]);
        }
    }
    present_ += static_cast<int64_t>(got);
    if (got == 0) {
        // Read until the data ends: the header's length may be unknown, or
        // more than the file holds.
        const int status = sf_error(file_);
        if (status != SF_ERR_NO_ERROR) {
            error = "cannot read " + path_ + ": " + sf_error_number(status);
            return false;
        }
    }
    return true;
}

std::string InputFile::shortfall_warning() {
    SF_INFO info{};
    info.channels = channels_;
    info.samplerate = rate_;
    info.format = format_;
    info.frames = header_frames_;
    return shortfall_in(path_, file_, info, present_);
}

bool OneChannel::read(int16_t *samples, size_t frames, size_t &got, std::string &error) {
    pairs_.resize(2 * frames);
    if (!stereo_.read(pairs_.data(), frames, got, error)) return false;
    for (size_t i = 0; i < got; ++i) {
        const int16_t left = pairs_[2 * i], right = pairs_[2 * i + 1];
        samples[i] = pick_ == ChannelPick::left    ? left
                     : pick_ == ChannelPick::right ? right
                                                   : mix_to_one(left, right);
    }
    return true;
}

bool SilenceAfter::read(int16_t *samples, size_t frames, size_t &got, std::string &error) {
    got = 0;
    if (!ended_) {
        if (!source_.read(samples, frames, got, error)) return false;
        ended_ = got == 0;
    }
    if (ended_) {
        got = std::min(frames, left_);
        std::fill(samples, samples + got * static_cast<size_t>(channels()), int16_t{0});
        left_ -= got;
    }
    return true;
}

}  // namespace resample
