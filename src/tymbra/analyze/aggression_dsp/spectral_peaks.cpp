/*
 * Picks the peaks of one magnitude spectrum and rates how rough they sound together.
 * find_spectral_peaks must fill the PeakList first, because peak_dissonance reads only its sorted,
 * cut arrays. The raw peaks stay in bin order, and an index list does the sorting.
 */
#include "tymbra/analyze/aggression_dsp/spectral_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tymbra::analyze::aggression_dsp {
namespace {

// Bounds the pair loop of peak_dissonance at 50 * 49 / 2 = 1225 pairs.
constexpr std::size_t kMaxPeaks = 50;
constexpr float kDStar = 0.24f, kS1 = 0.0207f, kS2 = 18.96f, kB1 = 3.5144f, kB2 = 5.7564f;

}  // namespace

void find_spectral_peaks(std::span<const float> a, std::span<const float> freqs, PeakList& peaks) {
  peaks.freqs.clear();
  peaks.mags.clear();
  const std::size_t n = a.size();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!(a[i - 1] < a[i] && a[i + 1] < a[i]) || freqs[i] < 40.0f || freqs[i] > 5000.0f) continue;
    float freq = freqs[i];
    float mag = a[i];
    const float d = a[i - 1] - 2.0f * a[i] + a[i + 1];
    if (std::fabs(d) > 1e-10f) {
      // The vertex of the parabola through the three values, less than half a bin from the centre
      // as the middle one is strictly largest. Values 1, 3, 2 give d = -3, delta = 1/6 and a
      // magnitude of about 3.04.
      const float delta = 0.5f * (a[i - 1] - a[i + 1]) / d;
      mag = a[i] - 0.25f * (a[i - 1] - a[i + 1]) * delta;
      const float u = static_cast<float>(i) + delta;
      if (u >= 0.0f) {
        const auto j = static_cast<std::size_t>(std::floor(u));
        if (j < n - 1) {
          const float frac = u - static_cast<float>(j);
          freq = (1.0f - frac) * freqs[j] + frac * freqs[j + 1];
        }
      }
    }
    peaks.freqs.push_back(freq);
    peaks.mags.push_back(mag);
  }
  peaks.order.resize(peaks.freqs.size());
  std::iota(peaks.order.begin(), peaks.order.end(), std::size_t{0});
  std::stable_sort(peaks.order.begin(), peaks.order.end(),
                   [&](std::size_t x, std::size_t y) { return peaks.mags[x] > peaks.mags[y]; });
  const std::size_t kept = std::min(peaks.order.size(), kMaxPeaks);
  peaks.sorted_freqs.resize(kept);
  peaks.sorted_mags.resize(kept);
  for (std::size_t k = 0; k < kept; ++k) {
    peaks.sorted_freqs[k] = peaks.freqs[peaks.order[k]];
    peaks.sorted_mags[k] = peaks.mags[peaks.order[k]];
  }
}

float peak_dissonance(const PeakList& peaks) {
  const auto& f = peaks.sorted_freqs;
  const auto& g = peaks.sorted_mags;
  if (f.size() < 2) return 0.0f;
  float rough = 0.0f;
  float weight = 0.0f;
  for (std::size_t i = 0; i < f.size(); ++i) {
    for (std::size_t j = i + 1; j < f.size(); ++j) {
      // The lower frequency of the pair sets the scale. Two equal frequencies have spread 0, where
      // the exponentials cancel: they add weight but no roughness.
      const float s = kDStar / (kS1 * std::min(f[i], f[j]) + kS2);
      const float spread = s * std::fabs(f[i] - f[j]);
      const float r = std::max(0.0f, std::exp(-kB1 * spread) - std::exp(-kB2 * spread));
      const float w = g[i] * g[j];
      rough += r * w;
      weight += w;
    }
  }
  return weight > 0.0f ? std::min(1.0f, std::max(0.0f, rough / weight)) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
