#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"

#include <algorithm>
#include <cmath>

namespace tymbra::analyze::aggression_dsp {
namespace {

constexpr float kDStar = 0.24f, kS1 = 0.0207f, kS2 = 18.96f, kB1 = 3.5144f, kB2 = 5.7564f;

}  // namespace

float peak_roughness(std::span<const detail::SpectralPeak> peaks) {
  if (peaks.size() < 2) return 0.0f;
  float rough = 0.0f;
  float weight = 0.0f;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    for (std::size_t j = i + 1; j < peaks.size(); ++j) {
      const float s = kDStar / (kS1 * std::min(peaks[i].frequency, peaks[j].frequency) + kS2);
      const float spread = s * std::fabs(peaks[i].frequency - peaks[j].frequency);
      const float r = std::max(0.0f, std::exp(-kB1 * spread) - std::exp(-kB2 * spread));
      const float w = peaks[i].amplitude * peaks[j].amplitude;
      rough += r * w;
      weight += w;
    }
  }
  return weight > 0.0f ? std::min(1.0f, std::max(0.0f, rough / weight)) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
