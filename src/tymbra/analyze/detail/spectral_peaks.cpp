#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tymbra/analyze/detail/total_order.hpp"

namespace tymbra::analyze::detail {
namespace {

constexpr std::size_t kMaxPeaks = 50;
constexpr float kLowestHz = 40.0f;
constexpr float kHighestHz = 5000.0f;

SpectralPeak refine(std::span<const float> a, std::span<const float> freqs, std::size_t i) {
  SpectralPeak peak{freqs[i], a[i]};
  const float d = a[i - 1] - 2.0f * a[i] + a[i + 1];
  if (!(std::fabs(d) > 1e-10f)) return peak;
  const float delta = 0.5f * (a[i - 1] - a[i + 1]) / d;
  peak.amplitude = a[i] - 0.25f * (a[i - 1] - a[i + 1]) * delta;
  const float u = static_cast<float>(i) + delta;
  if (u >= 0.0f) {
    const auto j = static_cast<std::size_t>(std::floor(u));
    if (j < a.size() - 1) {
      const float frac = u - static_cast<float>(j);
      peak.frequency = (1.0f - frac) * freqs[j] + frac * freqs[j + 1];
    }
  }
  return peak;
}

}  // namespace

std::vector<SpectralPeak> strongest_peaks(std::span<const float> a, std::span<const float> freqs) {
  std::vector<SpectralPeak> peaks;
  for (std::size_t i = 1; i + 1 < a.size(); ++i) {
    if (!(a[i - 1] < a[i] && a[i + 1] < a[i])) continue;
    if (!(freqs[i] >= kLowestHz && freqs[i] <= kHighestHz)) continue;
    peaks.push_back(refine(a, freqs, i));
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const SpectralPeak& x, const SpectralPeak& y) {
    return total_order_key(x.amplitude) > total_order_key(y.amplitude);
  });
  if (peaks.size() > kMaxPeaks) peaks.resize(kMaxPeaks);
  return peaks;
}

}  // namespace tymbra::analyze::detail
