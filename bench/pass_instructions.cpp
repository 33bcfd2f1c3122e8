// Passes of one body of the fast pass, called directly, for counting the
// instructions it executes: scripts/bench runs this program twice, with two
// numbers of passes, under an instruction counter (qemu-aarch64 with qemu's
// instruction-count plugin for the 64-bit ARM build, valgrind's callgrind
// for x86-64), and divides the difference of the two counts by the
// difference of the output frames. Everything else the program does (its
// start, the material, its end) is the same in both runs and drops out, so
// the figure is the body's instructions per output frame in passes of 1024
// frames: the block loop and, spread over the frames, the block set-up and
// the start of each pass.
//
//   pass_instructions baseline|chosen LAYOUT ORDER INPUT_RATE OUTPUT_RATE PASSES
//
// LAYOUT is "mono to mono", "stereo to mono", "mono to stereo" or "stereo to
// stereo"; baseline is the fast pass's baseline body (SSE2 on x86-64, NEON on
// 64-bit ARM), chosen the body the provider runs on this CPU. The material
// is the timed benchmarks' (material.h). Prints the words' sum, so that the
// passes cannot be left out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "body_call.h"
#include "material.h"

namespace {

int usage() {
    std::fputs(
        "usage: pass_instructions baseline|chosen LAYOUT ORDER INPUT_RATE OUTPUT_RATE "
        "PASSES\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 7) return usage();
    const std::string body = argv[1], layout = argv[2];
    bench::DirectPass pass;
    if (body == "baseline") {
        pass = bench::baseline_body();
    } else if (body == "chosen") {
        pass = bench::chosen_body();
    } else {
        return usage();
    }
    const bench::Layout *named = nullptr;
    for (const bench::Layout &l : bench::layouts) {
        if (layout == l.name) named = &l;
    }
    if (named == nullptr) return usage();
    const bool stereo_source = named->stereo_source, stereo_out = named->stereo_out;
    const float order = std::strtof(argv[3], nullptr);
    const int input_rate = std::atoi(argv[4]), output_rate = std::atoi(argv[5]);
    const long passes = std::atol(argv[6]);
    if (!(order >= 0 && order <= 3) || input_rate <= 0 || output_rate <= 0 ||
        input_rate / output_rate >= 4 || passes < 0) {
        return usage();
    }

    const int channels = stereo_source ? 2 : 1;
    const std::vector<int16_t> &block = bench::source_block(input_rate, channels);
    const size_t frames = block.size() / channels;
    const float step = bench::step_of({input_rate, output_rate});
    SampleContext context{};
    context.order = order;
    std::vector<int32_t> words(bench::pass_frames * (stereo_out ? 2 : 1));
    size_t frame = 0;
    for (long p = 0; p < passes; ++p) {
        frame += bench::run_body(
            pass, stereo_out, stereo_source, context, block.data() + frame * channels,
            (frames - frame) * channels * sizeof(int16_t), words.data(), bench::pass_frames, step);
        if (frame + 4096 >= frames) frame = 0;
    }
    uint32_t sum = 0;
    for (int32_t w : words) sum += static_cast<uint32_t>(w);
    std::printf("%08x\n", static_cast<unsigned>(sum));
    return 0;
}
