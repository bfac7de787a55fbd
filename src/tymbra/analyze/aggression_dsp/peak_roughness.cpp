#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/vector_math.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

constexpr float kDStar = 0.24f, kS1 = 0.0207f, kS2 = 18.96f, kB1 = 3.5144f, kB2 = 5.7564f;
constexpr std::size_t kMostPeaks = 64;

}  // namespace

// Twice as many pairs a step where the processor has 256-bit vectors; the same results either way,
// as nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"))) float peak_roughness(
    std::span<const detail::SpectralPeak> peaks) {
  const std::size_t n = std::min(peaks.size(), kMostPeaks);
  if (n < 2) return 0.0f;
  // A pair's scale comes from its lower frequency; as kS1 * f + kS2 rounds monotonically in f,
  // each peak's own scale, taken for the lower of the two, is the pair's to the bit.
  std::array<float, kMostPeaks> frequency{}, amplitude{}, scale{};
  for (std::size_t i = 0; i < n; ++i) {
    frequency[i] = peaks[i].frequency;
    amplitude[i] = peaks[i].amplitude;
    scale[i] = kDStar / (kS1 * frequency[i] + kS2);
  }
  std::array<float, kMostPeaks> curve{}, pair_weight{};
  float rough = 0.0f, weight = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float fi = frequency[i], si = scale[i], ai = amplitude[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const float fj = frequency[j], sj = scale[j];
      const float spread = (fi < fj ? si : sj) * std::fabs(fi - fj);
      const float c = dsp::exp_of_negative(-kB1 * spread) - dsp::exp_of_negative(-kB2 * spread);
      curve[j] = c > 0.0f ? c : 0.0f;
      pair_weight[j] = ai * amplitude[j];
    }
    const std::size_t pairs = n - i - 1;
    rough += dsp::lane_dot(curve.data() + i + 1, pair_weight.data() + i + 1, pairs);
    weight += dsp::lane_sum(pair_weight.data() + i + 1, pairs);
  }
  return weight > 0.0f ? std::min(1.0f, std::max(0.0f, rough / weight)) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
