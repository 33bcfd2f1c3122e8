// The floor: the least work that any pass must do per output frame, so that
// a pass's cost can be stated as a multiple of it.
//
// Per output frame, exactly:
// - the truncating conversion of the running single-precision position to
//   the frame index;
// - the check of that index against the readable frames;
// - one dependent single-precision add of the step to the position (held in
//   a register behind an empty asm barrier, so that the compiler can neither
//   vectorise the sum nor turn it into a multiplication);
// - one 16-bit load per source channel the layout takes (one-channel output
//   takes only the first);
// - one wrapping add of `sample << 11` per accumulator word, in unsigned
//   arithmetic.
// Nothing else: no fraction, no weights, no history. Its loops are aligned to
// 64 bytes (floor_pass.cpp is compiled with -falign-loops=64), so that an
// unrelated edit cannot move the floor.
//
// block_floor_pass and frame_loads_floor_pass do the same work with the
// positions of blocks of 32 frames as exact integers
// (lagrange::BlockPositions: inside a binade the running sum is q, q + D,
// q + 2D, ...), so that no chain of additions bounds them. In
// block_floor_pass, with AVX2 and where the step is at most 1, each four
// frames take their samples by one load and one byte shuffle and their
// words by one vector add; elsewhere each frame's index and loads are its
// own. In frame_loads_floor_pass each frame takes its own loads (SSE2, in
// the AVX2 encoding where AVX2 runs), and each four frames their words by
// one vector add (two for two-channel output). In the 32-bit build both
// make a run's positions from 32-bit values, as the pass there does.
#ifndef LAGRANGE_BENCH_FLOOR_PASS_H
#define LAGRANGE_BENCH_FLOOR_PASS_H

#include <cstdint>

namespace bench {

// Mixes up to `frames` output frames from `source` (interleaved, two samples
// a frame when `stereo_source`) into `words` (two a frame when `stereo_out`).
// Answers the frame to continue from: the last frame read, or the first one
// past `readable` when the source ran out. The position stays far below 2^63
// (below 2^31 in the 32-bit build, whose source is smaller than that).
uint64_t floor_pass(bool stereo_out, bool stereo_source, const int16_t *source, uint64_t readable,
                    float step, int32_t *words, uint64_t frames);
// The same words and answer by blocks of 32 frames (see above).
uint64_t block_floor_pass(bool stereo_out, bool stereo_source, const int16_t *source,
                          uint64_t readable, float step, int32_t *words, uint64_t frames);

// The same words and answer by blocks of 32 frames, each frame by its own
// loads (see above).
uint64_t frame_loads_floor_pass(bool stereo_out, bool stereo_source, const int16_t *source,
                                uint64_t readable, float step, int32_t *words, uint64_t frames);

}  // namespace bench

#endif
