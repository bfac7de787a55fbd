#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tymbra/analyze/detail/total_order.hpp"

namespace tymbra::analyze::detail {
namespace {

constexpr float kLowestHz = 40.0f;
constexpr float kHighestHz = 5000.0f;

// The amplitude of the parabola through bins i - 1, i and i + 1 at its vertex.
float refined_amplitude(std::span<const float> a, std::size_t i) {
  const float d = a[i - 1] - 2.0f * a[i] + a[i + 1];
  if (!(std::fabs(d) > 1e-10f)) return a[i];
  const float delta = 0.5f * (a[i - 1] - a[i + 1]) / d;
  return a[i] - 0.25f * (a[i - 1] - a[i + 1]) * delta;
}

SpectralPeak refine(std::span<const float> a, std::span<const float> freqs, std::size_t i) {
  SpectralPeak peak{freqs[i], a[i]};
  const float d = a[i - 1] - 2.0f * a[i] + a[i + 1];
  if (!(std::fabs(d) > 1e-10f)) return peak;
  const float delta = 0.5f * (a[i - 1] - a[i + 1]) / d;
  peak.amplitude = refined_amplitude(a, i);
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

std::span<const SpectralPeak> strongest_peaks(std::span<const float> a, std::span<const float> freqs,
                                              PeakBuffer& peaks) {
  // Each candidate's rank as one number: its refined amplitude in IEEE total order above, its bin
  // reversed below, so that a larger number is a stronger peak and of equal ones the lower bin.
  thread_local std::vector<std::uint64_t> ranks, chosen;
  ranks.clear();
  // Bin frequencies ascend: only the bins between the two limits can hold a peak.
  const auto first = static_cast<std::size_t>(std::lower_bound(freqs.begin(), freqs.end(), kLowestHz) - freqs.begin());
  const auto last = static_cast<std::size_t>(std::upper_bound(freqs.begin(), freqs.end(), kHighestHz) - freqs.begin());
  for (std::size_t i = std::max<std::size_t>(first, 1); i < last && i + 1 < a.size(); ++i) {
    if (!(a[i - 1] < a[i] && a[i + 1] < a[i])) continue;
    const auto key = static_cast<std::uint32_t>(total_order_key(refined_amplitude(a, i))) ^ 0x80000000u;
    ranks.push_back(static_cast<std::uint64_t>(key) << 32 | (0xffffffffu - static_cast<std::uint32_t>(i)));
  }
  std::size_t kept = ranks.size();
  if (kept > kMostSpectralPeaks) {
    // The weakest rank kept, found without sorting; the candidates stay in bin order.
    chosen.assign(ranks.begin(), ranks.end());
    const auto cut = chosen.begin() + static_cast<std::ptrdiff_t>(kMostSpectralPeaks - 1);
    std::nth_element(chosen.begin(), cut, chosen.end(), std::greater<>());
    const std::uint64_t weakest = *cut;
    std::erase_if(ranks, [weakest](std::uint64_t r) { return r < weakest; });
    kept = kMostSpectralPeaks;
  }
  for (std::size_t c = 0; c < kept; ++c) {
    peaks[c] = refine(a, freqs, 0xffffffffu - static_cast<std::uint32_t>(ranks[c] & 0xffffffffu));
  }
  return {peaks.data(), kept};
}

}  // namespace tymbra::analyze::detail
