#pragma once
#include <cstddef>
#include <functional>
#include <span>

#include "tymbra/analyze/frame_analysis.hpp"

namespace tymbra::analyze {

// Signals shorter than this many samples (31 hops) are analysed frame by frame on the
// calling thread; longer ones spread their frames over the data-parallel pool.
inline constexpr std::size_t kParallelFrameThreshold = 15872;

// Frames analysed and handed over together: few enough that their results stay in the cache
// until they are merged, enough that each mel row of a tile is written along its length.
inline constexpr std::size_t kFrameTile = 32;

// Takes the results of frames first, first + 1, ... of one tile.
using TileMerge = std::function<void(std::size_t first, std::span<const FrameResult> results)>;

// analyze_frame for every frame of `signal` (core::spectrum::frame_count of its length), each
// read as the frame of the signal padded with n_fft / 2 zeros at both ends, without a padded
// copy (`context.padded` is ignored). The results go to `merge` a tile of kFrameTile frames at a
// time (fewer in the last). The tiles of a signal of at least kParallelFrameThreshold samples run
// on the calling thread's task arena (the process-wide pool unless the caller runs inside
// another), in any order and at once: `merge` writes only what belongs to the tile's frames. The
// results do not depend on how many threads the arena has.
void analyze_frame_tiles(const FrameContext& context, std::span<const float> signal, const TileMerge& merge);

}  // namespace tymbra::analyze
