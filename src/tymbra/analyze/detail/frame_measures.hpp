#pragma once
// The measures of one frame's spectrum that both frame stages take, each written once. Written for
// inlining into their per-frame functions, which are built for each vector width.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <span>

#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::analyze::detail {

using core::spectrum::kFrequencyBins;
inline constexpr std::size_t kTopPowers = 8;

// The `count` largest values seen, kept sorted (largest first) while scanning.
inline void keep_largest(std::array<float, kTopPowers>& top, std::size_t& count, float v) {
  if (count == kTopPowers && !(v > top[kTopPowers - 1])) return;
  std::size_t i = count < kTopPowers ? count++ : kTopPowers - 1;
  while (i > 0 && v > top[i - 1]) {
    top[i] = top[i - 1];
    --i;
  }
  top[i] = v;
}

// The sum of the kTopPowers largest of a frame's kFrequencyBins powers (none negative), largest
// first, as keep_largest over every bin would give it; a NaN is passed over. A group is one lane
// of kGroupRows rows of dsp::kLanes bins, so that the maxima of kLanes groups at once are taken a row at a time. The least of the lanes' maxima over all groups
// is the largest of kLanes disjoint sets of groups, so no larger than the kTopPowers-th largest
// group maximum, nor than the kTopPowers-th largest power: only the bins of groups reaching it,
// and the bins past the whole rows, are weighed again, gathered by counting.
inline float sum_of_largest_powers(std::span<const float> power) {
  assert(power.size() == kFrequencyBins);
  constexpr std::size_t kLanes = dsp::kLanes, kGroupRows = 8;
  constexpr std::size_t kRows = kFrequencyBins / kLanes, kChunks = (kRows + kGroupRows - 1) / kGroupRows;
  static_assert(kLanes >= kTopPowers);
  std::array<float, kChunks * kLanes> most;
  dsp::LaneVector high, row, widest{};  // no power is below +0
  for (std::size_t c = 0; c < kChunks; ++c) {
    dsp::load_lanes(power.data() + c * kGroupRows * kLanes, high);
    for (std::size_t r = c * kGroupRows + 1; r < std::min(kRows, (c + 1) * kGroupRows); ++r) {
      dsp::load_lanes(power.data() + r * kLanes, row);
      high = high < row ? row : high;
    }
    dsp::store_lanes(high, most.data() + c * kLanes);
    widest = widest < high ? high : widest;
  }
  float bound = widest[0];
  for (std::size_t l = 1; l < kLanes; ++l) bound = std::min(bound, widest[l]);
  std::array<std::size_t, kChunks * kLanes> chosen;
  std::size_t groups = 0;
  for (std::size_t g = 0; g < most.size(); ++g) {
    chosen[groups] = g;
    groups += static_cast<std::size_t>(most[g] >= bound);
  }
  std::array<float, kChunks * kLanes * kGroupRows + kLanes> near;
  std::size_t held = 0;
  const auto keep = [&](float p) {
    near[held] = p;
    held += static_cast<std::size_t>(p >= bound);
  };
  for (std::size_t c = 0; c < groups; ++c) {
    const std::size_t first = chosen[c] / kLanes * kGroupRows, lane = chosen[c] % kLanes;
    for (std::size_t r = first; r < std::min(kRows, first + kGroupRows); ++r) keep(power[r * kLanes + lane]);
  }
  for (std::size_t k = kRows * kLanes; k < kFrequencyBins; ++k) keep(power[k]);
  std::array<float, kTopPowers> top{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < held; ++i) keep_largest(top, count, near[i]);
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) sum += top[i];
  return sum;
}

// One block's terms of the spread of magnitudes `m` at bin frequencies `f` about `centroid`,
// added to its lanes in `spread`.
inline void add_spread(const dsp::LaneVector& m, const dsp::LaneVector& f, float centroid, dsp::LaneVector& spread) {
  const dsp::LaneVector d = f - centroid;
  spread += m * d * d;
}

// The spread's term of one bin, for a last partial block.
inline float spread_term(float m, float f, float centroid) {
  const float d = f - centroid;
  return m * d * d;
}

}  // namespace tymbra::analyze::detail
