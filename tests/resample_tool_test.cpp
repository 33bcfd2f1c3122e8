// lagrange-resample as a user runs it: known inputs give known output files,
// and every error gives one line, a non-zero exit and no output file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct ToolRun {
    int status;
    std::string errors;
};

class ResampleTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lagrange-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        for (const std::string &name : made) std::remove(name.c_str());
        rmdir(folder.c_str());
    }
    std::string path(const std::string &name) {
        made.push_back(folder + "/" + name);
        return made.back();
    }

    // Runs the tool with these arguments, no shell in between.
    ToolRun run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), LAGRANGE_RESAMPLE_PATH);
        std::vector<char *> argv;
        for (std::string &a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errors = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ToolRun result{-1, ""};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        result.errors = text.str();
        return result;
    }

    void write_wav(const std::string &file, int rate, int channels,
                   const std::vector<int16_t> &samples,
                   int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
        sf_close(f);
    }

    struct Read {
        SF_INFO info;
        std::vector<int16_t> shorts;
        std::vector<float> floats;
    };
    Read read_wav(const std::string &file) {
        Read r{};
        SNDFILE *f = sf_open(file.c_str(), SFM_READ, &r.info);
        EXPECT_NE(f, nullptr) << file;
        if (f == nullptr) return r;
        const size_t count = static_cast<size_t>(r.info.frames * r.info.channels);
        if ((r.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            r.floats.resize(count);
            sf_readf_float(f, r.floats.data(), r.info.frames);
        } else {
            r.shorts.resize(count);
            sf_readf_short(f, r.shorts.data(), r.info.frames);
        }
        sf_close(f);
        return r;
    }

    static bool exists(const std::string &file) {
        struct stat st;
        return stat(file.c_str(), &st) == 0;
    }

    std::string folder;
    std::vector<std::string> made;
};

// Equal rates and order 3: the output is 0.99599993 times the sample from
// three frames back (1000 → 996, 2000 → 1992, 3000 → 2988), in both channels,
// and stops where the source runs out: six frames for six.
TEST_F(ResampleTool, OrderThreeAtEqualRates) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_wav(in, 48000, 1, {1000, 2000, 3000, 4000, 5000, 6000});
    ASSERT_EQ(run({in, "-o", out, "-r", "48000"}).status, 0);
    const Read r = read_wav(out);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(r.shorts, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 996, 996, 1992, 1992, 2988, 2988}));
}

// Passes of two frames at step 1: each pass restarts on the frame the last
// one ended on, so every frame after the first is heard twice.
TEST_F(ResampleTool, PassesContinueFromTheFrameLeft) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_wav(in, 44100, 1, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(
        run({in, "-o", out, "-r", "44100", "--order", "0", "-c", "1", "--pass-frames", "2"}).status,
        0);
    // One-channel output adds the value from two frames back. Passes read
    // frames (0,1), (1,2), (2,3), (3,4), (4,5), (5): the values entering the
    // history are 1,2, 2,3, 3,4, 4,5, 5,6, 6.
    EXPECT_EQ(read_wav(out).shorts, (std::vector<int16_t>{0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

// Order 3 at step 0.5 overshoots: at v = 0.5 the weights are (0.31125,
// 0.9375, -0.3125, 0.06225), so after 32767 then -32768 the fourth output is
// 0.9375·32767 + 0.06225·(-32768) − 0.3125·(-32768) + 0.31125·32767 = 49118.
// 16-bit output saturates it; float output keeps 49118 / 32768.
TEST_F(ResampleTool, SixteenBitSaturatesAndFloatDoesNot) {
    const std::string in = path("in.wav"), s16 = path("s16.wav"), f32 = path("f32.wav");
    write_wav(in, 24000, 1, {32767, -32768});
    ASSERT_EQ(run({in, "-o", s16, "-r", "48000", "-c", "2"}).status, 0);
    // Frame 1: (0.06225 − 0.3125) · 32767 = −8199.95 → −8200.
    EXPECT_EQ(read_wav(s16).shorts, (std::vector<int16_t>{0, 0, -8200, -8200, 0, 0, 32767, 32767}));
    ASSERT_EQ(run({in, "-o", f32, "-r", "48000", "-f", "f32"}).status, 0);
    const Read r = read_wav(f32);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(r.floats, (std::vector<float>{0, 0, -8200 / 32768.0f, -8200 / 32768.0f, 0, 0,
                                            49118 / 32768.0f, 49118 / 32768.0f}));
}

// A two-channel file at order 0 and half the playback rate: each frame twice.
TEST_F(ResampleTool, StereoSourceAtAnotherPitch) {
    const std::string in = path("in.wav"), out = path("out.wav");
    write_wav(in, 48000, 2, {100, -100, 200, -200});
    ASSERT_EQ(
        run({in, "-o", out, "-r", "48000", "--playback-rate", "24000", "--order", "0.4"}).status,
        0);
    EXPECT_EQ(read_wav(out).shorts,
              (std::vector<int16_t>{100, -100, 100, -100, 200, -200, 200, -200}));
}

TEST_F(ResampleTool, RendersTheBuiltInSweepWithoutInput) {
    const std::string out = path("sweep.wav");
    ASSERT_EQ(run({"-o", out}).status, 0);
    const Read r = read_wav(out);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.channels, 2);
    // Five seconds at 44100 Hz make 240000 frames at 48000 Hz, a little more
    // because every pass restarts on a frame it had already read.
    EXPECT_GT(r.info.frames, 240000);
    EXPECT_LT(r.info.frames, 241000);
}

struct ErrorCase {
    const char *name;
    std::vector<std::string> arguments;  // "IN", "OUT", "BAD" stand for files made by the test
    const char *message;
    int status;
};

class ResampleToolErrors : public ResampleTool, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ResampleToolErrors, SayWhyAndLeaveNoOutput) {
    const std::string in = path("in.wav"), out = path("out.wav"), bad = path("bad.wav"),
                      three = path("three.wav");
    write_wav(in, 44100, 1, {1, 2, 3, 4});
    write_wav(three, 44100, 3, {1, 2, 3, 4, 5, 6});
    std::ofstream(bad) << "not a sound file";
    std::vector<std::string> arguments;
    for (const std::string &a : GetParam().arguments) {
        arguments.push_back(a == "IN"      ? in
                            : a == "OUT"   ? out
                            : a == "BAD"   ? bad
                            : a == "THREE" ? three
                                           : a);
    }
    const ToolRun r = run(arguments);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.errors.find(GetParam().message), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("lagrange-resample: "), 0u) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_FALSE(exists(out));
    // Nor any temporary file beside it.
    DIR *listing = opendir(folder.c_str());
    ASSERT_NE(listing, nullptr);
    for (dirent *entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
        EXPECT_EQ(std::string(entry->d_name).find(".partial-"), std::string::npos) << entry->d_name;
    }
    closedir(listing);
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
            "RateNotANumber", {"IN", "-o", "OUT", "-r", "fast"}, "output rate out of range", 2},
        ErrorCase{
            "OrderAboveThree", {"IN", "-o", "OUT", "--order", "3.5"}, "order out of range", 2},
        ErrorCase{"OrderNaN", {"IN", "-o", "OUT", "--order", "nan"}, "order out of range", 2},
        ErrorCase{"NoOutput", {"IN"}, "no output file", 2},
        ErrorCase{"UnwritableOutput",
                  {"IN", "-o", "/nonexistent/out.wav"},
                  "cannot write /nonexistent/out.wav",
                  1},
        ErrorCase{"PassTooShort",
                  {"IN", "-o", "OUT", "-r", "96000", "--pass-frames", "2"},
                  "pass is too short",
                  1},
        ErrorCase{"MissingProvider",
                  {"IN", "-o", "OUT", "--provider", "/nonexistent/liblagrange.so"},
                  "cannot load the provider",
                  1}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

}  // namespace
