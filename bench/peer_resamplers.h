// The resamplers a user would pick instead of the provider, each doing the
// provider's whole job: 16-bit frames in, the result times 2048 added into
// two 32-bit accumulator words per output frame.
#ifndef LAGRANGE_BENCH_PEER_RESAMPLERS_H
#define LAGRANGE_BENCH_PEER_RESAMPLERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class PeerResampler {
public:
    virtual ~PeerResampler() = default;
    // Adds `frames` output frames into `accumulators` (two words each),
    // taking source frames from `source` (interleaved, `channels` per frame),
    // round and round.
    virtual void mix(int32_t *accumulators, size_t frames) = 0;
};

enum class Peer { speex_q0, speex_q3, src_linear, src_sinc_fastest, soxr_qq, soxr_lq };

const char *peer_name(Peer peer);
std::unique_ptr<PeerResampler> make_peer(Peer peer, const std::vector<int16_t> &source,
                                         int channels, int input_rate, int output_rate);

}  // namespace bench

#endif
