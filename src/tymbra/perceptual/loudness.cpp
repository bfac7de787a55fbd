#include "tymbra/perceptual/loudness.hpp"

#include <cmath>

#include "tymbra/perceptual/k_weighting.hpp"

namespace tymbra::perceptual {

float loudness_lufs(std::span<const float> signal, std::uint32_t sample_rate) {
  if (signal.empty()) return kSilenceLevel;
  // A long sum in single precision stops growing once its terms fall below its rounding step.
  double sum = 0.0;
  k_weight_blocks(signal, sample_rate, [&sum](std::span<const float> block) {
    for (const float y : block) sum += static_cast<double>(y) * y;
  });
  const double mean_square = sum / static_cast<double>(signal.size());
  if (mean_square < 1e-20) return kSilenceLevel;
  return 10.0f * std::log10(static_cast<float>(mean_square)) - 0.691f;
}

}  // namespace tymbra::perceptual
