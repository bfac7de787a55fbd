#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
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

// The value at sorted position i (low first, or high first) of the n values (i < n): the one that
// has at most i values before it and more than i before it or equal to it. The counts of kLanes
// candidates are taken at once, each value compared with all of them, without a branch on each;
// only the search over the blocks of candidates stops at the answer. `values` has room for n
// rounded up to whole blocks; the lanes past n are filled with a copy of the first value and never
// chosen.
template <bool kLow>
float ith_by_counting(float* values, std::size_t n, std::size_t i) {
  const std::size_t blocks = (n + kLanes - 1) / kLanes;
  std::fill(values + n, values + blocks * kLanes, values[0]);
  const auto rank = static_cast<std::int32_t>(i);
  for (std::size_t b = 0; b < blocks; ++b) {
    LaneVector x;
    load(values + b * kLanes, x);
    LaneBits ahead{}, ahead_or_tied{};
    for (std::size_t j = 0; j < n; ++j) {
      const float y = values[j];
      const LaneBits is_before = kLow ? y < x : y > x;
      ahead += is_before;  // a true lane is -1
      ahead_or_tied += is_before | (y == x);
    }
    // -ahead values come before the candidate, -ahead_or_tied before it or equal to it.
    const LaneBits holds = (ahead >= -rank) & (ahead_or_tied < -rank);
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (holds[l] != 0 && b * kLanes + l < n) return x[l];
    }
  }
  return values[0];  // not reached: some value holds every rank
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

// The sign bits of the lanes of `chosen`, lane 0 lowest: each half's, as every x86-64 processor
// gives them in one instruction.
unsigned lane_mask(const LaneBits& chosen) {
  using Half = float __attribute__((vector_size(kLanes / 2 * sizeof(float))));
  Half low, high;
  __builtin_memcpy(&low, &chosen, sizeof low);
  __builtin_memcpy(&high, reinterpret_cast<const char*>(&chosen) + sizeof low, sizeof high);
  return static_cast<unsigned>(__builtin_ia32_movmskps(low)) | static_cast<unsigned>(__builtin_ia32_movmskps(high)) << 4;
}

// For each set of chosen lanes (bit l for lane l), those lanes in order, then lane 0 for the rest:
// a row permuted by it has its chosen values first.
struct Packing {
  std::array<std::array<std::int32_t, kLanes>, 1u << kLanes> lanes{};

  Packing() {
    for (unsigned mask = 0; mask < lanes.size(); ++mask) {
      std::size_t at = 0;
      for (std::size_t l = 0; l < kLanes; ++l) {
        if (mask >> l & 1u) lanes[mask][at++] = static_cast<std::int32_t>(l);
      }
    }
  }
};

const Packing kPacking;

// The values of a band that lie within a bound, gathered a row at a time without a branch: a row
// is permuted so that its chosen values come first and stored whole where the next one chosen
// goes, and the count moves past those chosen.
struct Within {
  std::array<float, (kMostRows + 1) * kLanes> values;
  std::size_t held = 0;

  void add_row(const float* row, const LaneBits& chosen) {
    const unsigned mask = lane_mask(chosen);
    LaneBits order;
    __builtin_memcpy(&order, kPacking.lanes[mask].data(), sizeof order);
    LaneVector x;
    load(row, x);
    const LaneVector packed = __builtin_shuffle(x, order);
    __builtin_memcpy(values.data() + held, &packed, sizeof packed);
    held += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  void add(float x, bool chosen) {
    values[held] = x;
    held += static_cast<std::size_t>(chosen);
  }
  // The value at sorted position i of those held (low first, or high first): counted among few,
  // else selected.
  template <bool kLow>
  float ith(std::size_t i) {
    if (held <= kMostGroups) return ith_by_counting<kLow>(values.data(), held, i);
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = values.begin() + static_cast<std::ptrdiff_t>(held);
    if constexpr (kLow) {
      std::nth_element(values.begin(), at, end);
    } else {
      std::nth_element(values.begin(), at, end, std::greater<>());
    }
    return *at;
  }
};

// The (i + 1)-th lowest group minimum is no lower than the (i + 1)-th lowest value, as those
// i + 1 groups hold i + 1 values up to it, and the same holds for the maxima: the groups' extremes
// bound both, one pass gathers the few values within the bounds, and a count among them finishes.
std::pair<float, float> by_group_extremes(std::span<const float> v, std::size_t i) {
  const std::size_t rows = v.size() / kLanes;
  std::array<float, kMostGroups> least{}, most{};
  const std::size_t groups = group_extremes(v, rows, least.data(), most.data());
  const float low_bound = ith_by_counting<true>(least.data(), groups, i);
  const float high_bound = ith_by_counting<false>(most.data(), groups, i);
  Within low, high;
  for (std::size_t r = 0; r < rows; ++r) {
    LaneVector x;
    load(v.data() + r * kLanes, x);
    low.add_row(v.data() + r * kLanes, x <= low_bound);
    high.add_row(v.data() + r * kLanes, x >= high_bound);
  }
  for (std::size_t k = rows * kLanes; k < v.size(); ++k) {
    low.add(v[k], v[k] <= low_bound);
    high.add(v[k], v[k] >= high_bound);
  }
  return {low.ith<true>(i), high.ith<false>(i)};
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
