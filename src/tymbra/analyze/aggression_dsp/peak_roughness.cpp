#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tymbra::analyze::aggression_dsp {
namespace {

constexpr float kDStar = 0.24f, kS1 = 0.0207f, kS2 = 18.96f, kB1 = 3.5144f, kB2 = 5.7564f;
constexpr std::size_t kMostPeaks = 64;

// e^x for x <= 0 to within about one unit in the last place, written so that a loop over it
// vectorises (the library's expf is a call per value, and every frame needs thousands): x is
// split into n ln 2 + r with |r| <= ln 2 / 2, e^r comes from a polynomial and 2^n from the
// exponent bits. Values below -87 count as -87 (e^-87 is below 2e-38).
float exp_of_negative(float x) {
  constexpr float kLog2e = 1.44269504f, kLn2High = 0.693359375f, kLn2Low = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  const float clamped = x > -87.0f ? x : -87.0f;
  const float n = (clamped * kLog2e + kRound) - kRound;
  const float r = (clamped - n * kLn2High) - n * kLn2Low;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float er = p * r * r + r + 1.0f;
  const auto scale = std::bit_cast<float>((static_cast<std::int32_t>(n) + 127) << 23);
  return er * scale;
}

}  // namespace

float peak_roughness(std::span<const detail::SpectralPeak> peaks) {
  const std::size_t n = std::min(peaks.size(), kMostPeaks);
  if (n < 2) return 0.0f;
  std::array<float, kMostPeaks> frequency{}, amplitude{}, curve{};
  for (std::size_t i = 0; i < n; ++i) {
    frequency[i] = peaks[i].frequency;
    amplitude[i] = peaks[i].amplitude;
  }
  float rough = 0.0f;
  float weight = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float fi = frequency[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      const float fj = frequency[j];
      const float s = kDStar / (kS1 * (fi < fj ? fi : fj) + kS2);
      const float spread = s * std::fabs(fi - fj);
      const float c = exp_of_negative(-kB1 * spread) - exp_of_negative(-kB2 * spread);
      curve[j] = c > 0.0f ? c : 0.0f;
    }
    // Summed in pair order, as the pairs come.
    for (std::size_t j = i + 1; j < n; ++j) {
      const float w = amplitude[i] * amplitude[j];
      rough += curve[j] * w;
      weight += w;
    }
  }
  return weight > 0.0f ? std::min(1.0f, std::max(0.0f, rough / weight)) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
