/*
 * Builds triangular filters whose corners are evenly spaced in mel: the top frequency is converted
 * to mel and divided into equal steps, and each step is converted back to hertz before the
 * triangles are sampled at the FFT bin frequencies.
 */
#include "tymbra/filters/mel.hpp"

#include <array>
#include <cmath>

namespace tymbra::filters {
namespace {

constexpr float kHzPerMel = 66.666664f;    // 200/3 below 1000 Hz
constexpr float kLogStep = 0.068751775f;   // ln(6.4) / 27 above
constexpr float kLinearMels = 15.0f;       // 1000 Hz
// Triangle j uses edges j, j + 1 and j + 2, so 128 bands need 130 edges.
constexpr std::size_t kEdges = kMelBands + 2;

}  // namespace

float hz_to_mel(float hz) {
  if (hz < 1000.0f) return hz / kHzPerMel;
  // The logarithm is 0 at 1000 Hz, so both branches meet at 15 mel; 6400 Hz gives 15 + 27 = 42.
  return kLinearMels + std::log(hz / 1000.0f) / kLogStep;
}

float mel_to_hz(float mel) {
  if (mel < kLinearMels) return mel * kHzPerMel;
  return 1000.0f * std::exp((mel - kLinearMels) * kLogStep);
}

types::Matrix mel(float sample_rate, std::size_t n_fft, float fmax) {
  if (fmax <= 0.0f) fmax = 0.5f * sample_rate;
  const float mel_max = hz_to_mel(fmax);
  std::array<float, kEdges> edges{};
  for (std::size_t i = 0; i < kEdges; ++i) {
    edges[i] = mel_to_hz(static_cast<float>(i) * mel_max / static_cast<float>(kEdges - 1));
  }
  const std::size_t bins = n_fft / 2 + 1;
  types::Matrix bank(kMelBands, bins);
  for (std::size_t j = 0; j < kMelBands; ++j) {
    const float lower = edges[j], centre = edges[j + 1], upper = edges[j + 2];
    const float norm = upper - lower > 0.0f ? 2.0f / (upper - lower) : 1.0f;
    for (std::size_t k = 0; k < bins; ++k) {
      const float f = static_cast<float>(k) * sample_rate / static_cast<float>(n_fft);
      float weight = 0.0f;
      // The strict tests between the corners keep a side of zero width from dividing by zero.
      if (lower < centre && lower <= f && f <= centre) {
        weight = (f - lower) / (centre - lower);
      } else if (centre < upper && centre < f && f <= upper) {
        weight = (upper - f) / (upper - centre);
      }
      bank.at(j, k) = weight * norm;
    }
  }
  return bank;
}

}  // namespace tymbra::filters
