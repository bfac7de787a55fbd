/*
 * Weighs four terms capped at 1 and passes their sum through a logistic curve centred on 0.45.
 */
#include "tymbra/perceptual/energy_score.hpp"

#include <algorithm>
#include <cmath>

namespace tymbra::perceptual {
namespace {

float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

}  // namespace

float energy_score(float rms_mean, float centroid_mean, float onset_density, float bandwidth_mean) {
  const float loudness = clamp01(2.0f * rms_mean);
  const float brightness = clamp01((centroid_mean - 500.0f) / 4500.0f);
  const float activity = std::min(1.0f, onset_density / 10.0f);
  const float width = clamp01((bandwidth_mean - 500.0f) / 3500.0f);
  const float z = 0.35f * loudness + 0.25f * brightness + 0.25f * activity + 0.15f * width - 0.45f;
  // For densities of at least 0, z runs from -0.45 to 0.55 and the score from about 0.14 to 0.90.
  return 1.0f / (1.0f + std::exp(-4.0f * z));
}

}  // namespace tymbra::perceptual
