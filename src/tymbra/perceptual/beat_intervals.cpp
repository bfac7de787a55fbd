/*
 * Measures how uneven beats are, whatever their tempo: beats 0, 10, 30 have intervals 10 and 20,
 * mean 15 and deviation 5, giving 0.33.
 */
#include "tymbra/perceptual/beat_intervals.hpp"

#include <cmath>

namespace tymbra::perceptual {

std::optional<float> beat_interval_variation(std::span<const std::size_t> beats) {
  if (beats.size() < 3) return std::nullopt;
  const auto intervals = static_cast<float>(beats.size() - 1);
  // Converted before subtracting, since unsigned beats out of order would wrap around.
  const auto interval = [&](std::size_t i) { return static_cast<float>(beats[i + 1]) - static_cast<float>(beats[i]); };
  float sum = 0.0f;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) sum += interval(i);
  const float mean = sum / intervals;
  if (!(mean > 0.0f)) return std::nullopt;
  float squares = 0.0f;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    const float d = interval(i) - mean;
    squares += d * d;
  }
  return std::sqrt(squares / intervals) / mean;
}

}  // namespace tymbra::perceptual
