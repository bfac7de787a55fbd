#pragma once
#include <cstddef>
#include <vector>

#include "tymbra/analyze/frame_analysis.hpp"

namespace tymbra::analyze {

// Signals shorter than this many samples (31 hops) are analysed frame by frame on the
// calling thread; longer ones spread their frames over the data-parallel pool.
inline constexpr std::size_t kParallelFrameThreshold = 15872;

// analyze_frame for frames 0..frames-1, in frame order. The frames of a signal of at least
// kParallelFrameThreshold `samples` run on the calling thread's task arena (the process-wide
// pool unless the caller runs inside another); the result does not depend on how many threads
// it has.
std::vector<FrameResult> analyze_frames(const FrameContext& context, std::size_t frames, std::size_t samples);

}  // namespace tymbra::analyze
