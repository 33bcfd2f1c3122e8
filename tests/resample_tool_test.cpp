// lagrange-resample as a user runs it: known inputs give known output files,
// every error gives one line, a non-zero exit and no output file, and a run
// says what it did.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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
    // `input_fd`, or `in_file` (or /dev/null; closed when `input_closed`).
    // It runs under the
    // resource `limits`, as the user `run_as` when set, with `environment`
    // added to this process's.
    static constexpr int closed_output = -2;
    pid_t spawn(std::vector<std::string> arguments, int out_fd = -1,
                const std::string &in_file = "/dev/null") {
        arguments.insert(arguments.begin(), LAGRANGE_RESAMPLE_PATH);
        std::vector<char *> argv;
        for (std::string &a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char **e = environ; *e != nullptr; ++e) variables.push_back(*e);
        std::vector<char *> envp;
        for (std::string &v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        const pid_t pid = fork();
        if (pid != 0) return pid;
        // The child: descriptors, limits and user, then the tool.
        auto put = [](const char *file, int fd, int flags) {
            const int opened = open(file, flags, 0644);
            if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
            if (opened != fd) close(opened);
        };
        if (input_closed) {
            close(0);
        } else if (input_fd >= 0) {
            if (dup2(input_fd, 0) < 0) _exit(126);
        } else {
            put(in_file.c_str(), 0, O_RDONLY);
        }
        if (errors_closed) {
            close(2);
        } else {
            put(errors_file.c_str(), 2, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (out_fd >= 0) {
            if (dup2(out_fd, 1) < 0) _exit(126);
        } else if (out_fd == closed_output) {
            close(1);
        } else {
            put("/dev/null", 1, O_WRONLY);
        }
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (const auto &[resource, limit] : limits) {
            const rlimit both{limit, limit};
            if (setrlimit(resource, &both) != 0) _exit(126);
        }
        if (run_as) {
            if (setgroups(0, nullptr) != 0 || setgid(run_as->second) != 0 ||
                setuid(run_as->first) != 0) {
                _exit(126);
            }
        }
        if (!working_folder.empty() && chdir(working_folder.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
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
        const int type = format & SF_FORMAT_SUBMASK;
        if constexpr (std::is_same_v<Sample, int16_t>) {
            if (type == SF_FORMAT_FLOAT || type == SF_FORMAT_DOUBLE) {
                // libsndfile stores shorts in a float file unscaled: scale
                // them to full scale 1.0 as a float file holds them.
                std::vector<double> scaled(samples.begin(), samples.end());
                for (double &v : scaled) v /= 32768.0;
                sf_writef_double(f, scaled.data(), frames);
            } else {
                sf_writef_short(f, samples.data(), frames);
            }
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

    // Every sample of a file as libsndfile reads it, normalized: integers
    // divided by their full scale, floats as they are.
    static std::vector<double> read_doubles(const std::string &file) {
        SF_INFO info{};
        SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
        if (f == nullptr) return {};
        // Read to the end: a streamed file's header may give no length.
        std::vector<double> samples, block(4096 * static_cast<size_t>(info.channels));
        for (sf_count_t got; (got = sf_readf_double(f, block.data(), 4096)) > 0;) {
            samples.insert(samples.end(), block.begin(), block.begin() + got * info.channels);
        }
        sf_close(f);
        return samples;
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
            if (name.find(".lagrange-") != std::string::npos) return true;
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
    bool errors_closed = false, input_closed = false;
    int input_fd = -1;  // the tool's standard input, when not -1
    std::vector<std::pair<int, rlim_t>> limits;
    std::optional<std::pair<uid_t, gid_t>> run_as;
    std::vector<std::string> environment;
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
    for (const char *range : {"1000 to 768000 (default 48000)",
                              "48k and 44.1k",
                              "0 to 3",
                              "1 to 4194304",
                              "-c, --channels 1|2",
                              "--channel mix|left|right",
                              "(L+R)/2 rounded to nearest (default mix)",
                              "s8|u8|s16|s24|s32|f32",
                              "8|16|24|32",
                              "wav, flac, ogg, aiff (aif), au, caf,",
                              "au, flac\n                           and ogg stream",
                              "-t, --type TYPE",
                              "--gain DB",
                              "-v, --volume FACTOR",
                              "--force",
                              "--flush",
                              "-q, --quiet",
                              "--version",
                              "130 SIGINT",
                              "1 to 8 channels"}) {
        EXPECT_NE(text.find(range), std::string::npos) << range;
    }
}

// "lagrange-resample VERSION", the project's version.
TEST_F(ResampleTool, VersionIsTheProjects) {
    const std::string printed = path("version.txt");
    const int fd = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const ToolRun r = run({"--version"}, fd);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text_of(printed), "lagrange-resample " LAGRANGE_VERSION "\n");
    EXPECT_EQ(r.errors, "");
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

// What clips on reading is counted per channel and said: the provider
// plays 16-bit samples, so no gain after it can bring these back. Channel
// 1: 1.5 and −1.2 beyond, 0.5 within; channel 2: 2.0 beyond, 32767.4 / 32768
// rounds to 32767 and −32768.5 / 32768 to −32768 (ties to even): within.
TEST_F(ResampleTool, ClippingOnReadingIsCountedPerChannel) {
    const std::string in = path("in.wav"), out = path("out.wav");
    const double lsb = 1.0 / 32768;
    write_doubles(in, 48000, 2, {1.5, 0.1, 0.5, 2.0, -1.2, 32767.4 * lsb, 0.0, -32768.5 * lsb},
                  SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const ToolRun r = run({in, "-o", out, "-r", "48000", "--order", "0", "-q"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "lagrange-resample: warning: " + in +
                            ": samples beyond full scale were clipped to 16 bits on reading, 2 "
                            "in channel 1 and 1 in channel 2 (the provider plays 16-bit samples; "
                            "--gain acts after it)\n");
    EXPECT_EQ(read_back(out).shorts,
              (std::vector<int16_t>{32767, 3277, 16384, 32767, -32768, 32767, 0, -32768}));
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

class Interrupted : public ResampleTool, public ::testing::WithParamInterface<SignalCase> {
protected:
    // Whether the process has a file open in the test's folder (named, or
    // without a name) that has grown past `bytes`.
    bool writing_past(pid_t pid, uintmax_t bytes) const {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(fds, ignored)) {
            char target[PATH_MAX + 1] = {};
            if (readlink(entry.path().c_str(), target, PATH_MAX) <= 0) continue;
            struct stat st {};
            if (std::string(target).rfind(folder + "/", 0) == 0 &&
                stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uintmax_t>(st.st_size) > bytes) {
                return true;
            }
        }
        return false;
    }
};

// A long render (at 1000 Hz played at 768000 Hz a 1024-frame pass moves
// floor(1023 × 1000 / 768000) = 1 frame: 240000 passes, 246 million frames)
// over an existing output, stopped by a signal once the file it writes has
// grown past 1 MiB: nothing is left but the input and the old output, which
// is untouched, and the status says which signal it was (128 + the signal,
// or killed by it for SIGKILL, which no program can catch: the file being
// written has no name until it is complete).
TEST_P(Interrupted, LeaveNoFileBehind) {
    const std::string in = path("in.wav"), out = path("out.wav");
    std::vector<int16_t> tone(240000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
    write_audio(in, 8000, 1, tone);
    std::ofstream(out) << "old";
    const pid_t pid = spawn({in, "-o", out, "--playback-rate", "1000", "-r", "768000"});
    ASSERT_GT(pid, 0);
    bool growing = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!growing && std::chrono::steady_clock::now() < give_up) {
        growing = writing_past(pid, 1u << 20);
        if (!growing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(pid, GetParam().signal), 0);
    const ToolRun r = finish(pid);
    EXPECT_TRUE(growing) << "the render never got under way";
    EXPECT_EQ(r.status, GetParam().status) << r.errors;
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
    EXPECT_EQ(text_of(out), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, 130}, SignalCase{"Terminate", SIGTERM, 143},
                      SignalCase{"HangUp", SIGHUP, 129}, SignalCase{"Quit", SIGQUIT, 131},
                      SignalCase{"User1", SIGUSR1, 138}, SignalCase{"User2", SIGUSR2, 140},
                      SignalCase{"Alarm", SIGALRM, 142}, SignalCase{"BrokenPipe", SIGPIPE, 141},
                      SignalCase{"CpuTimeLimit", SIGXCPU, 152},
                      SignalCase{"VirtualAlarm", SIGVTALRM, 154},
                      SignalCase{"Profiling", SIGPROF, 155},
                      SignalCase{"RealTime", SIGRTMIN, 128 + SIGRTMIN},
                      SignalCase{"Kill", SIGKILL, -SIGKILL}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// Past the file size limit (ulimit -f) a write fails with "File too large"
// instead of SIGXFSZ killing the program: one line, exit 1, the existing
// output untouched and no temporary file, whatever the container (the Ogg
// Vorbis writer's own message says nothing of the cause).
class FileSizeLimit : public ResampleTool, public ::testing::WithParamInterface<const char *> {};

TEST_P(FileSizeLimit, IsACleanError) {
    const std::string in = path("in.wav"), out = path(std::string("out.") + GetParam());
    std::mt19937 noise(7);
    std::vector<int16_t> samples(2 * 48000 * 20);
    for (int16_t &v : samples) v = static_cast<int16_t>(noise() % 40000) - 20000;
    write_audio(in, 48000, 2, samples);
    std::ofstream(out) << "old";
    limits = {{RLIMIT_FSIZE, 1u << 18}};
    const ToolRun r = run({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "lagrange-resample: cannot write " + out + ": File too large\n");
    EXPECT_EQ(text_of(out), "old");
    EXPECT_FALSE(has_temporary_file());
    EXPECT_EQ(listing().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Containers, FileSizeLimit, ::testing::Values("wav", "flac", "ogg", "au"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// ---- What a run says --------------------------------------------------------

struct SummaryCase {
    const char *name;
    size_t frames;                       // of the two-channel input at 44100 Hz
    std::vector<std::string> arguments;  // after IN -o OUT
    const char *input_facts;             // what the line says of the input
    const char *output_facts;            // of the output, before its frames and duration
    const char *how;                     // order, gain and pitch error
};

class Summary : public ResampleTool, public ::testing::WithParamInterface<SummaryCase> {};

// On success one line on stderr: the input, the output (its frames as the
// file holds them), the order that played, and the pitch error of the
// passes mixed: 1200 · log2(position of the last output frame / ((output
// frames − 1) × playback / output rate)). Counts of one are singular.
TEST_P(Summary, SaysWhatWasDone) {
    const SummaryCase &c = GetParam();
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 2, std::vector<int16_t>(2 * c.frames, 100));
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
                                 c.output_facts + std::to_string(back.info.frames) +
                                 (back.info.frames == 1 ? " frame, " : " frames, ") + duration +
                                 ", WAV, 16-bit); " + c.how + "\n";
    EXPECT_EQ(r.errors, expected);
}

// The numbers below: step = single(44100 / 48000) = 0.918749988; the last
// position of a 1024-frame pass is the single sum of 1023 steps, 939.88, so
// a pass moves 939 frames. 4410 frames: four passes from frames 0, 939,
// 1878 and 2817, then one from 3756 that runs out after 712 frames (its
// position 711 × 0.91875 = 653.2 is the last below the 654 frames left):
// 4 × 1024 + 712 = 4808 frames, the last at 3756 + 653.23 = 4409.23, where
// 4807 × 0.91875 = 4416.43 would keep the pitch: 1200 · log2(4409.23 /
// 4416.43) = −2.82 cents.
INSTANTIATE_TEST_SUITE_P(
    Lines, Summary,
    ::testing::Values(
        SummaryCase{"Defaults",
                    4410,
                    {},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 3, pitch error \u22122.8 cents at 1024-frame passes"},
        // Step 1, 512-frame passes moving 511 frames: eight from frames 0 to
        // 3577, one from 4088 with the 322 frames left: 4418 frames, the
        // last at 4409 where 4417 keeps the pitch: 1200 · log2(4409 / 4417)
        // = −3.14. --order 1.5 plays as order 2 (to nearest, ties to even).
        SummaryCase{"OrderOneAndAHalfPlaysTwo",
                    4410,
                    {"-r", "44100", "--pass-frames", "512", "--order", "1.5"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 2, pitch error \u22123.1 cents at 512-frame passes"},
        SummaryCase{"OrderTwoPointSevenPlaysThree",
                    4410,
                    {"--order", "2.7"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 3, pitch error \u22122.8 cents at 1024-frame passes"},
        SummaryCase{"OrderOneHalfPlaysZero",
                    4410,
                    {"--order", "0.5"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 0, pitch error \u22122.8 cents at 1024-frame passes"},
        SummaryCase{"OrderNegativeZeroPlaysZero",
                    4410,
                    {"--order", "-0"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 0, pitch error \u22122.8 cents at 1024-frame passes"},
        SummaryCase{"OneChannelRight",
                    4410,
                    {"-c", "1", "--channel", "right"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s; right channel",
                    "1 channel, ",
                    "order 2 (fixed for one-channel output), pitch error \u22122.8 cents at "
                    "1024-frame passes"},
        // --flush adds ceil(3 × 0.91875) = 3 frames of silence: the last
        // pass makes 716 frames, the last at 3756 + 656.9: −2.82 cents.
        SummaryCase{"Flushed",
                    4410,
                    {"--flush"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s; 3 frames of silence after",
                    "2 channels, ",
                    "order 3, pitch error \u22122.8 cents at 1024-frame passes"},
        // 20 · log10(0.5) = −6.02 dB.
        SummaryCase{"Volume",
                    4410,
                    {"-v", "0.5"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 3, gain \u22126.0 dB, pitch error \u22122.8 cents at 1024-frame passes"},
        SummaryCase{"InvertingVolume",
                    4410,
                    {"-v", "-2"},
                    "44100 Hz, 2 channels, 4410 frames, 0.100 s",
                    "2 channels, ",
                    "order 3, gain 6.0 dB inverted, pitch error \u22122.8 cents at 1024-frame "
                    "passes"},
        // One frame at equal rates makes one (position 0); no pitch to measure.
        SummaryCase{"OneFrame",
                    1,
                    {"-r", "44100"},
                    "44100 Hz, 2 channels, 1 frame, 0.000 s",
                    "2 channels, ",
                    "order 3"},
        // The whole 2 s in one pass: it runs out after 95960 frames, whose
        // last position is the single sum of 95959 steps, 88199.789, where
        // 95959 × 0.91875 = 88162.331 keeps the pitch: +0.74 cents (the
        // single-precision position drifts; it does not restart).
        SummaryCase{"OnePass",
                    88200,
                    {"--pass-frames", "4194304"},
                    "44100 Hz, 2 channels, 88200 frames, 2.000 s",
                    "2 channels, ",
                    "order 3, pitch error +0.7 cents in one pass"}),
    [](const ::testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

// The silence appended, in the singular: ceil(3 × single(44100 / 192000)) =
// ceil(0.689) = 1 frame.
TEST_F(ResampleTool, OneFrameOfSilenceIsSingular) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, 1, std::vector<int16_t>(100, 100));
    const ToolRun r = run({in, "-o", out, "--flush", "-r", "192000"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("100 frames, 0.002 s; 1 frame of silence after) \u2192"),
              std::string::npos)
        << r.errors;
}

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
    // "IN", "OUT", "BAD", "NINE", "SIX", "MEGA", "LINKED", "DIR", "SOCKET",
    // "BLOCK" stand for things the test makes, in the arguments and the
    // message alike.
    std::vector<std::string> arguments;
    const char *message;
    int status;
};

class ResampleToolErrors : public ResampleTool, public ::testing::WithParamInterface<ErrorCase> {
protected:
    // `text` with each stand-in (not part of a longer capitalised word)
    // replaced by what it stands for.
    std::string substituted(std::string text) const {
        for (const auto &[token, made] : stand_ins) {
            for (size_t at = text.find(token); at != std::string::npos;
                 at = text.find(token, at + 1)) {
                const size_t after = at + token.size();
                const bool alone =
                    (at == 0 || !std::isupper(static_cast<unsigned char>(text[at - 1]))) &&
                    (after == text.size() ||
                     !std::isupper(static_cast<unsigned char>(text[after])));
                if (alone) {
                    text.replace(at, token.size(), made);
                    at += made.size() - 1;
                }
            }
        }
        return text;
    }
    std::vector<std::pair<std::string, std::string>> stand_ins;
};

TEST_P(ResampleToolErrors, SayWhyAndLeaveNoOutput) {
    const std::string in = path("in.wav"), bad = path("bad.wav"), nine = path("nine.wav"),
                      six = path("six.wav"), mega = path("mega.wav"), linked = path("linked.wav"),
                      dir = path("dir"), socket_path = path("socket"), block = path("block");
    write_audio(in, 44100, 1, {1, 2, 3, 4});
    write_audio(nine, 44100, 9, std::vector<int16_t>(18, 5));
    write_audio(six, 44100, 6, std::vector<int16_t>(12, 5));
    write_audio(mega, 1000000, 1, {1, 2, 3, 4});
    std::ofstream(linked) << "old";
    ASSERT_EQ(link(linked.c_str(), path("other.wav").c_str()), 0);
    std::ofstream(bad) << "not a sound file";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    stand_ins = {{"IN", in},         {"OUT", path("out")}, {"BAD", bad},
                 {"NINE", nine},     {"SIX", six},         {"MEGA", mega},
                 {"LINKED", linked}, {"DIR", dir},         {"SOCKET", socket_path},
                 {"BLOCK", block}};
    std::vector<std::string> arguments;
    for (std::string a : GetParam().arguments) {
        if (a == "BLOCK" && mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) {
            close(listener);
            GTEST_SKIP() << "no mknod";
        }
        if (a == "OUT") a = "OUT.wav";
        arguments.push_back(substituted(a));
    }
    const std::vector<std::string> before = listing();
    const ToolRun r = run(arguments);
    close(listener);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.errors.find(substituted(GetParam().message)), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("lagrange-resample: "), 0u) << r.errors;
    EXPECT_EQ(lines(r.errors), 1u) << r.errors;
    // Nothing made, nothing replaced, no temporary file left.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(text_of(linked), "old");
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
        ErrorCase{
            "InputIsADirectory", {"DIR", "-o", "OUT"}, "cannot read DIR: it is a directory", 1},
        ErrorCase{"NineChannels", {"NINE", "-o", "OUT"}, "unsupported: 9 channels (1 to 8", 1},
        ErrorCase{"ChannelsOptionWithSixChannels",
                  {"SIX", "-o", "OUT", "-c", "2"},
                  "SIX has 6 channels: -c chooses between one- and two-channel output of a one- "
                  "or two-channel input (more keep their channels)",
                  1},
        ErrorCase{"RateOfAMegahertz",
                  {"MEGA", "-o", "OUT"},
                  "MEGA: unsupported sample rate 1000000 Hz (1000 to 768000 are played; "
                  "--playback-rate plays it at another)",
                  1},
        ErrorCase{"RateZero",
                  {"IN", "-o", "OUT", "-r", "0"},
                  "output rate out of range (1000 to 768000 Hz): 0",
                  2},
        ErrorCase{"RateNotANumber",
                  {"IN", "-o", "OUT", "--rate=fast"},
                  "output rate not a number: fast",
                  2},
        ErrorCase{"RateInKiloHertzOutOfRange",
                  {"IN", "-o", "OUT", "-r", "1000k"},
                  "output rate out of range (1000 to 768000 Hz): 1000k",
                  2},
        ErrorCase{"RateWithAFraction",
                  {"IN", "-o", "OUT", "-r", "44.1"},
                  "output rate not a whole number of Hz: 44.1",
                  2},
        ErrorCase{"RateWithAFractionOfAHertz",
                  {"IN", "-o", "OUT", "-r", "44.1005k"},
                  "output rate not a whole number of Hz: 44.1005k",
                  2},
        ErrorCase{"PlaybackRateNotANumber",
                  {"IN", "-o", "OUT", "--playback-rate", "48kHz"},
                  "playback rate not a number: 48kHz",
                  2},
        ErrorCase{
            "OrderAboveThree", {"IN", "-o", "OUT", "--order", "3.5"}, "order out of range", 2},
        ErrorCase{"OrderNaN", {"IN", "-o", "OUT", "--order", "nan"}, "order out of range", 2},
        ErrorCase{"BadChannel",
                  {"IN", "-o", "OUT", "--channel", "centre"},
                  "channel must be mix, left or right",
                  2},
        ErrorCase{"GainOutOfRange",
                  {"IN", "-o", "OUT", "--gain", "300"},
                  "gain out of range (-200 to 200 dB): 300",
                  2},
        ErrorCase{"GainNotANumber",
                  {"IN", "-o", "OUT", "--gain", "loud"},
                  "gain out of range (-200 to 200 dB): loud",
                  2},
        ErrorCase{"VolumeOutOfRange",
                  {"IN", "-o", "OUT", "-v", "-1e11"},
                  "volume factor out of range (at most 1e10 either way): -1e11",
                  2},
        ErrorCase{
            "BadBits", {"IN", "-o", "OUT", "-b", "12"}, "bits must be 8, 16, 24 or 32: 12", 2},
        ErrorCase{"BadFormat",
                  {"IN", "-o", "OUT", "-f", "s12"},
                  "format must be s8, u8, s16, s24, s32 or f32: s12",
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
                  "w64, rf64; or say which with -t)",
                  2},
        ErrorCase{"UnknownType",
                  {"IN", "-o", "OUT", "-t", "mp3"},
                  "unknown type mp3 (known: wav, flac, ogg, aiff, aif, au, caf, w64, rf64)",
                  2},
        ErrorCase{"NoExtension", {"IN", "-o", "DIR/out"}, "has no extension (known: wav,", 2},
        ErrorCase{"FloatFlac",
                  {"IN", "-o", "OUT.flac", "-f", "f32"},
                  "-f f32: FLAC holds no 32-bit float samples (it holds integers of 8, 16 or 24 "
                  "bits)",
                  2},
        ErrorCase{"ThirtyTwoBitFlac",
                  {"IN", "-o", "OUT.flac", "-b", "32"},
                  "-b 32: FLAC holds no 32-bit samples",
                  2},
        ErrorCase{"SignedEightBitWav",
                  {"IN", "-o", "OUT", "-f", "s8"},
                  "-f s8: WAV holds no 8-bit samples",
                  2},
        ErrorCase{"FloatOgg",
                  {"IN", "-o", "OUT.ogg", "-f", "f32"},
                  "-f f32: Ogg Vorbis has no sample type to choose",
                  2},
        ErrorCase{"BitsOgg",
                  {"IN", "-o", "OUT", "-t", "ogg", "-b", "24"},
                  "-b 24: Ogg Vorbis has no sample type to choose",
                  2},
        // The encoders' limits: libvorbis has setups up to 200000 Hz, FLAC's
        // header holds up to 655350 Hz.
        ErrorCase{"VorbisRate",
                  {"IN", "-o", "OUT.ogg", "-r", "384k"},
                  "-r 384000: Vorbis takes rates up to 200000 Hz",
                  2},
        ErrorCase{"FlacRate",
                  {"IN", "-o", "OUT.flac", "-r", "768000"},
                  "-r 768000: FLAC takes rates up to 655350 Hz",
                  2},
        ErrorCase{"UnwritableOutput",
                  {"IN", "-o", "/nonexistent/out.wav"},
                  "cannot write /nonexistent/out.wav: No such file or directory",
                  1},
        ErrorCase{"HardLinkedOutput",
                  {"IN", "-o", "LINKED"},
                  "cannot write LINKED: it has 2 names (hard links), and a new file in its place "
                  "would leave the others with the old data",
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

// ---- Block by block ---------------------------------------------------------

// Source frames of a test pattern: distinct over long stretches, different
// in every channel.
int16_t pattern(size_t frame, int channel) {
    return static_cast<int16_t>(static_cast<int>((frame * 7 + channel * 3001) % 30001) - 15000);
}

struct BlockCase {
    const char *name;
    int channels;
    int input_rate, output_rate;  // their ratio is the step: 1, 1/2 or 2
    int pass_frames;
    int step_numerator, step_denominator;
};

class PassesAcrossBlocks : public ResampleTool, public ::testing::WithParamInterface<BlockCase> {};

// The input is read, mixed and written a block at a time; each pass must
// still see all the source it reaches. At order 0 a pass plays the frame at
// the integer part of its position, k × step (exact for these steps), and
// moves floor((N − 1) × step) frames; a pass that reaches past the end
// plays the frames before it and is the last. 200003 frames span a dozen
// of the tool's reading blocks; one- and two-channel inputs are one voice,
// more are one voice a channel (one-channel input has two-channel output).
TEST_P(PassesAcrossBlocks, MatchTheirArithmetic) {
    const BlockCase &c = GetParam();
    const size_t frames = 200003;
    std::vector<int16_t> samples(frames * c.channels);
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) samples[i * c.channels + ch] = pattern(i, ch);
    }
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, c.input_rate, c.channels, samples);
    const ToolRun r = run({in, "-o", out, "-r", std::to_string(c.output_rate), "--order", "0",
                           "--pass-frames", std::to_string(c.pass_frames), "-q"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const int out_channels = std::max(c.channels, 2);
    std::vector<int16_t> expected;
    const int64_t n = c.pass_frames, p = c.step_numerator, q = c.step_denominator;
    for (int64_t start = 0; start < static_cast<int64_t>(frames); start += (n - 1) * p / q) {
        int64_t k = 0;
        for (; k < n; ++k) {
            const int64_t frame = start + k * p / q;
            if (frame >= static_cast<int64_t>(frames)) break;
            for (int ch = 0; ch < out_channels; ++ch) {
                expected.push_back(pattern(static_cast<size_t>(frame), c.channels == 1 ? 0 : ch));
            }
        }
        if (k < n) break;
    }
    const Read back = read_back(out);
    EXPECT_EQ(back.info.channels, out_channels);
    ASSERT_EQ(back.shorts.size(), expected.size());
    EXPECT_TRUE(back.shorts == expected)
        << "first difference at sample "
        << std::mismatch(back.shorts.begin(), back.shorts.end(), expected.begin()).first -
               back.shorts.begin();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PassesAcrossBlocks,
    ::testing::Values(BlockCase{"EqualRatesOneChannel", 1, 48000, 48000, 1024, 1, 1},
                      BlockCase{"HalfStepTwoChannels", 2, 24000, 48000, 1024, 1, 2},
                      BlockCase{"DoubleStepThreeChannels", 3, 96000, 48000, 1024, 2, 1},
                      BlockCase{"OddPassesEightChannels", 8, 24000, 48000, 7, 1, 2},
                      BlockCase{"PassLongerThanABlock", 2, 48000, 48000, 65536, 1, 1},
                      BlockCase{"DoubleStepPassReachingTwoBlocks", 1, 96000, 48000, 20000, 2, 1}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// ---- Memory bounded whatever the length ---------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define LAGRANGE_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAGRANGE_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// Ten minutes of two-channel 16-bit audio at 44100 Hz: 106 MB of samples.
class LongInput : public ResampleTool {
protected:
    static constexpr size_t frames = 10 * 60 * 44100;
    static constexpr rlim_t address_space = 40u << 20;  // 40 MiB, well below the input

    void SetUp() override {
        ResampleTool::SetUp();
#ifdef LAGRANGE_TEST_ADDRESS_SANITIZER
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: the limit is "
                        "shown by the other builds";
#endif
        in = path("long.wav");
        out = path("out.wav");
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<int16_t> block(2 * 65536);
        for (size_t done = 0; done < frames;) {
            const size_t count = std::min<size_t>(65536, frames - done);
            for (size_t i = 0; i < count; ++i) {
                block[2 * i] = pattern(done + i, 0);
                block[2 * i + 1] = pattern(done + i, 1);
            }
            ASSERT_EQ(sf_writef_short(f, block.data(), static_cast<sf_count_t>(count)),
                      static_cast<sf_count_t>(count));
            done += count;
        }
        sf_close(f);
        ASSERT_GT(std::filesystem::file_size(in), 2 * address_space);
    }

    // The frames the passes make, by the pass arithmetic: single-precision
    // positions, full passes moving floor(position of their last frame),
    // and a last pass that makes the frames whose position lies inside.
    static int64_t expected_frames(int64_t source_frames, int32_t playback, int32_t output,
                                   int64_t pass) {
        const float step = static_cast<float>(playback / static_cast<double>(output));
        std::vector<float> positions(static_cast<size_t>(pass));
        for (size_t k = 1; k < positions.size(); ++k) positions[k] = positions[k - 1] + step;
        const int64_t advance = static_cast<int64_t>(std::floor(positions.back()));
        int64_t start = 0, made = 0;
        while (start + advance < source_frames) {
            made += pass;
            start += advance;
        }
        for (float position : positions) {
            if (std::trunc(position) >= static_cast<double>(source_frames - start)) break;
            ++made;
        }
        return made;
    }

    std::string in, out;
};

// The old way, the whole input in memory, dies of std::bad_alloc here.
TEST_F(LongInput, PlaysUnderAMemoryLimitWellBelowItsSize) {
    limits = {{RLIMIT_AS, address_space}};
    const ToolRun r = run({in, "-o", out, "-q"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    const Read back = read_back(out);
    EXPECT_EQ(back.info.frames, expected_frames(frames, 44100, 48000, 1024));
}

// A pass of 4194304 frames needs 32 MiB of accumulators and 15 MiB of the
// source it reaches: beyond the limit, a clean error.
TEST_F(LongInput, RunningOutOfMemoryIsACleanError) {
    limits = {{RLIMIT_AS, address_space}};
    const ToolRun r = run({in, "-o", out, "--pass-frames", "4194304"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors.find("lagrange-resample: out of memory: "), 0u) << r.errors;
    EXPECT_EQ(lines(r.errors), 1u) << r.errors;
    EXPECT_EQ(listing(), std::vector<std::string>{"long.wav"});
}

// ---- Clipping and gain -----------------------------------------------------------

struct ClipCase {
    const char *name;
    int rate;  // of the one- or two-channel input
    int channels;
    std::vector<int16_t> input;
    std::vector<std::string> arguments;  // after IN -o OUT -q
    const char *warning;                 // "" for none
    std::vector<double> expected;        // the output at full scale 1.0
};

class Clipping : public ResampleTool, public ::testing::WithParamInterface<ClipCase> {};

// Saturated samples are counted per channel and said on stderr, with the
// gain (dB, a tenth down from the exact limit) that keeps every sample
// within the output's integers; that gain, given, clips nothing.
TEST_P(Clipping, IsCountedPerChannel) {
    const ClipCase &c = GetParam();
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, c.rate, c.channels, c.input);
    std::vector<std::string> arguments = {in, "-o", out, "-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, *c.warning == '\0'
                            ? ""
                            : "lagrange-resample: warning: " + std::string(c.warning) + "\n");
    EXPECT_EQ(read_doubles(out), c.expected);
}

std::vector<double> sixteen_bit(std::vector<int> values) {
    std::vector<double> scaled;
    for (int v : values) scaled.push_back(v / 32768.0);
    return scaled;
}

// The order-3 overshoot: {32767, −32768} at step 0.5 gives −8200, then
// 49118 (see SixteenBitSaturatesAndFloatDoesNot). The gain that fits:
// 32767 / 49118 = 0.66711, −3.516 dB, a tenth down: −3.6 dB, a factor of
// 10^(−0.18) = 0.660693: −8200 → −5417.7 → −5418, 49118 → 32451.9 → 32452.
const std::vector<int16_t> overshoot = {32767, -32768};
// Two channels at order 0 and equal rates, played as they are: times 2,
// (20000, 10000) (−20000, 17000) (100, −16000) clip in 2 samples of channel
// 1 and 1 of channel 2. The gain that fits: 32767 / 20000 = 1.63835, 4.288
// dB, a tenth down: 4.2 dB, a factor of 1.621810: 32436.2, 16218.1,
// −32436.2, 27570.8, 162.2, −25949.0.
const std::vector<int16_t> loud_pairs = {20000, 10000, -20000, 17000, 100, -16000};

INSTANTIATE_TEST_SUITE_P(
    Outputs, Clipping,
    ::testing::Values(
        ClipCase{"OrderThreeOvershoot",
                 24000,
                 1,
                 overshoot,
                 {"-r", "48000"},
                 "samples clipped in the 16-bit output: 1 in channel 1 and 1 in channel 2; "
                 "--gain -3.6 keeps them all within it",
                 sixteen_bit({0, 0, -8200, -8200, 0, 0, 32767, 32767})},
        ClipCase{"OvershootAtTheGainNamed",
                 24000,
                 1,
                 overshoot,
                 {"-r", "48000", "--gain", "-3.6"},
                 "",
                 sixteen_bit({0, 0, -5418, -5418, 0, 0, 32452, 32452})},
        ClipCase{"TwentyFourBitsClipToo",
                 24000,
                 1,
                 overshoot,
                 {"-r", "48000", "-b", "24"},
                 "samples clipped in the 24-bit output: 1 in channel 1 and 1 in channel 2; "
                 "--gain -3.6 keeps them all within it",
                 {0, 0, -8200 / 32768.0, -8200 / 32768.0, 0, 0, 8388607 / 8388608.0,
                  8388607 / 8388608.0}},
        ClipCase{"FloatKeepsTheOvershoot",
                 24000,
                 1,
                 overshoot,
                 {"-r", "48000", "-f", "f32"},
                 "",
                 sixteen_bit({0, 0, -8200, -8200, 0, 0, 49118, 49118})},
        ClipCase{"VolumeIntoClipping",
                 48000,
                 2,
                 loud_pairs,
                 {"-r", "48000", "--order", "0", "-v", "2"},
                 "samples clipped in the 16-bit output: 2 in channel 1 and 1 in channel 2; "
                 "--gain 4.2 keeps them all within it",
                 sixteen_bit({32767, 20000, -32768, 32767, 200, -32000})},
        ClipCase{"VolumeAtTheGainNamed",
                 48000,
                 2,
                 loud_pairs,
                 {"-r", "48000", "--order", "0", "--gain", "4.2"},
                 "",
                 sixteen_bit({32436, 16218, -32436, 27571, 162, -25949})}),
    [](const ::testing::TestParamInfo<ClipCase> &info) { return std::string(info.param.name); });

// The gain acts where the accumulators become output samples, never on
// what the provider reads: a float input of 1.5 is clipped to 32767 on
// reading whatever the gain, and -v 0.5 then makes 16383.5 → 16384 (ties
// to even), not 0.75 × 32768 = 24576; in 24 bits -v 0.5 keeps the half of
// 1001 that 16 bits would round: 1001 × 256 / 2 = 128128.
TEST_F(ResampleTool, GainActsOnTheOutputNotTheInput) {
    const std::string loud = path("loud.wav"), odd = path("odd.wav"), out = path("out.wav");
    write_doubles(loud, 48000, 1, {1.5}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run({loud, "-o", out, "-r", "48000", "--order", "0", "-v", "0.5"}).status, 0);
    EXPECT_EQ(read_back(out).shorts, (std::vector<int16_t>{16384, 16384}));
    write_audio(odd, 48000, 1, {1001, -1001});
    ASSERT_EQ(run({odd, "-o", out, "-r", "48000", "--order", "0", "-v", "0.5", "-b", "24"}).status,
              0);
    EXPECT_EQ(read_doubles(out), (std::vector<double>{128128 / 8388608.0, 128128 / 8388608.0,
                                                      -128128 / 8388608.0, -128128 / 8388608.0}));
    // --gain 6: 1000 × 10^0.3 = 1995.26 → 1995.
    write_audio(odd, 48000, 1, {1000});
    ASSERT_EQ(run({odd, "-o", out, "-r", "48000", "--order", "0", "--gain", "6"}).status, 0);
    EXPECT_EQ(read_back(out).shorts, (std::vector<int16_t>{1995, 1995}));
}

// ---- Sample types as -b and -f name them ------------------------------------------

struct SampleSizeCase {
    const char *name;
    const char *file;
    std::vector<std::string> arguments;
    int expected_format;
};

class SampleSizes : public ResampleTool, public ::testing::WithParamInterface<SampleSizeCase> {};

// The order-3 output of the six frames at equal rates, 0, 0, 0, 996, 1992,
// 2988 in 16 bits, in each size: 24 and 32 bits hold those exactly (× 256,
// × 65536); 8 bits round to 996 / 256 = 3.89 → 4, 7.78 → 8, 11.67 → 12.
TEST_P(SampleSizes, HoldTheMix) {
    const SampleSizeCase &c = GetParam();
    const std::string in = path("in.wav"), out = path(c.file);
    write_audio(in, 48000, 1, six_frames);
    std::vector<std::string> arguments = {in, "-o", out, "-r", "48000"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_back(out).info.format, c.expected_format)
        << std::hex << read_back(out).info.format;
    std::vector<double> expected;
    const bool eight = (c.expected_format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_S8 ||
                       (c.expected_format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8;
    for (int16_t v : six_frames_order3) {
        expected.push_back(eight ? std::nearbyint(v / 256.0) / 128 : v / 32768.0);
    }
    EXPECT_EQ(read_doubles(out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SampleSizes,
    ::testing::Values(
        SampleSizeCase{"Bits8Wav", "out.wav", {"-b", "8"}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        SampleSizeCase{"Bits8Aiff", "out.aiff", {"-b", "8"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        SampleSizeCase{"Bits16", "out.wav", {"-b", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        SampleSizeCase{"Bits24", "out.wav", {"-b", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        SampleSizeCase{"Bits32", "out.wav", {"-b", "32"}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        SampleSizeCase{"FormatS24", "out.wav", {"-f", "s24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        SampleSizeCase{"FormatU8Aiff", "out.aiff", {"-f", "u8"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_U8},
        SampleSizeCase{"FormatS8Au", "out.au", {"-f", "s8"}, SF_FORMAT_AU | SF_FORMAT_PCM_S8},
        SampleSizeCase{"Bits24Flac", "out.flac", {"-b", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        SampleSizeCase{"Bits8Flac", "out.flac", {"-b", "8"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        SampleSizeCase{"FormatS32Caf", "out.caf", {"-f", "s32"}, SF_FORMAT_CAF | SF_FORMAT_PCM_32},
        SampleSizeCase{"Bits24Rf64", "out.rf64", {"-b", "24"}, SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        SampleSizeCase{"LastOneCounts",
                       "out.wav",
                       {"-f", "f32", "-b", "24"},
                       SF_FORMAT_WAV | SF_FORMAT_PCM_24}),
    [](const ::testing::TestParamInfo<SampleSizeCase> &info) {
        return std::string(info.param.name);
    });

// The encoders' highest rates themselves are written (one Hz more is
// refused, in the table of errors).
TEST_F(ResampleTool, EncodersTakeTheirHighestRates) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, std::vector<int16_t>(4800, 1000));
    for (const auto &[file, rate] : {std::pair{"out.ogg", 200000}, std::pair{"out.flac", 655350}}) {
        const std::string out = path(file);
        const ToolRun r = run({in, "-o", out, "-r", std::to_string(rate), "-q"});
        EXPECT_EQ(r.status, 0) << file << ": " << r.errors;
        EXPECT_EQ(read_back(out).info.samplerate, rate) << file;
        EXPECT_GT(readable_frames(out), 0) << file;
    }
}

// -t names the container whatever the output's name.
TEST_F(ResampleTool, TypeNamesTheContainer) {
    const std::string in = path("in.wav");
    write_audio(in, 48000, 1, six_frames);
    for (const auto &[type, file, format] :
         {std::tuple{"flac", "out.dat", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
          std::tuple{"AU", "out.wav", SF_FORMAT_AU | SF_FORMAT_PCM_16},
          std::tuple{"caf", "out", SF_FORMAT_CAF | SF_FORMAT_PCM_16}}) {
        const std::string out = path(file);
        ASSERT_EQ(run({in, "-o", out, "-r", "48000", "-t", type}).status, 0) << type;
        const Read back = read_back(out);
        EXPECT_EQ(back.info.format, format) << type;
        EXPECT_EQ(back.shorts, six_frames_order3) << type;
    }
}

// ---- Rates ------------------------------------------------------------------------

class RateSpellings : public ResampleTool,
                      public ::testing::WithParamInterface<std::pair<const char *, int>> {};

TEST_P(RateSpellings, AreTheRateInHertz) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    const ToolRun r = run({in, "-o", out, "-r", GetParam().first});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_back(out).info.samplerate, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Spellings, RateSpellings,
                         ::testing::Values(std::pair{"48k", 48000}, std::pair{"44.1k", 44100},
                                           std::pair{"22.05K", 22050}, std::pair{"96.000k", 96000},
                                           std::pair{"8000", 8000}, std::pair{"1k", 1000}),
                         [](const auto &info) {
                             std::string name = info.param.first;
                             for (char &ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// A file's own rate outside what the tool plays is no obstacle when
// --playback-rate stands for it: a 1 MHz WAV played at 768000 Hz to 768000
// Hz is order 3 at step 1.
TEST_F(ResampleTool, PlaybackRateStandsForTheFilesRate) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 1000000, 1, six_frames);
    const ToolRun r = run({in, "-o", out, "--playback-rate", "768000", "-r", "768k"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_back(out).shorts, six_frames_order3);
    EXPECT_NE(r.errors.find("(1000000 Hz, 1 channel, 6 frames, 0.000 s)"), std::string::npos)
        << r.errors;
}

// A note, once, when the output rate lies below the playback rate: the
// filter does not band-limit, so what lies above the output's Nyquist
// frequency folds back.
struct FoldCase {
    const char *name;
    int input_rate;
    std::vector<std::string> arguments;
    const char *note;  // "" for none
};

class FoldingNote : public ResampleTool, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldingNote, SaysWhenContentFoldsBack) {
    const FoldCase &c = GetParam();
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, c.input_rate, 1, std::vector<int16_t>(4000, 100));
    std::vector<std::string> arguments = {in, "-o", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.errors;
    if (*c.note == '\0') {
        EXPECT_EQ(r.errors.find("note:"), std::string::npos) << r.errors;
    } else {
        EXPECT_EQ(r.errors.find(std::string("lagrange-resample: note: ") + c.note + "\n"), 0u)
            << r.errors;
        EXPECT_EQ(r.errors.find("note:", 1), r.errors.find("note:")) << r.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FoldingNote,
    ::testing::Values(
        FoldCase{"DownToAQuarter",
                 192000,
                 {"-r", "48000"},
                 "the output rate (48000 Hz) is below the playback rate (192000 Hz): content "
                 "above 24000 Hz folds back below it, as the filter does not band-limit"},
        FoldCase{"PlaybackRateAboveTheOutput",
                 48000,
                 {"-r", "48000", "--playback-rate", "96000"},
                 "the output rate (48000 Hz) is below the playback rate (96000 Hz): content "
                 "above 24000 Hz folds back below it, as the filter does not band-limit"},
        FoldCase{"OddOutputRate",
                 48000,
                 {"-r", "44101"},
                 "the output rate (44101 Hz) is below the playback rate (48000 Hz): content "
                 "above 22050.5 Hz folds back below it, as the filter does not band-limit"},
        FoldCase{"Upward", 44100, {"-r", "48000"}, ""},
        FoldCase{"EqualRates", 48000, {"-r", "48000"}, ""},
        FoldCase{"Quiet", 192000, {"-r", "48000", "-q"}, ""}),
    [](const ::testing::TestParamInfo<FoldCase> &info) { return std::string(info.param.name); });

// Restarts that put the pitch far off are warned of, with a pass length
// that cuts the error; that length, given, draws no warning. At 1000 Hz
// played at 768000 Hz a 1024-frame pass moves floor(1023 × 0.0013021) = 1
// frame where 1.3333 would keep the pitch: 1200 · log2(1 / 1.3333) = −498.0.
TEST_F(ResampleTool, FarOffPitchNamesABetterPass) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 8000, 1, std::vector<int16_t>(2000, 100));
    const ToolRun r = run({in, "-o", out, "--playback-rate", "1000", "-r", "768000", "-q"});
    ASSERT_EQ(r.status, 0);
    const std::string head = "lagrange-resample: warning: the pitch is \u2212";
    ASSERT_EQ(r.errors.find(head), 0u) << r.errors;
    // Over 2000 frames the last pass, which does not restart, brings it a
    // few tenths nearer.
    EXPECT_NEAR(std::stod(r.errors.substr(head.size())), 498.0, 0.5) << r.errors;
    const std::string named =
        "cents off: each pass restarts on the frame it last read; "
        "--pass-frames ";
    const size_t at = r.errors.find(named);
    ASSERT_NE(at, std::string::npos) << r.errors;
    const std::string better = std::to_string(std::stoi(r.errors.substr(at + named.size())));
    EXPECT_EQ(lines(r.errors), 1u);
    const ToolRun again = run(
        {in, "-o", out, "--playback-rate", "1000", "-r", "768000", "-q", "--pass-frames", better});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.errors, "");
}

// ---- Many channels ----------------------------------------------------------------

class ManyChannels : public ResampleTool, public ::testing::WithParamInterface<int> {};

// Each channel of a 3- to 8-channel input is played by a one-channel voice
// of its own: every channel of the output is, bit for bit, what the tool
// makes of that channel alone, at order 3 and 44100 → 48000, and the
// output keeps the channel count.
TEST_P(ManyChannels, EachChannelIsAOneChannelVoice) {
    const int channels = GetParam();
    const size_t frames = 3000;
    std::mt19937 noise(channels);
    std::vector<int16_t> samples(frames * channels);
    for (int16_t &v : samples) v = static_cast<int16_t>(noise() % 60000) - 30000;
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 44100, channels, samples);
    const ToolRun r = run({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("(48000 Hz, " + std::to_string(channels) + " channels, "),
              std::string::npos)
        << r.errors;
    const Read all = read_back(out);
    ASSERT_EQ(all.info.channels, channels);
    for (int c = 0; c < channels; ++c) {
        std::vector<int16_t> alone(frames);
        for (size_t i = 0; i < frames; ++i) alone[i] = samples[i * channels + c];
        const std::string one = path("one.wav"), played = path("played.wav");
        write_audio(one, 44100, 1, alone);
        ASSERT_EQ(run({one, "-o", played, "-q"}).status, 0);
        const Read single = read_back(played);
        ASSERT_EQ(single.info.frames, all.info.frames) << "channel " << c + 1;
        size_t differing = 0;
        for (sf_count_t i = 0; i < all.info.frames; ++i) {
            differing += all.shorts[i * channels + c] != single.shorts[2 * i];
        }
        EXPECT_EQ(differing, 0u) << "channel " << c + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyChannels, ::testing::Range(3, 9),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param) + "Channels";
                         });

// A WAV of more than two channels keeps the extensible fmt chunk, whose
// channel mask places them; one or two channels get the plain one.
TEST_F(ResampleTool, ManyChannelWavKeepsItsExtensibleFormat) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 6, std::vector<int16_t>(6 * 100, 100));
    ASSERT_EQ(run({in, "-o", out}).status, 0);
    const std::string h = text_of(out);
    const size_t fmt = h.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(le32(h, fmt + 4), 40u);
    EXPECT_EQ(le16(h, fmt + 8), 0xFFFE);
    EXPECT_EQ(le16(h, fmt + 10), 6);
    EXPECT_EQ(read_back(out).info.frames, 100);
}

// ---- Standard output as it is mixed -------------------------------------------------

class StreamedOutput : public ResampleTool, public ::testing::WithParamInterface<const char *> {};

// Into a pipe, -t au, flac and ogg come out as they are mixed: their first
// bytes arrive while the input, read from a pipe, is still incomplete (a
// whole-file copy would wait for its end), and no temporary file is made.
TEST_P(StreamedOutput, ArrivesBeforeTheInputEnds) {
    const std::string in = path("in.wav"), temporary = path("tmp");
    std::vector<int16_t> tone(2 * 200000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(0.05 * (i / 2)));
    write_audio(in, 44100, 2, tone);
    const std::string wav = text_of(in);
    ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    environment = {"TMPDIR=" + temporary};
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    input_fd = input[0];
    const pid_t pid = spawn({"-", "-o", "-", "-t", GetParam()}, output[1]);
    close(input[0]);
    close(output[1]);
    // The header and the first half of the frames, then, once the first
    // output has come (or the wait is given up), the rest.
    const size_t half = wav.size() - 2 * 2 * 100000;
    std::promise<void> waited;
    std::thread writer([&, done = waited.get_future()]() mutable {
        auto put = [&](size_t from, size_t to) {
            for (ssize_t wrote = 0; from < to; from += static_cast<size_t>(wrote)) {
                wrote = write(input[1], wav.data() + from, to - from);
                if (wrote <= 0) return;
            }
        };
        put(0, half);
        done.wait();
        put(half, wav.size());
        close(input[1]);
    });
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < 4096) {
        pollfd ready{output[0], POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) break;
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_GE(bytes.size(), 4096u) << "nothing came before the input ended";
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    waited.set_value();
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    close(output[0]);
    writer.join();
    const ToolRun r = finish(pid);
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::string magic = std::string(GetParam()) == "au"     ? ".snd"
                              : std::string(GetParam()) == "flac" ? "fLaC"
                                                                  : "OggS";
    EXPECT_EQ(bytes.substr(0, 4), magic);
    // The same mix as a file written with -o.
    const std::string saved = path(std::string("saved.") + GetParam()),
                      named = path(std::string("named.") + GetParam());
    std::ofstream(saved, std::ios::binary) << bytes;
    input_fd = -1;
    ASSERT_EQ(run({in, "-o", named}).status, 0);
    EXPECT_EQ(readable_frames(saved), readable_frames(named));
    EXPECT_TRUE(read_doubles(saved) == read_doubles(named));
}

// A whole stream reads back as the same mix.
TEST_P(StreamedOutput, HoldsTheMix) {
    const std::string in = path("in.wav"), saved = path(std::string("saved.") + GetParam());
    write_audio(in, 48000, 1, six_frames);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = spawn({in, "-o", "-", "-t", GetParam(), "-r", "48000"}, ends[1]);
    close(ends[1]);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    close(ends[0]);
    const ToolRun r = finish(pid);
    ASSERT_EQ(r.status, 0) << r.errors;
    std::ofstream(saved, std::ios::binary) << bytes;
    EXPECT_EQ(readable_frames(saved), 6);
    if (std::string(GetParam()) != "ogg") {  // Vorbis is lossy
        SF_INFO info{};
        SNDFILE *f = sf_open(saved.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<int16_t> shorts(12);
        EXPECT_EQ(sf_readf_short(f, shorts.data(), 6), 6);
        sf_close(f);
        EXPECT_EQ(shorts, six_frames_order3);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamedOutput, ::testing::Values("au", "flac", "ogg"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A WAV into a pipe is made whole in a temporary file first; when that
// cannot be written, the message says it is the temporary copy, and where.
TEST_F(ResampleTool, FullTemporaryFolderIsNamed) {
    const std::string in = path("in.wav"), temporary = path("tmp");
    write_audio(in, 48000, 2, std::vector<int16_t>(2 * 48000 * 5, 1000));
    ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    environment = {"TMPDIR=" + temporary};
    limits = {{RLIMIT_FSIZE, 1u << 18}};
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t pid = spawn({in, "-o", "-"}, ends[1]);
    close(ends[1]);
    char buffer[4096];
    size_t through = 0;
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) through += got;
    close(ends[0]);
    const ToolRun r = finish(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "lagrange-resample: cannot write the temporary copy of standard output in " +
                  temporary + ": File too large\n");
    EXPECT_EQ(through, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// Standard output that is a regular file is written in place: no temporary
// folder is needed (TMPDIR names none here), and the file is the same as
// one named with -o.
TEST_F(ResampleTool, StandardOutputIntoAFileNeedsNoTemporaryFolder) {
    const std::string in = path("in.wav"), named = path("named.wav"), redirected = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    ASSERT_EQ(run({in, "-o", named}).status, 0);
    environment = {"TMPDIR=" + path("none")};
    const int fd = open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const ToolRun r = run({in, "-o", "-"}, fd);
    close(fd);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(text_of(redirected), text_of(named));
}

TEST_F(ResampleTool, ClosedStandardInputIsAnError) {
    const std::string out = path("out.wav");
    input_closed = true;
    const ToolRun r = run({"-", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "lagrange-resample: cannot read -: standard input is closed (Bad file descriptor)\n");
    EXPECT_FALSE(exists(out));
}

// ---- The output is checked before the input is read ------------------------------

struct EarlyCase {
    const char *name;
    std::vector<std::string> arguments;  // after IN; FOLDER is the test's folder
    const char *message;
    int status;
};

class CheckedFirst : public ResampleTool, public ::testing::WithParamInterface<EarlyCase> {};

// The input is a FIFO that no one writes: opening it would wait forever, so
// a run that ends at all found the fault before it touched the input.
TEST_P(CheckedFirst, BeforeTheInputIsOpened) {
    const std::string fifo = path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(path("linked.wav")) << "old";
    ASSERT_EQ(link(path("linked.wav").c_str(), path("other.wav").c_str()), 0);
    std::vector<std::string> arguments = {fifo};
    for (std::string a : GetParam().arguments) {
        if (a.rfind("FOLDER", 0) == 0) a = folder + a.substr(6);
        arguments.push_back(a);
    }
    const pid_t pid = spawn(arguments);
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the run waited for its input";
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status);
    const std::string errors = text_of(errors_file);
    EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckedFirst,
    ::testing::Values(
        EarlyCase{"MissingFolder", {"-o", "FOLDER/none/x.wav"}, "No such file or directory", 1},
        EarlyCase{"FlacRate",
                  {"-o", "FOLDER/x.flac", "-r", "768000"},
                  "FLAC takes rates up to 655350 Hz",
                  2},
        EarlyCase{"VorbisRate",
                  {"-o", "FOLDER/x.ogg", "-r", "256000"},
                  "Vorbis takes rates up to 200000 Hz",
                  2},
        EarlyCase{"SampleType", {"-o", "FOLDER/x.flac", "-f", "f32"}, "FLAC holds no", 2},
        EarlyCase{"HardLinked", {"-o", "FOLDER/linked.wav"}, "hard links", 1},
        EarlyCase{"Directory", {"-o", "FOLDER"}, "it is a directory", 1}),
    [](const ::testing::TestParamInfo<EarlyCase> &info) { return std::string(info.param.name); });

// ---- Names and owners ----------------------------------------------------------------

class LongNames : public ResampleTool, public ::testing::WithParamInterface<size_t> {};

// An output name near the folder's limit of 255 bytes works: the
// temporary name does not grow with it.
TEST_P(LongNames, AreWritten) {
    const std::string in = path("in.wav"), name = std::string(GetParam() - 4, 'a') + ".wav";
    write_audio(in, 48000, 1, six_frames);
    const ToolRun r = run({in, "-o", path(name), "-r", "48000"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_back(path(name)).shorts, six_frames_order3);
    EXPECT_EQ(listing(), (std::vector<std::string>{name, "in.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongNames, ::testing::Values(241, 250, 255),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::to_string(info.param);
                         });

// A write-protected output is refused, and replaced with --force, keeping
// its permissions. The tool runs as an ordinary user (nobody, when the test
// runs as root, for whom nothing is write-protected).
TEST_F(ResampleTool, WriteProtectedOutputNeedsForce) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    std::ofstream(out) << "old";
    if (geteuid() == 0) {
        run_as = std::pair<uid_t, gid_t>{65534, 65534};
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    const ToolRun refused = run({in, "-o", out, "-r", "48000"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "lagrange-resample: cannot write " + out +
                                  ": it is write-protected (--force replaces it)\n");
    EXPECT_EQ(text_of(out), "old");
    const ToolRun forced = run({in, "-o", out, "-r", "48000", "--force", "-q"});
    ASSERT_EQ(forced.status, 0) << forced.errors;
    EXPECT_EQ(read_back(out).shorts, six_frames_order3);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_FALSE(has_temporary_file());
}

// As root, a replaced file of another user stays that user's.
TEST_F(ResampleTool, ReplacedFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string in = path("in.wav"), out = path("out.wav");
    write_audio(in, 48000, 1, six_frames);
    std::ofstream(out) << "old";
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(run({in, "-o", out, "-r", "48000"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_back(out).shorts, six_frames_order3);
}

}  // namespace
