#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::analyze::detail {
namespace {

// Ranks below kSmallRank are found without a selection over the whole band. The band is read as
// rows of kLanes values; a group is one lane of up to kGroupRows rows, so that the extremes of
// kLanes groups at once are those of vectors. A band of more than kMostRows rows takes the
// selection.
constexpr std::size_t kLanes = dsp::kLanes;
using LaneVector = dsp::LaneVector;
using LaneBits = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
constexpr std::size_t kSmallRank = 32;
constexpr std::size_t kGroupRows = 16;
constexpr std::size_t kMostRows = 128;
constexpr std::size_t kMostGroups = kMostRows / kGroupRows * kLanes;

void load(const float* from, LaneVector& x) { __builtin_memcpy(&x, from, sizeof x); }

// The value at sorted position i (by before<kLow>) of the n values (i < n): the one that has at most
// i values before it and more than i before it or equal to it. Each count is taken over all n
// values at once, in vectors and without a branch on each value; only the search over the
// candidates stops at the answer.
template <bool kLow>
float ith_by_counting(const float* values, std::size_t n, std::size_t i) {
  std::array<float, kMostGroups + kLanes> padded;
  std::copy(values, values + n, padded.begin());
  const std::size_t blocks = (n + kLanes - 1) / kLanes;
  LaneBits valid_last;
  for (std::size_t l = 0; l < kLanes; ++l) valid_last[l] = (blocks - 1) * kLanes + l < n ? -1 : 0;
  for (std::size_t j = 0; j < n; ++j) {
    const float x = values[j];
    LaneBits ahead{}, ahead_or_tied{};
    LaneVector y;
    for (std::size_t b = 0; b < blocks; ++b) {
      load(padded.data() + b * kLanes, y);
      const LaneBits valid = b + 1 < blocks ? ~LaneBits{} : valid_last;
      const LaneBits is_before = (kLow ? y < x : y > x) & valid;
      ahead += is_before;  // a true lane is -1
      ahead_or_tied += is_before | ((y == x) & valid);
    }
    std::int32_t earlier = 0, up_to = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
      earlier -= ahead[l];
      up_to -= ahead_or_tied[l];
    }
    if (static_cast<std::size_t>(earlier) <= i && i < static_cast<std::size_t>(up_to)) return x;
  }
  return values[0];  // not reached: some value holds every rank
}

// Whether a comes before b: below it for the low end of a band, above it for the high end.
template <bool kLow>
bool before(float a, float b) {
  return kLow ? a < b : a > b;
}

// The least and the greatest value of each group of the band's `rows` whole rows, group g being
// lane g % kLanes of rows [g / kLanes * kGroupRows, ... + kGroupRows); how many groups.
std::size_t group_extremes(std::span<const float> v, std::size_t rows, float* least, float* most) {
  std::size_t groups = 0;
  for (std::size_t first = 0; first < rows; first += kGroupRows, groups += kLanes) {
    LaneVector low, high, x;
    load(v.data() + first * kLanes, low);
    high = low;
    for (std::size_t r = first + 1; r < std::min(first + kGroupRows, rows); ++r) {
      load(v.data() + r * kLanes, x);
      low = x < low ? x : low;
      high = x > high ? x : high;
    }
    __builtin_memcpy(least + groups, &low, sizeof low);
    __builtin_memcpy(most + groups, &high, sizeof high);
  }
  return groups;
}

// The value at sorted position i (by before<kLow>) of `v` (`rows` whole rows and a few values after
// them), whose groups have the extremes `extremes` (the first of each group by before<kLow>), given
// `bound`, the i-th of those extremes: only values no later than the bound can come that early,
// and only groups whose extreme is no later hold them. The groups and then their values are
// gathered by counting, without a branch on each.
template <bool kLow>
float select_up_to(std::span<const float> v, std::size_t rows, std::span<const float> extremes, std::size_t i,
                   float bound) {
  std::array<std::size_t, kMostGroups> chosen;
  std::size_t count = 0;
  for (std::size_t g = 0; g < extremes.size(); ++g) {
    chosen[count] = g;
    count += static_cast<std::size_t>(!before<kLow>(bound, extremes[g]));
  }
  std::array<float, kMostGroups * kGroupRows + kLanes> near;  // the groups and the values after the rows
  std::size_t held = 0;
  const auto keep = [&](float x) {
    near[held] = x;
    held += static_cast<std::size_t>(!before<kLow>(bound, x));
  };
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t first = chosen[c] / kLanes * kGroupRows, lane = chosen[c] % kLanes;
    for (std::size_t r = first; r < std::min(first + kGroupRows, rows); ++r) keep(v[r * kLanes + lane]);
  }
  for (std::size_t k = rows * kLanes; k < v.size(); ++k) keep(v[k]);
  if (held > kMostGroups) {
    const auto at = near.begin() + static_cast<std::ptrdiff_t>(i);
    std::nth_element(near.begin(), at, near.begin() + static_cast<std::ptrdiff_t>(held), before<kLow>);
    return *at;
  }
  return ith_by_counting<kLow>(near.data(), held, i);
}

// The (i + 1)-th lowest group minimum is no lower than the (i + 1)-th lowest value, as those
// i + 1 groups hold i + 1 values up to it, and the same holds for the maxima: the groups' extremes
// bound both, and a selection among the few values within the bounds finishes.
std::pair<float, float> by_group_extremes(std::span<const float> v, std::size_t i) {
  const std::size_t rows = v.size() / kLanes;
  std::array<float, kMostGroups> least{}, most{};
  const std::size_t groups = group_extremes(v, rows, least.data(), most.data());
  const float low_bound = ith_by_counting<true>(least.data(), groups, i);
  const float high_bound = ith_by_counting<false>(most.data(), groups, i);
  return {select_up_to<true>(v, rows, std::span<const float>(least.data(), groups), i, low_bound),
          select_up_to<false>(v, rows, std::span<const float>(most.data(), groups), i, high_bound)};
}

std::pair<float, float> extremes_of(std::span<const float> v) {
  const std::size_t rows = v.size() / kLanes;
  float low = v[0], high = v[0];
  if (rows > 0) {
    LaneVector lows, highs, x;
    load(v.data(), lows);
    highs = lows;
    for (std::size_t r = 1; r < rows; ++r) {
      load(v.data() + r * kLanes, x);
      lows = x < lows ? x : lows;
      highs = x > highs ? x : highs;
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      low = std::min(low, lows[l]);
      high = std::max(high, highs[l]);
    }
  }
  for (std::size_t k = rows * kLanes; k < v.size(); ++k) {
    low = std::min(low, v[k]);
    high = std::max(high, v[k]);
  }
  return {low, high};
}

// The values at sorted positions i and m - 1 - i of `v` (m values, i < m).
std::pair<float, float> order_statistics(std::span<const float> v, std::size_t i) {
  if (i == 0) return extremes_of(v);
  const std::size_t rows = v.size() / kLanes;
  const std::size_t groups = (rows + kGroupRows - 1) / kGroupRows * kLanes;
  if (i < kSmallRank && rows <= kMostRows && groups > i) return by_group_extremes(v, i);
  std::vector<float> copy(v.begin(), v.end());
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(i), copy.end());
  const float low = copy[i];
  const std::size_t top = copy.size() - 1 - i;
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(top), copy.end());
  return {low, copy[top]};
}

}  // namespace

// Flooring at 1e-10 keeps the order of the values, so the band's order statistics are taken from
// the magnitudes as they are and floored after. Built twice, for 256-bit vectors and without; the
// values chosen are the same either way.
__attribute__((target_clones("avx2", "default"), flatten)) float band_contrast(std::span<const float> magnitude,
                                                                               std::size_t start, std::size_t end,
                                                                               float quantile) {
  const std::size_t m = end - start;
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(static_cast<float>(m) * quantile)), m - 1);
  const auto [valley, peak] = order_statistics(magnitude.subspan(start, m), i);
  return std::log10(std::max(peak, 1e-10f)) - std::log10(std::max(valley, 1e-10f));
}

}  // namespace tymbra::analyze::detail
