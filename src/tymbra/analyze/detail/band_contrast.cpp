#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::analyze::detail {
namespace {

using dsp::LaneBits;
using dsp::lane_mask;
using dsp::pack_lanes;

// Ranks below kSmallRank are found without a selection over the whole band. The band is read as
// rows of kLanes values, and the rows in spans of kSpanRows; a group is one lane of a span, so
// that the extremes of kLanes groups at once are those of vectors. A band of more than kMostRows
// rows takes the selection, and so do more than kMostCounted values within a bound.
constexpr std::size_t kLanes = dsp::kLanes;
using LaneVector = dsp::LaneVector;
constexpr std::size_t kSmallRank = 32;
constexpr std::size_t kSpanRows = 4;
constexpr std::size_t kMostRows = 128;
constexpr std::size_t kMostSpans = kMostRows / kSpanRows;  // a bit each in 32 bits
constexpr std::size_t kMostKept = kSmallRank / kLanes;
constexpr std::size_t kMostCounted = 64;
static_assert(kMostSpans <= 32);

void load(const float* from, LaneVector& x) { dsp::load_lanes(from, x); }

// The value at sorted position i (low first, or high first) of the n values (i < n): the one that
// has at most i values before it and more than i before it or equal to it. The counts of kLanes
// candidates are taken at once, each value compared with all of them, without a branch on each;
// only the search over the blocks of candidates stops at the answer. `values` has room for n
// rounded up to whole blocks; the lanes past n are filled with a copy of the first value, which
// holds a rank when that value does.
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
    const unsigned holds = lane_mask((ahead >= -rank) & (ahead_or_tied < -rank));
    if (holds != 0) return x[__builtin_ctz(holds)];
  }
  return values[0];  // not reached: some value holds every rank
}

// The least and the greatest value of each lane of each span of the band's `rows` whole rows.
std::size_t span_extremes(const float* v, std::size_t rows, LaneVector* least, LaneVector* most) {
  std::size_t spans = 0;
  for (std::size_t first = 0; first < rows; first += kSpanRows, ++spans) {
    LaneVector low, high, x;
    load(v + first * kLanes, low);
    high = low;
    const std::size_t span_rows = std::min(kSpanRows, rows - first);
    for (std::size_t r = 1; r < kSpanRows; ++r) {  // whole spans unrolled; the last may be shorter
      if (r == span_rows) break;
      load(v + (first + r) * kLanes, x);
      low = x < low ? x : low;
      high = x > high ? x : high;
    }
    least[spans] = low;
    most[spans] = high;
  }
  return spans;
}

// The values of a band that lie within a bound, gathered a row at a time without a branch.
struct Within {
  std::array<float, (kMostRows + 1) * kLanes> values;
  std::size_t held = 0;

  void add_row(const LaneVector& row, const LaneBits& chosen) { held += pack_lanes(row, lane_mask(chosen), values.data() + held); }
  void add(float x, bool chosen) {
    values[held] = x;
    held += static_cast<std::size_t>(chosen);
  }
  // The value at sorted position i of those held (low first, or high first): counted among few,
  // else selected.
  template <bool kLow>
  float ith(std::size_t i) {
    if (held <= kMostCounted) return ith_by_counting<kLow>(values.data(), held, i);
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

// A bound for the value at sorted position i (i < kSmallRank) of a band, from the extremes of its
// groups: each lane keeps its kKept lowest group minima (or highest maxima), kKept * kLanes > i,
// and the bound is the value at position i among those kept. They are the least values of as
// many groups, so at least i + 1 values of the band lie at the bound or before it. The kept ones
// stay sorted as the spans pass, each span's extreme put in place by a minimum and a maximum with
// each kept one in turn, without a branch. A lane that saw fewer spans keeps infinities, and a
// bound at infinity holds the whole band.
template <bool kLow, std::size_t kKept>
float bound_of(const LaneVector* extremes, std::size_t spans, std::size_t i) {
  constexpr float kNone = kLow ? __builtin_inff() : -__builtin_inff();
  std::array<LaneVector, kKept> best;
  best.fill(LaneVector{} + kNone);
  for (std::size_t s = 0; s < spans; ++s) {
    LaneVector x = extremes[s];
    for (LaneVector& kept : best) {
      const LaneVector before = kLow ? (x < kept ? x : kept) : (x > kept ? x : kept);
      x = kLow ? (x < kept ? kept : x) : (x > kept ? kept : x);
      kept = before;
    }
  }
  std::array<float, kKept * kLanes> values;
  __builtin_memcpy(values.data(), best.data(), sizeof best);
  return ith_by_counting<kLow>(values.data(), values.size(), i);
}

// The kept ones in registers of their own: as few as rank i needs.
template <bool kLow>
float bound_of(const LaneVector* extremes, std::size_t spans, std::size_t i) {
  static_assert(kMostKept == 4);
  switch (i / kLanes) {
    case 0: return bound_of<kLow, 1>(extremes, spans, i);
    case 1: return bound_of<kLow, 2>(extremes, spans, i);
    case 2: return bound_of<kLow, 3>(extremes, spans, i);
    default: return bound_of<kLow, 4>(extremes, spans, i);
  }
}

// The spans that have a group within `bound`, a bit each: only those can hold a value within it.
template <bool kLow>
std::uint32_t spans_within(const LaneVector* extremes, std::size_t spans, float bound) {
  std::uint32_t within = 0;
  for (std::size_t s = 0; s < spans; ++s) {
    within |= static_cast<std::uint32_t>(lane_mask(kLow ? extremes[s] <= bound : extremes[s] >= bound) != 0) << s;
  }
  return within;
}

// The value at sorted position i of the band (low first, or high first), from its groups'
// extremes: the values within their bound are gathered from the spans that can hold them, and a
// count among those finishes.
template <bool kLow>
float ith_from_groups(std::span<const float> v, const LaneVector* extremes, std::size_t spans, std::size_t i) {
  const std::size_t rows = v.size() / kLanes;
  const float bound = bound_of<kLow>(extremes, spans, i);
  Within within;
  for (std::uint32_t left = spans_within<kLow>(extremes, spans, bound); left != 0; left &= left - 1) {
    const std::size_t first = static_cast<std::size_t>(__builtin_ctz(left)) * kSpanRows;
    for (std::size_t r = first; r < std::min(first + kSpanRows, rows); ++r) {
      LaneVector x;
      load(v.data() + r * kLanes, x);
      within.add_row(x, kLow ? x <= bound : x >= bound);
    }
  }
  for (std::size_t k = rows * kLanes; k < v.size(); ++k) within.add(v[k], kLow ? v[k] <= bound : v[k] >= bound);
  return within.ith<kLow>(i);
}

// The values at sorted positions i and m - 1 - i of the band (m values, i < kSmallRank, at most
// kMostRows whole rows).
std::pair<float, float> by_group_extremes(std::span<const float> v, std::size_t i) {
  std::array<LaneVector, kMostSpans> least, most;
  const std::size_t spans = span_extremes(v.data(), v.size() / kLanes, least.data(), most.data());
  return {ith_from_groups<true>(v, least.data(), spans, i), ith_from_groups<false>(v, most.data(), spans, i)};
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
  if (i < kSmallRank && v.size() / kLanes <= kMostRows) return by_group_extremes(v, i);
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
