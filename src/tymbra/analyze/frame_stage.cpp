#include "tymbra/analyze/frame_stage.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace tymbra::analyze {

std::vector<FrameResult> analyze_frames(const FrameContext& context, std::size_t frames, std::size_t samples) {
  std::vector<FrameResult> results(frames);
  if (samples < kParallelFrameThreshold) {
    for (std::size_t t = 0; t < frames; ++t) results[t] = analyze_frame(context, t);
    return results;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frames), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) results[t] = analyze_frame(context, t);
  });
  return results;
}

}  // namespace tymbra::analyze
