/*
 * Makes the noise blocks on first request and keeps them for the life of the process, and derives
 * a rate pair's label and step.
 */
#include "material.h"

#include <algorithm>
#include <map>
#include <random>
#include <utility>

namespace bench {

const std::vector<int16_t> &source_block(int rate, int channels) {
    static std::map<std::pair<int, int>, std::vector<int16_t>> blocks;
    auto &block = blocks[{rate, channels}];
    // Empty means not made yet; adding other keys to the map leaves references already returned
    // valid.
    if (block.empty()) {
        std::mt19937 random(static_cast<unsigned>(rate * 3 + channels));
        std::normal_distribution<double> noise(0.0, 6000.0);
        const size_t frames = static_cast<size_t>(source_seconds * rate);
        block.resize(frames * channels);
        double smooth[2] = {0, 0};
        for (size_t i = 0; i < block.size(); ++i) {
            // Each channel filters its own state; there are two slots, so channels must be 1 or 2.
            double &s = smooth[i % channels];
            s = 0.7 * s + 0.3 * noise(random) * 1.8;
            block[i] = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
        }
    }
    return block;
}

std::string rates_name(const Rates &rates) {
    return std::to_string(rates.input) + " to " + std::to_string(rates.output);
}

float step_of(Rates rates) {
    return static_cast<float>(static_cast<double>(rates.input) / rates.output);
}

}  // namespace bench
