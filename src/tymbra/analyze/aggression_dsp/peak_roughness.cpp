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
using dsp::kLanes;

}  // namespace

// The pairs of peak i are taken kLanes at a time, each block's curve values and weights added
// into one lane each, so that the sums are those of a lane dot and a lane sum over the pairs; a
// last partial block reads zero amplitudes past the last peak, whose products with the (never
// negative) amplitudes add +0 as the padding of those sums does. Twice as many pairs a step where
// the processor has 256-bit vectors; the same results either way, as nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"))) float peak_roughness(
    std::span<const detail::SpectralPeak> peaks) {
  const std::size_t n = std::min(peaks.size(), kMostPeaks);
  if (n < 2) return 0.0f;
  // A pair's scale comes from its lower frequency; as kS1 * f + kS2 rounds monotonically in f,
  // each peak's own scale, taken for the lower of the two, is the pair's to the bit.
  std::array<float, kMostPeaks + kLanes> frequency{}, amplitude{}, scale{};
  for (std::size_t i = 0; i < n; ++i) {
    frequency[i] = peaks[i].frequency;
    amplitude[i] = peaks[i].amplitude;
    scale[i] = kDStar / (kS1 * frequency[i] + kS2);
  }
  float rough = 0.0f, weight = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float fi = frequency[i], si = scale[i], ai = amplitude[i];
    dsp::LaneVector curve_lanes{}, weight_lanes{};
    for (std::size_t first = i + 1; first < n; first += kLanes) {
      std::array<float, kLanes> curve, w;
      for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t j = first + l;
        const float fj = frequency[j];
        const float spread = (fi < fj ? si : scale[j]) * std::fabs(fi - fj);
        const float c = dsp::exp_of_negative(-kB1 * spread) - dsp::exp_of_negative(-kB2 * spread);
        w[l] = ai * amplitude[j];
        curve[l] = c > 0.0f ? c : 0.0f;
      }
      dsp::LaneVector cv, wv;
      __builtin_memcpy(&cv, curve.data(), sizeof cv);
      __builtin_memcpy(&wv, w.data(), sizeof wv);
      curve_lanes += cv * wv;
      weight_lanes += wv;
    }
    std::array<float, kLanes> curves, weights;
    __builtin_memcpy(curves.data(), &curve_lanes, sizeof curve_lanes);
    __builtin_memcpy(weights.data(), &weight_lanes, sizeof weight_lanes);
    rough += dsp::lanes_total(curves);
    weight += dsp::lanes_total(weights);
  }
  return weight > 0.0f ? std::min(1.0f, std::max(0.0f, rough / weight)) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
