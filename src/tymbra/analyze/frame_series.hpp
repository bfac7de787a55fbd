#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::analyze {

struct FrameContext;

// The six per-frame series the aggression evidence reads.
struct AggressionSeries {
  std::vector<float> crest_db, dissonance, high_band_ratio, high_band_flatness, high_band_power, peak_power_ratio;
};

// The per-frame stage's results merged into series and matrices, in frame order.
struct FrameSeries {
  types::Matrix mel_power;  // 128 x T
  std::vector<float> centroid, rms;
  std::vector<float> bandwidth, rolloff, flatness;  // extended only, else empty
  types::Matrix chroma;           // 12 x T, extended only
  types::Matrix harmonic_chroma;  // 12 x T, extended only
  std::array<float, kContrastValues> contrast_sum{};  // extended only
  float dissonance_sum = 0.0f;                       // extended only
  std::optional<AggressionSeries> aggression;        // when aggression is needed
  bool transformed = true;  // false when a frame's transform failed: the series are then no analysis

  std::size_t frames() const { return centroid.size(); }
};

// Runs the per-frame stage over every frame of `signal` (on the pool for a signal of at least
// 15872 samples) with the settings and tables of `context`, and merges the results. Each frame is
// read from the signal itself, and each tile's results are merged as soon as it is done, so that
// neither a padded copy of the signal nor the per-frame results of more than a tile a thread are
// held; `context.padded` is ignored.
FrameSeries run_frame_stage(const FrameContext& context, std::span<const float> signal);

}  // namespace tymbra::analyze
