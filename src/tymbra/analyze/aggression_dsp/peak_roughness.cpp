#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"
#include "tymbra/dsp/vector_math.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

constexpr float kDStar = 0.24f, kS1 = 0.0207f, kS2 = 18.96f, kB1 = 3.5144f, kB2 = 5.7564f;
constexpr std::size_t kMostPeaks = 64;
constexpr std::size_t kMostPairs = kMostPeaks * (kMostPeaks - 1) / 2;
// Past this scaled distance a pair's curve is below e^(-kB1 * 4.5), under 1.4e-7: the pairs
// farther apart change the weighted mean by less than that in all.
constexpr float kFarSpread = 4.5f;
using dsp::kLanes;

// The peaks (n of them) in ascending frequency, padded with kLanes zero peaks; the places past
// those are not read, and left unset.
struct Ordered {
  std::array<float, kMostPeaks + kLanes> frequency, amplitude, scale;
};

Ordered ordered(std::span<const detail::SpectralPeak> peaks, std::size_t n) {
  const auto by_frequency = [](const detail::SpectralPeak& a, const detail::SpectralPeak& b) {
    return a.frequency < b.frequency;
  };
  // strongest_peaks gives them in bin order already; other callers may not.
  std::span<const detail::SpectralPeak> in = peaks.first(n);
  std::array<detail::SpectralPeak, kMostPeaks> sorted;
  if (!std::is_sorted(in.begin(), in.end(), by_frequency)) {
    std::copy(in.begin(), in.end(), sorted.begin());
    std::stable_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n), by_frequency);
    in = {sorted.data(), n};
  }
  Ordered o;
  for (std::size_t i = 0; i < n; ++i) {
    o.frequency[i] = in[i].frequency;
    o.amplitude[i] = in[i].amplitude;
    o.scale[i] = kDStar / (kS1 * o.frequency[i] + kS2);
  }
  for (auto* padded : {&o.frequency, &o.amplitude, &o.scale}) std::fill_n(padded->begin() + n, kLanes, 0.0f);
  return o;
}

// The first peak from `from` on (at most n) farther than kFarSpread from one at `fi` of scale `si`,
// or n: a block of kLanes peaks compared at once, the peaks past n counting as far, and the first
// far lane found from the comparisons' sign bits.
std::size_t first_far(const Ordered& o, std::size_t n, std::size_t from, float fi, float si) {
  for (std::size_t at = from; at < n; at += kLanes) {
    dsp::LaneVector f;
    dsp::load_lanes(o.frequency.data() + at, f);
    const dsp::LaneBits far = (si * (f - fi) > kFarSpread) | (dsp::kLaneIndex >= static_cast<std::int32_t>(n - at));
    const unsigned mask = dsp::lane_mask(far);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return std::max(from, n);
}

}  // namespace

// With the peaks in ascending frequency a pair's scale is its lower peak's, and the pairs of peak
// i worth weighing are those up to the first one kFarSpread away: that bound only moves up with
// i. Those pairs' distances and weights are gathered first, kLanes at a time (a block reaching
// past the last of them is overwritten by the next peak's, or zeroed), and their curves are then
// taken in one long loop that vectorises. The weights of all pairs come from the running sums of
// the amplitudes, in double. Twice as many pairs a step where the processor has 256-bit vectors;
// the same results either way, as nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"))) float peak_roughness(
    std::span<const detail::SpectralPeak> peaks) {
  const std::size_t n = std::min(peaks.size(), kMostPeaks);
  if (n < 2) return 0.0f;
  const Ordered o = ordered(peaks, n);
  double weight = 0.0, above = 0.0;
  for (std::size_t i = n; i-- > 0;) {
    weight += static_cast<double>(o.amplitude[i]) * above;
    above += o.amplitude[i];
  }
  std::array<float, kMostPairs + kLanes> spread, product;
  std::size_t pairs = 0, reach = 1;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float fi = o.frequency[i], si = o.scale[i], ai = o.amplitude[i];
    reach = first_far(o, n, std::max(reach, i + 1), fi, si);
    for (std::size_t first = i + 1; first < reach; first += kLanes) {
      float* d = spread.data() + pairs + (first - i - 1);
      float* w = product.data() + pairs + (first - i - 1);
      for (std::size_t l = 0; l < kLanes; ++l) {
        d[l] = si * std::fabs(o.frequency[first + l] - fi);
        w[l] = ai * o.amplitude[first + l];
      }
    }
    pairs += reach - i - 1;
  }
  std::fill_n(spread.data() + pairs, kLanes, 0.0f);
  std::fill_n(product.data() + pairs, kLanes, 0.0f);
  dsp::LaneVector lanes{};
  for (std::size_t p = 0; p < pairs; p += kLanes) {
    std::array<float, kLanes> weighed;
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float x = spread[p + l];
      const float c = dsp::exp_of_negative(-kB1 * x) - dsp::exp_of_negative(-kB2 * x);
      weighed[l] = (c > 0.0f ? c : 0.0f) * product[p + l];
    }
    dsp::LaneVector v;
    dsp::load_lanes(weighed.data(), v);
    lanes += v;
  }
  const double rough = dsp::lanes_total(lanes);
  return weight > 0.0 ? static_cast<float>(std::min(1.0, std::max(0.0, rough / weight))) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
