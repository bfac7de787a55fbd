/*
 * Splits the frames of a signal into fixed tiles, analyses each tile into a local array and hands
 * that array to the merge callback. Short signals go through the tiles in order on the caller,
 * longer ones through TBB; both use the same tile routine, so tile boundaries depend on the frame
 * count alone.
 */
#include "tymbra/analyze/frame_stage.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "tymbra/core/spectrum/frames.hpp"

namespace tymbra::analyze {
namespace {

void analyze_tile(const FrameContext& context, std::span<const float> signal, std::size_t tile, std::size_t frames,
                  const TileMerge& merge) {
  // Local to the call, so tiles running at once share no buffer. The span given to merge points
  // into this array and is valid only until merge returns.
  std::array<FrameResult, kFrameTile> results;
  std::array<float, core::spectrum::kFrameLength> edge;
  const std::size_t first = tile * kFrameTile;
  // Needs first < frames, as the subtraction is unsigned. With 70 frames, tile 2 starts at 64 and
  // holds min(32, 6) = 6 results.
  const std::size_t count = std::min(kFrameTile, frames - first);
  for (std::size_t i = 0; i < count; ++i) {
    results[i] = analyze_frame(context, core::spectrum::padded_frame(signal, first + i, edge));
  }
  merge(first, std::span<const FrameResult>(results.data(), count));
}

}  // namespace

void analyze_frame_tiles(const FrameContext& context, std::span<const float> signal, const TileMerge& merge) {
  const std::size_t frames = core::spectrum::frame_count(signal.size());
  const std::size_t tiles = (frames + kFrameTile - 1) / kFrameTile;
  if (signal.size() < kParallelFrameThreshold) {
    for (std::size_t tile = 0; tile < tiles; ++tile) analyze_tile(context, signal, tile, frames, merge);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t tile = range.begin(); tile != range.end(); ++tile) analyze_tile(context, signal, tile, frames, merge);
  });
}

}  // namespace tymbra::analyze
