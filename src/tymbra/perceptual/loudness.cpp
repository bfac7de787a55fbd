#include "tymbra/perceptual/loudness.hpp"

#include <cmath>

#include "tymbra/perceptual/k_weighting.hpp"

namespace tymbra::perceptual {

float loudness_lufs(std::span<const float> signal, std::uint32_t sample_rate) {
  if (signal.empty()) return kSilenceLevel;
  float sum = 0.0f;
  k_weight_blocks(signal, sample_rate, [&sum](std::span<const float> block) {
    for (const float y : block) sum += y * y;
  });
  const float mean_square = sum / static_cast<float>(signal.size());
  if (mean_square < 1e-20f) return kSilenceLevel;
  return 10.0f * std::log10(mean_square) - 0.691f;
}

}  // namespace tymbra::perceptual
