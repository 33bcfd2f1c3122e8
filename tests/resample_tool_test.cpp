// lagrange-resample as a user runs it: known inputs give known output files,
// every error gives one line, a non-zero exit and no output file, and a run
// says what it did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char **environ;

namespace {

struct ToolRun {
    int status;  // the exit status, or minus the signal that killed it
    std::string errors;
};

std::string text_of(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
uint16_t le16(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

class ResampleTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lagrange-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        errors_file = folder + ".stderr";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::remove(errors_file.c_str());
    }
    std::string path(const std::string &name) const { return folder + "/" + name; }

    // Starts the tool with these arguments, no shell in between, in
    // `working_folder` (or this process's own, when empty); its stderr goes
    // to a file (or is closed, when `errors_closed`), its stdout to `out_fd`
    // (/dev/null when -1, closed when `closed_output`), its stdin comes from
    // `in_file` (or /dev/null).
    static constexpr int closed_output = -2;
    pid_t spawn(std::vector<std::string> arguments, int out_fd = -1,
                const std::string &in_file = "/dev/null") {
        arguments.insert(arguments.begin(), LAGRANGE_RESAMPLE_PATH);
        std::vector<char *> argv;
        for (std::string &a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
        if (errors_closed) {
            posix_spawn_file_actions_addclose(&actions, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errors_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (!working_folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
        }
        if (out_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        } else if (out_fd == closed_output) {
            posix_spawn_file_actions_addclose(&actions, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    ToolRun finish(pid_t pid) {
        ToolRun result{-1, ""};
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        result.errors = text_of(errors_file);
        return result;
    }
    ToolRun run(const std::vector<std::string> &arguments, int out_fd = -1) {
        return finish(spawn(arguments, out_fd));
    }

    template <typename Sample>
    void write_frames(const std::string &file, int rate, int channels,
                      const std::vector<Sample> &samples, int format) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const auto frames = static_cast<sf_count_t>(samples.size() / channels);
        if constexpr (std::is_same_v<Sample, int16_t>) {
            sf_writef_short(f, samples.data(), frames);
        } else {
            sf_writef_double(f, samples.data(), frames);
        }
        sf_close(f);
    }
    void write_audio(const std::string &file, int rate, int channels,
                     const std::vector<int16_t> &samples,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        write_frames(file, rate, channels, samples, format);
    }
    // Samples at full scale 1.0, stored as they are in float formats.
    void write_doubles(const std::string &file, int rate, int channels,
                       const std::vector<double> &samples, int format) {
        write_frames(file, rate, channels, samples, format);
    }

    struct Read {
        SF_INFO info;
        std::vector<int16_t> shorts;
        std::vector<float> floats;
        sf_count_t frames_read;
    };
    // Reads any output back: float files as floats, the rest as shorts.
    Read read_back(const std::string &file) {
        Read r{};
        SNDFILE *f = sf_open(file.c_str(), SFM_READ, &r.info);
        EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
        if (f == nullptr) return r;
        const size_t count = static_cast<size_t>(r.info.frames * r.info.channels);
        if ((r.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            r.floats.resize(count);
            r.frames_read = sf_readf_float(f, r.floats.data(), r.info.frames);
        } else {
            r.shorts.resize(count);
            r.frames_read = sf_readf_short(f, r.shorts.data(), r.info.frames);
        }
        sf_close(f);
        return r;
    }

    // The frames libsndfile can read from a file, however long its header says it is.
    static sf_count_t readable_frames(const std::string &file) {
        SF_INFO info{};
        SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
        if (f == nullptr) return -1;
        std::vector<short> buffer(4096 * info.channels);
        sf_count_t total = 0, got = 0;
        while ((got = sf_readf_short(f, buffer.data(), 4096)) > 0) total += got;
        sf_close(f);
        return total;
    }

    static bool exists(const std::string &file) {
        struct stat st;
        return lstat(file.c_str(), &st) == 0;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool has_temporary_file() const {
        for (const std::string &name : listing()) {
            if (name.find(".partial-") != std::string::npos) return true;
        }
        return false;
    }

    // Runs the tool with its output into a new FIFO, reading what comes
    // through into `bytes`. The FIFO is opened without waiting for a writer,
    // then waited on for data: a tool that replaced the FIFO would never
    // write into this one.
    void run_into_fifo(std::vector<std::string> arguments, const std::string &fifo,
                       std::string &bytes, ToolRun &result) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        arguments.insert(arguments.end(), {"-o", fifo});
        const pid_t pid = spawn(arguments);
        pollfd ready{reader, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1) << "nothing came through the FIFO";
        ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
        char buffer[4096];
        for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, got);
        }
        close(reader);
        result = finish(pid);
    }

    std::string folder, errors_file, working_folder;
    bool errors_closed = false;
};

// Six frames at 48000 Hz that the equal-rate cases play.
const std::vector<int16_t> six_frames = {1000, 2000, 3000, 4000, 5000, 6000};
// Equal rates and order 3: at v = 0 the four-point set is (0.996, 0, 0, 0)
// (0.996 = 6 × 0.166, the single nearest 0.166; 0.99599993), so the output
// is that times the sample from three frames back (1000 → 996, 2000 → 1992,
// 3000 → 2988), in both channels, and stops where the source runs out.
const std::vector<int16_t> six_frames_order3 = {0, 0, 0, 0, 0, 0, 996, 996, 1992, 1992, 2988, 2988};

TEST_F(ResampleTool, OrderThreeAtEqualRates) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    ASSERT_EQ(run({in, "-o", out, "-r", "48000"}).status, 0);
    const Read r = read_back(out);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(r.shorts, six_frames_order3);
}

// --flush appends ceil(3 × step) = 3 silent frames at step 1, so the last
// three frames come out too: 0.99599993 × 4000 = 3983.9997 → 3984,
// × 5000 = 4979.9997 → 4980, × 6000 = 5975.9996 → 5976.
TEST_F(ResampleTool, FlushLetsTheFilterDelayOut) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    ASSERT_EQ(run({in, "-o", out, "-r", "48000", "--flush"}).status, 0);
    std::vector<int16_t> expected = six_frames_order3;
    for (int16_t v : {3984, 4980, 5976}) expected.insert(expected.end(), {v, v});
    EXPECT_EQ(read_back(out).shorts, expected);
}

// Passes of two frames at step 1: each pass restarts on the frame the last
// one ended on, so every frame after the first is heard twice.
TEST_F(ResampleTool, PassesContinueFromTheFrameLeft) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 1, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(
        run({in, "-o", out, "-r", "44100", "--order", "0", "-c", "1", "--pass-frames", "2"}).status,
        0);
    // One-channel output adds the value from two frames back. Passes read
    // frames (0,1), (1,2), (2,3), (3,4), (4,5), (5): the values entering the
    // history are 1,2, 2,3, 3,4, 4,5, 5,6, 6.
    EXPECT_EQ(read_back(out).shorts, (std::vector<int16_t>{0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

// Order 3 at step 0.5 overshoots: at v = 0.5 the weights are (0.31125,
// 0.9375, -0.3125, 0.06225), so after 32767 then -32768 the fourth output is
// 0.9375·32767 + 0.06225·(-32768) − 0.3125·(-32768) + 0.31125·32767 = 49118.
// 16-bit output saturates it; float output keeps 49118 / 32768.
TEST_F(ResampleTool, SixteenBitSaturatesAndFloatDoesNot) {
    const std::string in = path("in.wav"), s16 = path("s16.wav"), f32 = path("f32.wav");
    write_audio(in, 24000, 1, {32767, -32768});
    ASSERT_EQ(run({in, "-o", s16, "-r", "48000", "-c", "2"}).status, 0);
    // Frame 1: (0.06225 − 0.3125) · 32767 = −8199.95 → −8200.
    EXPECT_EQ(read_back(s16).shorts,
              (std::vector<int16_t>{0, 0, -8200, -8200, 0, 0, 32767, 32767}));
    ASSERT_EQ(run({in, "-o", f32, "-r", "48000", "-f", "f32"}).status, 0);
    const Read r = read_back(f32);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(r.floats, (std::vector<float>{0, 0, -8200 / 32768.0f, -8200 / 32768.0f, 0, 0,
                                            49118 / 32768.0f, 49118 / 32768.0f}));
}

// A two-channel file at order 0 and half the playback rate: each frame twice.
TEST_F(ResampleTool, StereoSourceAtAnotherPitch) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 2, {100, -100, 200, -200});
    ASSERT_EQ(
        run({in, "-o", out, "-r", "48000", "--playback-rate", "24000", "--order", "0.4"}).status,
        0);
    EXPECT_EQ(read_back(out).shorts,
              (std::vector<int16_t>{100, -100, 100, -100, 200, -200, 200, -200}));
}

TEST_F(ResampleTool, RendersTheBuiltInSweepWithoutInput) {
    const std::string out = path("sweep.wav");
    ASSERT_EQ(run({"-o", out}).status, 0);
    const Read r = read_back(out);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    // Five seconds at 44100 Hz make 240000 frames at 48000 Hz, a little more
    // because every pass restarts on a frame it had already read.
    EXPECT_GT(r.info.frames, 240000);
    EXPECT_LT(r.info.frames, 241000);
}

// getopt_long: "--name=value", clustered short options, and "--" before an
// input whose name starts with a dash.
TEST_F(ResampleTool, LongOptionsWithEqualsAndDoubleDash) {
    const std::string in = path("-in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    ASSERT_EQ(run({"--rate=48000", "--order=3", "-qo", out, "--", in}).status, 0);
    EXPECT_EQ(read_back(out).shorts, six_frames_order3);
}

TEST_F(ResampleTool, HelpShowsEveryRange) {
    const std::string help = path("help.txt");
    const int fd = open(help.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const ToolRun r = run({"--help"}, fd);
    close(fd);
    EXPECT_EQ(r.status, 0);
    const std::string text = text_of(help);
    for (const char *range :
         {"1000 to 768000 (default 48000)", "0 to 3", "1 to 4194304", "-c, --channels 1|2",
          "--channel mix|left|right", "(L+R)/2 rounded to nearest (default mix)", "s16|f32",
          "wav, flac, ogg, aiff (aif), au, caf,", "--flush", "-q, --quiet", "130 SIGINT"}) {
        EXPECT_NE(text.find(range), std::string::npos) << range;
    }
}

// ---- Input sample types: every one read at full scale ----------------------

struct SampleTypeCase {
    const char *name;
    int format;  // libsndfile container | sample type of the input
    int rate;
};

class InputSampleTypes : public ResampleTool,
                         public ::testing::WithParamInterface<SampleTypeCase> {};

double rms(const std::vector<int16_t> &interleaved) {
    double sum = 0;
    for (int16_t v : interleaved) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / std::max<size_t>(interleaved.size(), 1));
}

// A 997 Hz sine at −6 dBFS (amplitude 0.5) in this sample type plays at the
// level of the same sine in 16 bits, within 0.1 dB. The 16-bit reference's
// RMS is 0.5 × 32768 / √2 = 11585 (the response at 997 Hz is within a few
// tenths of a dB of flat).
TEST_P(InputSampleTypes, PlayAtTheLevelOfSixteenBits) {
    const SampleTypeCase &c = GetParam();
    const int frames = c.rate / 4;
    std::vector<double> sine(frames);
    std::vector<int16_t> sine16(frames);
    for (int i = 0; i < frames; ++i) {
        sine[i] = 0.5 * std::sin(2 * M_PI * 997.0 * i / c.rate);
        sine16[i] = static_cast<int16_t>(std::nearbyint(sine[i] * 32768.0));
    }
    const std::string reference = path("ref.wav"), tested = path("tested"),
                      out16 = path("out16.wav"), out = path("out.wav");
    write_audio(reference, c.rate, 1, sine16);
    write_doubles(tested, c.rate, 1, sine, c.format);
    ASSERT_EQ(run({reference, "-o", out16}).status, 0);
    ASSERT_EQ(run({tested, "-o", out}).status, 0);
    const double level16 = rms(read_back(out16).shorts), level = rms(read_back(out).shorts);
    EXPECT_NEAR(20 * std::log10(level16 / 11585.2), 0.0, 0.5);
    EXPECT_NEAR(20 * std::log10(level / level16), 0.0, 0.1) << level << " vs " << level16;
}

INSTANTIATE_TEST_SUITE_P(
    Types, InputSampleTypes,
    ::testing::Values(SampleTypeCase{"FloatWav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100},
                      SampleTypeCase{"FloatWav96k", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000},
                      SampleTypeCase{"DoubleWav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100},
                      SampleTypeCase{"FloatAiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100},
                      SampleTypeCase{"FloatCaf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 48000},
                      SampleTypeCase{"Int24Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100},
                      SampleTypeCase{"Int32Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100},
                      SampleTypeCase{"Unsigned8Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050}),
    [](const ::testing::TestParamInfo<SampleTypeCase> &info) {
        return std::string(info.param.name);
    });

// Float samples become 16 bits at full scale 1.0 = 32768, rounded to nearest
// with ties to even, clipped beyond, NaN as 0. Order 0 at equal rates plays
// each frame as it is, into both channels.
TEST_F(ResampleTool, FloatInputIsRoundedAndClipped) {
    const std::string in = path("in.wav"), out = path("out.wav");
    const double lsb = 1.0 / 32768;
    write_doubles(in, 48000, 1,
                  {1.5, -1.5, 0.25, -0.25, 0.5 * lsb, 1.5 * lsb, 2.5 * lsb, -2.5 * lsb,
                   std::numeric_limits<double>::quiet_NaN(), 32767.5 * lsb},
                  SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run({in, "-o", out, "-r", "48000", "--order", "0"}).status, 0);
    // 1.5 → 32767 (clipped), −1.5 → −32768, ±0.25 → ±8192, 0.5 → 0 and
    // 2.5 → 2 (ties to even), 1.5 → 2, NaN → 0, 32767.5 → 32767 (clipped).
    std::vector<int16_t> expected;
    for (int16_t v : {32767, -32768, 8192, -8192, 0, 2, 2, -2, 0, 32767}) {
        expected.insert(expected.end(), {v, v});
    }
    EXPECT_EQ(read_back(out).shorts, expected);
}

// ---- Inputs shorter than their header ----------------------------------------

struct TruncationCase {
    const char *name;
    int format;
};

class TruncatedInputs : public ResampleTool,
                        public ::testing::WithParamInterface<TruncationCase> {};

// One second (44100 frames) cut to a third of its bytes: the run succeeds,
// plays what is there, and warns with both frame counts. Whole, the same
// file gives no warning.
TEST_P(TruncatedInputs, WarnWithTheFrameCounts) {
    const std::string in = path("in"), out = path("out.wav");
    std::vector<int16_t> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    write_audio(in, 44100, 1, tone, GetParam().format);
    const ToolRun whole = run({in, "-o", out});
    ASSERT_EQ(whole.status, 0) << whole.errors;
    EXPECT_EQ(whole.errors.find("warning"), std::string::npos) << whole.errors;

    ASSERT_EQ(truncate(in.c_str(), std::filesystem::file_size(in) / 3), 0);
    const sf_count_t present = readable_frames(in);
    ASSERT_GT(present, 0);
    ASSERT_LT(present, 44100);
    const ToolRun cut = run({in, "-o", out});
    EXPECT_EQ(cut.status, 0) << cut.errors;
    const std::string expected = "lagrange-resample: warning: " + in +
                                 " ends early: its header promises 44100 frames, " +
                                 std::to_string(present) + " are present";
    EXPECT_EQ(cut.errors.find(expected), 0u) << cut.errors;
    EXPECT_EQ(lines(cut.errors), 2u) << cut.errors;  // the warning and the summary
    EXPECT_GT(read_back(out).info.frames, present);  // 48000 / 44100 times as many, about
}

INSTANTIATE_TEST_SUITE_P(
    Containers, TruncatedInputs,
    ::testing::Values(TruncationCase{"Wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                      TruncationCase{"WavFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                      TruncationCase{"Wavex24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
                      TruncationCase{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                      TruncationCase{"Au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                      TruncationCase{"W64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                      TruncationCase{"Rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                      TruncationCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
    [](const ::testing::TestParamInfo<TruncationCase> &info) {
        return std::string(info.param.name);
    });

// Read from a pipe ("-" is standard input), a WAV cut short still warns.
TEST_F(ResampleTool, TruncatedWavOnStandardInputWarns) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 1, std::vector<int16_t>(44100, 100));
    // 44 header bytes and 14700 of the 44100 frames.
    ASSERT_EQ(truncate(in.c_str(), 44 + 2 * 14700), 0);
    const ToolRun r = finish(spawn({"-", "-o", out}, -1, in));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors.find("lagrange-resample: warning: - ends early: its header promises 44100 "
                            "frames, 14700 are present"),
              0u)
        << r.errors;
}

// A WAV written as a stream carries the placeholder size 0x7FFFF000 in its
// data chunk: it promises no length, so it is played without a warning, from
// a file or from a pipe.
TEST_F(ResampleTool, StreamedWavPlaceholderIsNoShortfall) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 1, std::vector<int16_t>(441, 100));
    std::string bytes = text_of(in);
    ASSERT_EQ(bytes.substr(36, 4), "data");
    const uint32_t placeholder = 0x7FFFF000u, riff = placeholder + 36;
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>(riff >> (8 * i));
        bytes[40 + i] = static_cast<char>(placeholder >> (8 * i));
    }
    std::ofstream(in, std::ios::binary) << bytes;
    for (const ToolRun &r : {run({in, "-o", out}), finish(spawn({"-", "-o", out}, -1, in))}) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors.find("warning"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find("441 frames"), std::string::npos) << r.errors;
    }
}

// ---- One-channel output from a two-channel input ---------------------------

struct DownmixCase {
    const char *name;
    std::vector<std::string> arguments;
    std::vector<int16_t> expected;
};

class Downmix : public ResampleTool, public ::testing::WithParamInterface<DownmixCase> {};

// One-channel output plays the value from two frames back (the three-point
// set at v = 0 is (1, 0, 0)); --flush lets the last two come out. Pairs:
// (1,2) (2,3) (−1,−2) (−2,−3) (32767,32766) (−32768,−32767) (0,1000) (5,−5).
TEST_P(Downmix, PlaysWhatTheChannelOptionPicks) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 2,
                {1, 2, 2, 3, -1, -2, -2, -3, 32767, 32766, -32768, -32767, 0, 1000, 5, -5});
    std::vector<std::string> arguments = {in, "-o", out, "-r", "48000", "-c", "1", "--flush"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ASSERT_EQ(run(arguments).status, 0);
    std::vector<int16_t> expected = {0, 0};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    expected.push_back(0);  // the first frame of silence
    EXPECT_EQ(read_back(out).shorts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, Downmix,
    ::testing::Values(
        // (L+R)/2 with ties to even: 1.5 → 2, 2.5 → 2, −1.5 → −2, −2.5 → −2,
        // 32766.5 → 32766, −32767.5 → −32768, 500, 0.
        DownmixCase{"MixByDefault", {}, {2, 2, -2, -2, 32766, -32768, 500, 0}},
        DownmixCase{"Mix", {"--channel", "mix"}, {2, 2, -2, -2, 32766, -32768, 500, 0}},
        DownmixCase{"Left", {"--channel=left"}, {1, 2, -1, -2, 32767, -32768, 0, 5}},
        DownmixCase{"Right", {"--channel", "right"}, {2, 3, -2, -3, 32766, -32767, 1000, -5}}),
    [](const ::testing::TestParamInfo<DownmixCase> &info) { return std::string(info.param.name); });

// ---- Containers by extension --------------------------------------------------

struct ContainerCase {
    const char *name;
    const char *file;
    const char *format_option;  // "" for none
    int expected_format;
};

class OutputContainers : public ResampleTool,
                         public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(OutputContainers, FollowTheExtension) {
    const ContainerCase &c = GetParam();
    const std::string in = path("in.wav"), out = path(c.file);
    write_audio(in, 48000, 1, six_frames);
    std::vector<std::string> arguments = {in, "-o", out, "-r", "48000"};
    if (*c.format_option != '\0') arguments.insert(arguments.end(), {"-f", c.format_option});
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    const Read back = read_back(out);
    EXPECT_EQ(back.info.format, c.expected_format) << std::hex << back.info.format;
    EXPECT_EQ(back.frames_read, 6);
    const int sample_type = c.expected_format & SF_FORMAT_SUBMASK;
    if (sample_type == SF_FORMAT_PCM_16) {
        EXPECT_EQ(back.shorts, six_frames_order3);
    }
    if (sample_type == SF_FORMAT_FLOAT) {
        std::vector<float> expected;
        for (int16_t v : six_frames_order3) expected.push_back(v / 32768.0f);
        // 0.99599993 × 1000 / 32768 as float output keeps the fraction:
        // compare to the 16-bit values within half a step.
        ASSERT_EQ(back.floats.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(back.floats[i], expected[i], 0.5 / 32768) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, OutputContainers,
    ::testing::Values(
        ContainerCase{"Wav", "out.wav", "", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        ContainerCase{"WavFloat", "out.wav", "f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        ContainerCase{"Flac", "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ContainerCase{"FlacUpperCase", "OUT.FLAC", "s16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        ContainerCase{"Ogg", "out.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        ContainerCase{"Aiff", "out.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        ContainerCase{"Aif", "out.aif", "", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        ContainerCase{"AiffFloat", "out.aiff", "f32", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        ContainerCase{"Au", "out.au", "", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        ContainerCase{"AuFloat", "out.au", "f32", SF_FORMAT_AU | SF_FORMAT_FLOAT},
        ContainerCase{"Caf", "out.caf", "", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        ContainerCase{"CafFloat", "out.caf", "f32", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
        ContainerCase{"W64", "out.w64", "", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        ContainerCase{"W64Float", "out.w64", "f32", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        ContainerCase{"Rf64", "out.rf64", "", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        ContainerCase{"Rf64Float", "out.rf64", "f32", SF_FORMAT_RF64 | SF_FORMAT_FLOAT}),
    [](const ::testing::TestParamInfo<ContainerCase> &info) {
        return std::string(info.param.name);
    });

// An input with no frames makes an output with none, in every container a
// reader can open (FLAC too, whose header libsndfile writes only with the
// first frames).
TEST_F(ResampleTool, EmptyInputGivesAnEmptyFileInEveryContainer) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, {});
    for (const char *name : {"out.wav", "out.flac", "out.ogg", "out.aiff", "out.au", "out.caf",
                             "out.w64", "out.rf64"}) {
        const std::string out = path(name);
        const ToolRun r = run({in, "-o", out});
        EXPECT_EQ(r.status, 0) << name << ": " << r.errors;
        EXPECT_EQ(readable_frames(out), 0) << name;
    }
}

// A .wav goes through libsndfile's RF64 writer with automatic downgrade
// (sizes stay right past 4 GiB), and below 4 GiB is a plain RIFF WAV: sizes
// that add up, the short fmt chunk every reader takes (16 bytes, PCM; 18
// bytes, IEEE float with an empty extension), and the JUNK chunk where an
// RF64 writer keeps room for its ds64 chunk. A .rf64 stays RF64.
TEST_F(ResampleTool, WavHeadersArePlainBelowFourGigabytes) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, six_frames);
    struct Expected {
        const char *format;
        uint32_t fmt_size;
        uint16_t tag, block, bits;
    };
    for (const Expected &e : {Expected{"s16", 16, 1, 4, 16}, Expected{"f32", 18, 3, 8, 32}}) {
        SCOPED_TRACE(e.format);
        const std::string out = path(std::string("out-") + e.format + ".wav");
        ASSERT_EQ(run({in, "-o", out, "-r", "48000", "-f", e.format}).status, 0);
        const std::string h = text_of(out);
        ASSERT_GT(h.size(), 12u + 8 + 18 + 8);
        EXPECT_EQ(h.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(h, 4), h.size() - 8);
        EXPECT_EQ(h.substr(8, 4), "WAVE");
        EXPECT_EQ(h.substr(12, 4), "fmt ");
        EXPECT_EQ(le32(h, 16), e.fmt_size);
        EXPECT_EQ(le16(h, 20), e.tag);
        EXPECT_EQ(le16(h, 22), 2);       // channels
        EXPECT_EQ(le32(h, 24), 48000u);  // rate
        EXPECT_EQ(le32(h, 28), 48000u * e.block);
        EXPECT_EQ(le16(h, 32), e.block);
        EXPECT_EQ(le16(h, 34), e.bits);
        if (e.fmt_size == 18) {
            EXPECT_EQ(le16(h, 36), 0);  // cbSize
        }
        EXPECT_EQ(h.substr(20 + e.fmt_size, 4), "JUNK");
        // The data chunk holds the six frames, and ends the file.
        const size_t data = h.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(le32(h, data + 4), 6u * e.block);
        EXPECT_EQ(data + 8 + 6 * e.block, h.size());
    }
    const std::string rf64 = path("out.rf64");
    ASSERT_EQ(run({in, "-o", rf64}).status, 0);
    EXPECT_EQ(text_of(rf64).substr(0, 4), "RF64");
}

// ---- Where the output goes --------------------------------------------------

// "-o -" writes a whole WAV to standard output, even into a pipe: its sizes
// are those of the bytes that came out.
TEST_F(ResampleTool, StandardOutputGetsAWholeWav) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, six_frames);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = spawn({in, "-o", "-", "-r", "48000"}, pipe_ends[1]);
    close(pipe_ends[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    close(pipe_ends[0]);
    const ToolRun r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("\u2192 standard output (48000 Hz, 2 channels, 6 frames"),
              std::string::npos)
        << r.errors;
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    const std::string saved = path("saved.wav");
    std::ofstream(saved, std::ios::binary) << bytes;
    EXPECT_EQ(read_back(saved).shorts, six_frames_order3);
    EXPECT_FALSE(exists(path("-")));
}

// Standard output closed: nothing can be written there, so the run fails
// (rather than copying the finished file into a temporary file that took
// the free descriptor 1).
TEST_F(ResampleTool, ClosedStandardOutputIsAnError) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, six_frames);
    const ToolRun r = run({in, "-o", "-", "-r", "48000"}, closed_output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors.find("lagrange-resample: cannot write -: "), 0u) << r.errors;
    EXPECT_EQ(lines(r.errors), 1u) << r.errors;
}

// A FIFO stays a FIFO, and the reader gets the whole file.
TEST_F(ResampleTool, WritesIntoAFifo) {
    const std::string in = path("in.wav"), fifo = path("fifo"), saved = path("saved.wav");
    write_audio(in, 48000, 1, six_frames);
    std::string bytes;
    ToolRun r{};
    run_into_fifo({in, "-r", "48000"}, fifo, bytes, r);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::ofstream(saved, std::ios::binary) << bytes;
    EXPECT_EQ(read_back(saved).shorts, six_frames_order3);
}

// Standard error closed: the output that takes its descriptor gets the
// audio alone, not the summary line meant for standard error.
TEST_F(ResampleTool, ClosedStandardErrorKeepsMessagesOutOfTheOutput) {
    const std::string in = path("in.wav"), fifo = path("fifo"), saved = path("saved.wav");
    write_audio(in, 48000, 1, six_frames);
    errors_closed = true;
    std::string bytes;
    ToolRun r{};
    run_into_fifo({in, "-r", "48000"}, fifo, bytes, r);
    if (HasFatalFailure()) return;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytes.find("lagrange-resample"), std::string::npos);
    std::ofstream(saved, std::ios::binary) << bytes;
    EXPECT_EQ(read_back(saved).shorts, six_frames_order3);
}

// A copy of the /dev/null node stays that node (making one needs root).
TEST_F(ResampleTool, WritesIntoACharacterDevice) {
    const std::string in = path("in.wav"), node = path("null");
    write_audio(in, 48000, 1, six_frames);
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod";
    const int probe = open(node.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes do not open here";
    close(probe);
    const ToolRun r = run({in, "-o", node});
    EXPECT_EQ(r.status, 0) << r.errors;
    struct stat st {};
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "null"}));
}

// A symbolic link stays a link; the file it leads to is written (made, if
// the link dangles), and keeps its permissions.
TEST_F(ResampleTool, WritesThroughSymbolicLinks) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, six_frames);
    std::ofstream(path("old.wav")) << "old";
    ASSERT_EQ(chmod(path("old.wav").c_str(), 0640), 0);
    ASSERT_EQ(symlink("old.wav", path("to-old.wav").c_str()), 0);
    ASSERT_EQ(symlink("new.wav", path("to-new.wav").c_str()), 0);
    for (const char *link : {"to-old.wav", "to-new.wav"}) {
        const ToolRun r = run({in, "-o", path(link), "-r", "48000"});
        EXPECT_EQ(r.status, 0) << r.errors;
    }
    for (const auto &[link, target] :
         {std::pair{"to-old.wav", "old.wav"}, std::pair{"to-new.wav", "new.wav"}}) {
        char buffer[64] = {};
        ASSERT_GT(readlink(path(link).c_str(), buffer, sizeof buffer - 1), 0) << link;
        EXPECT_STREQ(buffer, target);
        EXPECT_EQ(read_back(path(target)).shorts, six_frames_order3) << target;
    }
    struct stat st {};
    ASSERT_EQ(stat(path("old.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(has_temporary_file());
}

// ---- Signals ------------------------------------------------------------------

struct SignalCase {
    const char *name;
    int signal;
    int status;
};

class Interrupted : public ResampleTool, public ::testing::WithParamInterface<SignalCase> {};

// A long render (at 1000 Hz played at 768000 Hz a 1024-frame pass moves
// floor(1023 × 1000 / 768000) = 1 frame: 240000 passes, 246 million frames),
// stopped once its temporary file grows past 1 MiB:
// the temporary file goes, no output appears, and the status says which
// signal it was.
TEST_P(Interrupted, LeaveNoFileBehind) {
    const std::string in = path("in.wav"), out = path("out.wav");
    std::vector<int16_t> tone(240000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    write_audio(in, 8000, 1, tone);
    const pid_t pid = spawn({in, "-o", out, "--playback-rate", "1000", "-r", "768000"});
    ASSERT_GT(pid, 0);
    bool growing = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!growing && std::chrono::steady_clock::now() < give_up) {
        for (const std::string &name : listing()) {
            std::error_code ignored;
            if (name.find(".partial-") != std::string::npos &&
                std::filesystem::file_size(path(name), ignored) > (1u << 20)) {
                growing = true;
            }
        }
        if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    const ToolRun r = finish(pid);
    EXPECT_TRUE(growing) << "the render never got under way";
    EXPECT_EQ(r.status, GetParam().status) << r.errors;
    EXPECT_EQ(listing(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                           SignalCase{"Terminate", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- What a run says --------------------------------------------------------

struct SummaryCase {
    const char *name;
    std::vector<std::string> arguments;  // after IN -o OUT
    const char *input_facts;             // what the line says of the input
    const char *output_facts;            // of the output, after its frames and duration
    const char *how;                     // order and pass restarts
};

class Summary : public ResampleTool, public ::testing::WithParamInterface<SummaryCase> {};

// On success one line on stderr: the input, the output (its frames as the
// file holds them), the order and the pitch error of the pass restarts.
TEST_P(Summary, SaysWhatWasDone) {
    const SummaryCase &c = GetParam();
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 2, std::vector<int16_t>(2 * 4410, 100));
    std::vector<std::string> arguments = {in, "-o", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    const Read back = read_back(out);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s",
                  static_cast<double>(back.info.frames) / back.info.samplerate);
    const std::string expected = "lagrange-resample: " + in + " (" + c.input_facts + ") \u2192 " +
                                 out + " (" + std::to_string(back.info.samplerate) + " Hz, " +
                                 c.output_facts + std::to_string(back.info.frames) + " frames, " +
                                 duration + ", WAV, 16-bit); " + c.how + "\n";
    EXPECT_EQ(r.errors, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Summary,
    ::testing::Values(
        // step = single(44100 / 48000) = 0.91875 (to 1e-8); the 1024th
        // position is 1023 × 0.91875 = 939.88, so a pass moves 939 frames
        // where 1024 × 0.91875 = 940.8 would keep the pitch:
        // 1200 · log2(939 / 940.8) = −3.31 cents.
        SummaryCase{"Defaults",
                    {},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 3, pass restarts: \u22123.3 cents at 1024-frame passes"},
        // Step 1: a 512-frame pass moves 511 frames: 1200 · log2(511 / 512) = −3.385.
        SummaryCase{"EqualRatesShortPasses",
                    {"-r", "44100", "--pass-frames", "512", "--order", "1.5"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 1.5, pass restarts: \u22123.4 cents at 512-frame passes"},
        SummaryCase{"OneChannelRight",
                    {"-c", "1", "--channel", "right"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s; right channel",
                    "1 channel, ",
                    "order 2 (fixed for one-channel output), pass restarts: \u22123.3 cents at "
                    "1024-frame passes"},
        // --flush adds ceil(3 × 0.91875) = 3 frames of silence.
        SummaryCase{"Flushed",
                    {"--flush"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s; 3 frames of silence after",
                    "2 channels, ",
                    "order 3, pass restarts: \u22123.3 cents at 1024-frame passes"}),
    [](const ::testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

struct NoteCase {
    const char *name;
    std::vector<std::string> arguments;  // after IN -o OUT
    const char *note;                    // "" for none
};

class Notes : public ResampleTool, public ::testing::WithParamInterface<NoteCase> {};

// An option that cannot change the result is named once; -q keeps quiet.
// The output is the same as without the option.
TEST_P(Notes, SayOnceWhenAnOptionHasNoEffect) {
    const NoteCase &c = GetParam();
    const std::string in = path("in.wav"), plain = path("plain.wav"), out = path("out.wav");
    std::vector<int16_t> tone(2 * 2000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(9000 * std::sin(0.3 * i));
    write_audio(in, 44100, 2, tone);
    std::vector<std::string> arguments = {in, "-o", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string note = std::string("lagrange-resample: note: ") + c.note;
    if (*c.note == '\0') {
        EXPECT_EQ(r.errors.find("note:"), std::string::npos) << r.errors;
    } else {
        EXPECT_EQ(r.errors.find(note), 0u) << r.errors;
        EXPECT_EQ(r.errors.find("note:", note.size()), std::string::npos) << r.errors;
        // Without the option that had no effect, the same file.
        std::vector<std::string> without = {in, "-o", plain, "-c", c.arguments[1]};
        ASSERT_EQ(run(without).status, 0);
        EXPECT_EQ(text_of(plain), text_of(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, Notes,
    ::testing::Values(NoteCase{"OrderWithOneChannel",
                               {"-c", "1", "--order", "0"},
                               "--order has no effect with one-channel output"},
                      NoteCase{"OrderWithTwoChannels", {"-c", "2", "--order", "0"}, ""},
                      NoteCase{"QuietOrderWithOneChannel", {"-c", "1", "--order", "0", "-q"}, ""},
                      NoteCase{"ChannelWithTwoChannels",
                               {"-c", "2", "--channel", "left"},
                               "--channel has no effect"}),
    [](const ::testing::TestParamInfo<NoteCase> &info) { return std::string(info.param.name); });

TEST_F(ResampleTool, QuietSaysNothingOnSuccess) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    const ToolRun r = run({"--quiet", in, "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(exists(out));
}

// The shortest pass that works, by the arithmetic the message promises: at
// step single(44100 / 96000) = 0.459375 the positions are 0, 0.459, 0.919,
// 1.378, so a pass must have 4 frames to get past the frame it starts on.
TEST_F(ResampleTool, ShortestPassNamedWorks) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 1, {1, 2, 3, 4});
    const ToolRun three = run({in, "-o", out, "-r", "96000", "--pass-frames", "3"});
    EXPECT_EQ(three.status, 1);
    EXPECT_NE(three.errors.find("raise --pass-frames to 4 or more"), std::string::npos)
        << three.errors;
    EXPECT_EQ(run({in, "-o", out, "-r", "96000", "--pass-frames", "4"}).status, 0);
}

// Run from a folder that holds files named like the libraries it needs, the
// tool loads its own: the stand-in host and libsndfile from where it was
// built or installed, and a provider named without a folder from the
// current one, as any other file name on its command line.
TEST_F(ResampleTool, LoadsNoLibraryFromTheCurrentFolderUnasked) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    std::ofstream(path("libsndfile.so.1")) << "not a library";
    working_folder = folder;
    const ToolRun r = run({in, "-o", out, "-r", "48000"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_back(out).shorts, six_frames_order3);
}

TEST_F(ResampleTool, ProviderWithoutAFolderIsTheCurrentFolders) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    std::ofstream(path("liblagrange.so")) << "not a library";
    working_folder = folder;
    const ToolRun r = run({in, "-o", out, "--provider", "liblagrange.so"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot load the provider: ./liblagrange.so: "), std::string::npos)
        << r.errors;
    EXPECT_FALSE(exists(out));
}

// ---- Errors -----------------------------------------------------------------

struct ErrorCase {
    const char *name;
    // "IN", "OUT", "BAD", "THREE", "DIR", "SOCKET", "BLOCK" stand for things
    // the test makes.
    std::vector<std::string> arguments;
    const char *message;
    int status;
};

class ResampleToolErrors : public ResampleTool, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ResampleToolErrors, SayWhyAndLeaveNoOutput) {
    const std::string in = path("in.wav"), bad = path("bad.wav"), three = path("three.wav"),
                      dir = path("dir"), socket_path = path("socket"), block = path("block");
    write_audio(in, 44100, 1, {1, 2, 3, 4});
    write_audio(three, 44100, 3, {1, 2, 3, 4, 5, 6});
    std::ofstream(bad) << "not a sound file";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::pair<std::string, std::string> stand_ins[] = {
        {"IN", in},   {"OUT", path("out")},    {"BAD", bad},    {"THREE", three},
        {"DIR", dir}, {"SOCKET", socket_path}, {"BLOCK", block}};
    std::vector<std::string> arguments;
    for (std::string a : GetParam().arguments) {
        if (a == "BLOCK" && mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) {
            close(listener);
            GTEST_SKIP() << "no mknod";
        }
        if (a == "OUT") a = "OUT.wav";
        // A stand-in alone, or followed by an extension or a name in it.
        for (const auto &[token, made] : stand_ins) {
            if (a.rfind(token, 0) == 0 &&
                (a.size() == token.size() || a[token.size()] == '.' || a[token.size()] == '/')) {
                a = made + a.substr(token.size());
                break;
            }
        }
        arguments.push_back(a);
    }
    const std::vector<std::string> before = listing();
    const ToolRun r = run(arguments);
    close(listener);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.errors.find(GetParam().message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("lagrange-resample: "), 0u) << r.errors;
    EXPECT_EQ(lines(r.errors), 1u) << r.errors;
    // Nothing made, nothing replaced, no temporary file left.
    EXPECT_EQ(listing(), before);
    struct stat st {};
    EXPECT_TRUE(stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ResampleToolErrors,
    ::testing::Values(
        ErrorCase{"MissingInput",
                  {"/nonexistent/in.wav", "-o", "OUT"},
                  "cannot read /nonexistent/in.wav",
                  1},
        ErrorCase{"NotASoundFile", {"BAD", "-o", "OUT"}, "cannot read", 1},
        ErrorCase{"ThreeChannels", {"THREE", "-o", "OUT"}, "unsupported: 3 channels", 1},
        ErrorCase{"RateZero", {"IN", "-o", "OUT", "-r", "0"}, "output rate out of range", 2},
        ErrorCase{
            "RateNotANumber", {"IN", "-o", "OUT", "--rate=fast"}, "output rate out of range", 2},
        ErrorCase{
            "OrderAboveThree", {"IN", "-o", "OUT", "--order", "3.5"}, "order out of range", 2},
        ErrorCase{"OrderNaN", {"IN", "-o", "OUT", "--order", "nan"}, "order out of range", 2},
        ErrorCase{"BadChannel",
                  {"IN", "-o", "OUT", "--channel", "centre"},
                  "channel must be mix, left or right",
                  2},
        ErrorCase{"UnknownOption", {"IN", "-o", "OUT", "--loud"}, "unknown option: --loud", 2},
        ErrorCase{"MissingValue", {"IN", "-o", "OUT", "--rate"}, "option --rate needs a value", 2},
        ErrorCase{"ValueForAFlag",
                  {"IN", "-o", "OUT", "--flush=yes"},
                  "option --flush takes no value",
                  2},
        ErrorCase{"TwoInputs", {"IN", "IN", "-o", "OUT"}, "more than one input file", 2},
        ErrorCase{"NoOutput", {"IN"}, "no output file", 2},
        ErrorCase{"UnknownExtension",
                  {"IN", "-o", "OUT.mp3"},
                  "unknown output extension .mp3 (known: wav, flac, ogg, aiff, aif, au, caf, "
                  "w64, rf64)",
                  2},
        ErrorCase{"NoExtension", {"IN", "-o", "DIR/out"}, "has no extension (known: wav,", 2},
        ErrorCase{"FloatFlac",
                  {"IN", "-o", "OUT.flac", "-f", "f32"},
                  "FLAC holds integer samples only",
                  2},
        ErrorCase{"FloatOgg",
                  {"IN", "-o", "OUT.ogg", "-f", "f32"},
                  "Ogg Vorbis has no sample type to choose",
                  2},
        ErrorCase{"UnwritableOutput",
                  {"IN", "-o", "/nonexistent/out.wav"},
                  "cannot write /nonexistent/out.wav",
                  1},
        ErrorCase{"Directory", {"IN", "-o", "DIR"}, "it is a directory", 1},
        ErrorCase{"Socket", {"IN", "-o", "SOCKET"}, "it is a socket", 1},
        ErrorCase{"BlockDevice", {"IN", "-o", "BLOCK"}, "it is a block device", 1},
        ErrorCase{"PassTooShort",
                  {"IN", "-o", "OUT", "-r", "96000", "--pass-frames", "2"},
                  "pass is too short",
                  1},
        ErrorCase{"MissingProvider",
                  {"IN", "-o", "OUT", "--provider", "/nonexistent/liblagrange.so"},
                  "cannot load the provider: /nonexistent/liblagrange.so: cannot open shared "
                  "object file: No such file or directory",
                  1}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

}  // namespace
