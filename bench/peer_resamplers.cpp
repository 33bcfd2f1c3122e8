/*
 * Puts three resampling libraries (speexdsp, libsamplerate and soxr) behind one interface, so that
 * a benchmark can time them on the same work. make_peer builds the adapter for a choice of library
 * and quality, and each call of its mix adds one pass of output to the caller's 32-bit words, two
 * per frame. An adapter draws source frames from a Feed, which loops over the caller's block, and
 * tells it how many the library used. The library's state and the feed's position last from call
 * to call, so successive passes form one stream. The adapters refer to the source without owning
 * it, so it must outlive them.
 */
#include "peer_resamplers.h"

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <stdexcept>

namespace bench {

namespace {

// Where the next source frames come from: the block, round and round.
class Feed {
public:
    Feed(const std::vector<int16_t> &source, int channels)
        : source_(source), channels_(static_cast<size_t>(channels)) {}
    const int16_t *at() const { return source_.data() + cursor_ * channels_; }
    // Frames up to the end of the block, not beyond the join. It stays above zero for a block that
    // is not empty, because consume goes back to the start on reaching the end.
    size_t available() const { return source_.size() / channels_ - cursor_; }
    // Expects no more than available() offered. The library's own state is not reset at the join,
    // so it hears the start of the block as following its end.
    void consume(size_t frames) {
        cursor_ += frames;
        if (cursor_ >= source_.size() / channels_) cursor_ = 0;
    }

private:
    const std::vector<int16_t> &source_;
    size_t channels_;
    size_t cursor_ = 0;
};

// Brings a 16-bit sample to the scale of the accumulators, where 1 becomes 2048, and adds it. The
// arithmetic is unsigned so that negative samples shift and sums wrap in a defined way: -1 becomes
// 0xFFFFF800, which takes 2048 off the word.
inline void add(int32_t &word, int32_t n) {
    word = static_cast<int32_t>(static_cast<uint32_t>(word) + (static_cast<uint32_t>(n) << 11));
}

// Adds 16-bit output frames into two words each.
void add_frames(int32_t *accumulators, const int16_t *out, size_t frames, int channels) {
    for (size_t i = 0; i < frames; ++i) {
        const int32_t first = out[i * channels];
        add(accumulators[2 * i], first);
        // A one-channel frame goes into both words, so one-channel sources fill two-channel output
        // as well.
        add(accumulators[2 * i + 1], channels == 2 ? out[i * channels + 1] : first);
    }
}

// Runs `produce` (which writes up to `wanted` 16-bit frames and answers how
// many it wrote) until a pass is full, then adds the pass into two words per
// frame.
template <typename Produce>
void mix_16bit(int32_t *accumulators, size_t frames, int channels, std::vector<int16_t> &out,
               Produce produce) {
    // The buffer belongs to the adapter and keeps its size between equal passes, so only the first
    // one allocates.
    out.resize(frames * channels);
    // One call may fall short, for example when the feed is near the end of its block; the next
    // then asks for just the frames still missing, placed after those made.
    for (size_t made = 0; made < frames;) {
        made += produce(out.data() + made * channels, frames - made);
    }
    add_frames(accumulators, out.data(), frames, channels);
}

// speexdsp through its interleaved 16-bit call, so samples need no conversion on the way in or
// out.
class Speex final : public PeerResampler {
public:
    Speex(const std::vector<int16_t> &source, int channels, int in, int out, int quality)
        : feed_(source, channels), channels_(channels) {
        int error = 0;
        state_ =
            speex_resampler_init(static_cast<spx_uint32_t>(channels), in, out, quality, &error);
        if (state_ == nullptr) throw std::runtime_error("speex_resampler_init");
    }
    ~Speex() override { speex_resampler_destroy(state_); }
    void mix(int32_t *accumulators, size_t frames) override {
        mix_16bit(accumulators, frames, channels_, out_, [&](int16_t *into, size_t wanted) {
            // Both lengths go in as what is offered and come back as what was used and written, in
            // frames per channel. The feed moves on by the first, and the second is the answer to
            // mix_16bit.
            spx_uint32_t in_len = static_cast<spx_uint32_t>(feed_.available());
            spx_uint32_t out_len = static_cast<spx_uint32_t>(wanted);
            speex_resampler_process_interleaved_int(state_, feed_.at(), &in_len, into, &out_len);
            feed_.consume(in_len);
            return static_cast<size_t>(out_len);
        });
    }

private:
    Feed feed_;
    int channels_;
    SpeexResamplerState *state_;
    std::vector<int16_t> out_;
};

// libsamplerate works on floats, so this one does not use mix_16bit: it converts the input,
// resamples into a float buffer and rounds to 16-bit scale while adding. Those conversions are
// part of its time.
class SampleRateConverter final : public PeerResampler {
public:
    // The ratio is output over input, 48000 / 44100 or about 1.088, the inverse of the step used
    // by the provider's kernels.
    SampleRateConverter(const std::vector<int16_t> &source, int channels, int in, int out, int type)
        : feed_(source, channels), channels_(channels), ratio_(static_cast<double>(out) / in) {
        int error = 0;
        state_ = src_new(type, channels, &error);
        if (state_ == nullptr) throw std::runtime_error("src_new");
    }
    ~SampleRateConverter() override { src_delete(state_); }
    void mix(int32_t *accumulators, size_t frames) override {
        out_.resize(frames * channels_);
        size_t made = 0;
        while (made < frames) {
            // 16-bit input is converted to float, as a user of this library must.
            const size_t take = std::min(feed_.available(), static_cast<size_t>(4096));
            in_.resize(take * channels_);
            src_short_to_float_array(feed_.at(), in_.data(), static_cast<int>(in_.size()));
            // Zeroed, so end_of_input is 0 and the library expects more input instead of flushing
            // its tail.
            SRC_DATA data{};
            data.data_in = in_.data();
            data.input_frames = static_cast<long>(take);
            data.data_out = out_.data() + made * channels_;
            data.output_frames = static_cast<long>(frames - made);
            data.src_ratio = ratio_;
            src_process(state_, &data);
            // Only the frames used are consumed; those converted but left over are offered again
            // by the next call.
            feed_.consume(static_cast<size_t>(data.input_frames_used));
            made += static_cast<size_t>(data.output_frames_gen);
        }
        for (size_t i = 0; i < frames; ++i) {
            // Floats of 1.0 stand for 32768, the scale src_short_to_float_array divides by. The
            // result is rounded to the nearest integer and not clamped, since a peak past 16 bits
            // still fits in an int32_t.
            const int32_t first = static_cast<int32_t>(std::lrint(out_[i * channels_] * 32768.0f));
            add(accumulators[2 * i], first);
            add(accumulators[2 * i + 1],
                channels_ == 2
                    ? static_cast<int32_t>(std::lrint(out_[i * channels_ + 1] * 32768.0f))
                    : first);
        }
    }

private:
    Feed feed_;
    int channels_;
    double ratio_;
    SRC_STATE *state_;
    std::vector<float> in_, out_;
};

// soxr with interleaved 16-bit samples on both sides; the recipe alone sets the quality.
class Soxr final : public PeerResampler {
public:
    Soxr(const std::vector<int16_t> &source, int channels, int in, int out, unsigned long recipe)
        : feed_(source, channels), channels_(channels) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread, as the provider
        state_ =
            soxr_create(in, out, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
        if (state_ == nullptr || error != nullptr) throw std::runtime_error("soxr_create");
    }
    ~Soxr() override { soxr_delete(state_); }
    void mix(int32_t *accumulators, size_t frames) override {
        mix_16bit(accumulators, frames, channels_, out_, [&](int16_t *into, size_t wanted) {
            size_t used = 0, produced = 0;
            // `used` and `produced` come back in frames per channel. A call may take input and
            // give nothing while the filter fills, and mix_16bit then calls again.
            soxr_process(state_, feed_.at(), feed_.available(), &used, into, wanted, &produced);
            feed_.consume(used);
            return produced;
        });
    }

private:
    Feed feed_;
    int channels_;
    soxr_t state_;
    std::vector<int16_t> out_;
};

}  // namespace

// The name serves twice in the benchmark, as the label of a table row and as part of the name the
// benchmark is registered under, so no two peers may share one.
const char *peer_name(Peer peer) {
    switch (peer) {
        case Peer::speex_q0:
            return "speexdsp quality 0";
        case Peer::speex_q3:
            return "speexdsp quality 3";
        case Peer::src_linear:
            return "libsamplerate SRC_LINEAR";
        case Peer::src_sinc_fastest:
            return "libsamplerate SRC_SINC_FASTEST";
        case Peer::soxr_qq:
            return "soxr SOXR_QQ";
        case Peer::soxr_lq:
            return "soxr SOXR_LQ";
    }
    return "?";
}

// The caller owns the resampler, and each call makes one with fresh state that starts at the first
// source frame. The constructors throw std::runtime_error when a library refuses to make its
// state.
std::unique_ptr<PeerResampler> make_peer(Peer peer, const std::vector<int16_t> &source,
                                         int channels, int input_rate, int output_rate) {
    switch (peer) {
        case Peer::speex_q0:
            return std::make_unique<Speex>(source, channels, input_rate, output_rate, 0);
        case Peer::speex_q3:
            return std::make_unique<Speex>(source, channels, input_rate, output_rate, 3);
        case Peer::src_linear:
            return std::make_unique<SampleRateConverter>(source, channels, input_rate, output_rate,
                                                         SRC_LINEAR);
        case Peer::src_sinc_fastest:
            return std::make_unique<SampleRateConverter>(source, channels, input_rate, output_rate,
                                                         SRC_SINC_FASTEST);
        case Peer::soxr_qq:
            return std::make_unique<Soxr>(source, channels, input_rate, output_rate, SOXR_QQ);
        case Peer::soxr_lq:
            return std::make_unique<Soxr>(source, channels, input_rate, output_rate, SOXR_LQ);
    }
    return nullptr;
}

}  // namespace bench
