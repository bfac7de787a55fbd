#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tymbra/analyze/detail/total_order.hpp"

namespace tymbra::analyze::detail {
namespace {

constexpr std::size_t kMaxPeaks = 50;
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

std::vector<SpectralPeak> strongest_peaks(std::span<const float> a, std::span<const float> freqs) {
  // Candidates by amplitude, then bin: the strongest kMaxPeaks are selected without sorting
  // all of them, and only those are sorted and refined.
  struct Candidate {
    std::int32_t key;
    std::size_t bin;
  };
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  // Bin frequencies ascend: only the bins between the two limits can hold a peak.
  const auto first = static_cast<std::size_t>(std::lower_bound(freqs.begin(), freqs.end(), kLowestHz) - freqs.begin());
  const auto last = static_cast<std::size_t>(std::upper_bound(freqs.begin(), freqs.end(), kHighestHz) - freqs.begin());
  for (std::size_t i = std::max<std::size_t>(first, 1); i < last && i + 1 < a.size(); ++i) {
    if (!(a[i - 1] < a[i] && a[i + 1] < a[i])) continue;
    candidates.push_back({total_order_key(refined_amplitude(a, i)), i});
  }
  const auto stronger = [](const Candidate& x, const Candidate& y) {
    return x.key != y.key ? x.key > y.key : x.bin < y.bin;
  };
  const std::size_t kept = std::min(candidates.size(), kMaxPeaks);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                    stronger);
  std::vector<SpectralPeak> peaks;
  peaks.reserve(kept);
  for (std::size_t c = 0; c < kept; ++c) peaks.push_back(refine(a, freqs, candidates[c].bin));
  return peaks;
}

}  // namespace tymbra::analyze::detail
