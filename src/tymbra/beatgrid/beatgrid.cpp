/*
 * Picks the bar phase with the strongest mean onset and scores how evenly beats are spaced.
 * Downbeat detection compares peak envelope values around the beats of each phase. The stability
 * score takes two medians in turn, first of the intervals, then of their deviations from that
 * first median.
 */
#include "tymbra/beatgrid/beatgrid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tymbra::beatgrid {
namespace {
constexpr std::size_t kStrengthRadius = 2;

float onset_strength_at(std::size_t beat, std::span<const float> envelope) {
  const std::size_t begin = beat > kStrengthRadius ? beat - kStrengthRadius : 0;
  // A beat too far past the envelope's end leaves an empty range and scores 0.
  const std::size_t end = std::min(envelope.size(), beat + kStrengthRadius + 1);
  float strength = 0.0f;
  for (std::size_t i = begin; i < end; ++i) {
    if (!std::isnan(envelope[i])) strength = std::max(strength, envelope[i]);
  }
  return strength;
}
}  // namespace

std::vector<std::size_t> detect_downbeats(std::span<const std::size_t> beats, std::span<const float> onset_envelope,
                                          std::size_t beats_per_bar) {
  if (beats.empty()) return {};
  if (beats_per_bar <= 1) return {beats.begin(), beats.end()};
  std::size_t chosen = 0;
  float best = -std::numeric_limits<float>::infinity();
  // Capping the phase at the beat count gives each phase at least one beat, so count is never 0
  // below.
  for (std::size_t phase = 0; phase < std::min(beats.size(), beats_per_bar); ++phase) {
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t i = phase; i < beats.size(); i += beats_per_bar, ++count) {
      sum += onset_strength_at(beats[i], onset_envelope);
    }
    // A mean, because phases can differ in length: 10 beats in bars of 4 give phases 0 and 1 three
    // beats, the others two.
    const float score = sum / static_cast<float>(count);
    // Strict comparison keeps the earliest phase on a tie, so an all-zero envelope selects phase
    // 0.
    if (score > best) {
      best = score;
      chosen = phase;
    }
  }
  std::vector<std::size_t> downbeats;
  for (std::size_t i = chosen; i < beats.size(); i += beats_per_bar) downbeats.push_back(beats[i]);
  return downbeats;
}

float grid_stability(std::span<const std::size_t> beats) {
  if (beats.size() < 3) return 0.0f;
  std::vector<float> intervals(beats.size() - 1);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    intervals[i] = static_cast<float>(beats[i + 1]) - static_cast<float>(beats[i]);
  }
  const float med = median(intervals);
  if (med <= 0.0f) return 0.0f;
  for (float& d : intervals) d = std::fabs(d - med);
  // Intervals 20, 22, 24 have median 22 and deviations 2, 0, 2, giving 1 - 2/22, about 0.91.
  return std::clamp(1.0f - median(intervals) / med, 0.0f, 1.0f);
}

float median(std::span<const float> values) {
  std::vector<float> sorted(values.begin(), values.end());
  // NaN compares as equal to everything, so it stays where the stable sort finds it.
  std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return a < b; });
  const std::size_t mid = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[mid];
  return (sorted[mid - 1] + sorted[mid]) * 0.5f;
}

}  // namespace tymbra::beatgrid
