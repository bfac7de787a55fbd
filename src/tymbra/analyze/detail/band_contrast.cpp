#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// Ranks below kSmallRank are found without a selection over the whole band: from the extremes of
// groups of its values, or, for bands of few or very many groups, in one pass over small sorted
// buffers. The band is read as rows of kLanes values; a group is one lane of up to kGroupRows
// rows, so that the extremes of kLanes groups at once are those of vectors. Four lanes, which
// every x86-64 processor has: wider vectors without the instructions for them would be taken
// apart a lane at a time.
constexpr std::size_t kLanes = 4;
using LaneVector = float __attribute__((vector_size(kLanes * sizeof(float))));
constexpr std::size_t kSmallRank = 32;
constexpr std::size_t kGroupRows = 16;
constexpr std::size_t kMostGroups = 128;

// Inserts `x` into the sorted `held` values of `kept` (ordered by `before`), keeping at most
// `limit` of them.
template <class Before>
void insert_sorted(std::array<float, kSmallRank>& kept, std::size_t& held, std::size_t limit, float x, Before before) {
  std::size_t at = std::min(held, limit - 1);
  if (held == limit && !before(x, kept[at])) return;
  while (at > 0 && before(x, kept[at - 1])) {
    kept[at] = kept[at - 1];
    --at;
  }
  kept[at] = x;
  held = std::min(held + 1, limit);
}

// The value at sorted position i (by `before`) of the `n` values at values[0], values[step], ...
// (i < n), kept in a sorted buffer of i + 1 values: for the few values and small ranks here that
// is quicker than a selection, which ends in an insertion sort of its own. Each value that comes
// before the buffer's last moves the later ones up, so callers walk a spectrum's values from where
// they tend to come last: magnitudes mostly fall with frequency, and the lowest are sought from
// the top of a band down (step -1 from its last value).
template <class Before>
float ith_by_buffer(const float* values, std::size_t n, std::ptrdiff_t step, std::size_t i, Before before) {
  std::array<float, kSmallRank> kept{};
  std::size_t held = 0;
  for (std::size_t j = 0; j < n; ++j) {
    insert_sorted(kept, held, i + 1, values[static_cast<std::ptrdiff_t>(j) * step], before);
  }
  return kept[i];
}

std::pair<float, float> by_sorted_buffers(std::span<const float> v, std::size_t i) {
  std::array<float, kSmallRank> lowest{}, highest{};
  std::size_t low_held = 0, high_held = 0;
  for (const float x : v) {
    insert_sorted(lowest, low_held, i + 1, x, [](float a, float b) { return a < b; });
    insert_sorted(highest, high_held, i + 1, x, [](float a, float b) { return a > b; });
  }
  return {lowest[i], highest[i]};
}

void load_row(std::span<const float> v, std::size_t row, LaneVector& x) {
  __builtin_memcpy(&x, v.data() + row * kLanes, sizeof x);
}

// The least and the greatest value of each group of the band's `rows` whole rows.
void group_extremes(std::span<const float> v, std::size_t rows, float* least, float* most) {
  for (std::size_t first = 0; first < rows; first += kGroupRows) {
    LaneVector low, high, x;
    load_row(v, first, low);
    high = low;
    for (std::size_t r = first + 1; r < std::min(first + kGroupRows, rows); ++r) {
      load_row(v, r, x);
      low = x < low ? x : low;
      high = x > high ? x : high;
    }
    const std::size_t group = first / kGroupRows * kLanes;
    __builtin_memcpy(least + group, &low, sizeof low);
    __builtin_memcpy(most + group, &high, sizeof high);
  }
}

// The value at sorted position i (by `before`) of `v` (`rows` whole rows and a few values after
// them), whose groups have the extremes `extremes` (by `before`, the first of each group), given
// `bound`, the i-th of those extremes: only values no later than the bound can come that early,
// and only groups whose extreme is no later hold them. The groups and then their values are
// gathered by counting, without a branch on each.
template <class Before>
float select_up_to(std::span<const float> v, std::size_t rows, std::span<const float> extremes, std::size_t i,
                   float bound, std::ptrdiff_t step, Before before) {
  std::array<std::size_t, kMostGroups> chosen;
  std::size_t count = 0;
  for (std::size_t g = 0; g < extremes.size(); ++g) {
    chosen[count] = g;
    count += static_cast<std::size_t>(!before(bound, extremes[g]));
  }
  std::array<float, (kMostGroups + 1) * kGroupRows> near;  // the groups and the values after the rows
  std::size_t held = 0;
  const auto keep = [&](float x) {
    near[held] = x;
    held += static_cast<std::size_t>(!before(bound, x));
  };
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t first = chosen[c] / kLanes * kGroupRows, lane = chosen[c] % kLanes;
    for (std::size_t r = first; r < std::min(first + kGroupRows, rows); ++r) keep(v[r * kLanes + lane]);
  }
  for (std::size_t k = rows * kLanes; k < v.size(); ++k) keep(v[k]);
  const float* from = step < 0 && held > 0 ? near.data() + held - 1 : near.data();
  return ith_by_buffer(from, held, step, i, before);
}

// The (i + 1)-th lowest group minimum is no lower than the (i + 1)-th lowest value, as those
// i + 1 groups hold i + 1 values up to it, and the same holds for the maxima: one pass over the
// groups' extremes bounds both, and a selection among the few values within the bounds finishes.
std::pair<float, float> by_group_extremes(std::span<const float> v, std::size_t i) {
  const std::size_t rows = v.size() / kLanes;
  const std::size_t groups = (rows + kGroupRows - 1) / kGroupRows * kLanes;
  std::array<float, kMostGroups> least, most;
  group_extremes(v, rows, least.data(), most.data());
  const auto lower = [](float a, float b) { return a < b; };
  const auto higher = [](float a, float b) { return a > b; };
  const std::span<const float> low(least.data(), groups), high(most.data(), groups);
  const float low_bound = ith_by_buffer(least.data() + groups - 1, groups, -1, i, lower);
  const float high_bound = ith_by_buffer(most.data(), groups, 1, i, higher);
  return {select_up_to(v, rows, low, i, low_bound, -1, lower), select_up_to(v, rows, high, i, high_bound, 1, higher)};
}

std::pair<float, float> extremes_of(std::span<const float> v) {
  const std::size_t rows = v.size() / kLanes;
  float low = v[0], high = v[0];
  if (rows > 0) {
    LaneVector lows, highs, x;
    load_row(v, 0, lows);
    highs = lows;
    for (std::size_t r = 1; r < rows; ++r) {
      load_row(v, r, x);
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
  if (i >= kSmallRank) {
    std::vector<float> copy(v.begin(), v.end());
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(i), copy.end());
    const float low = copy[i];
    const std::size_t top = copy.size() - 1 - i;
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(top), copy.end());
    return {low, copy[top]};
  }
  if (i == 0) return extremes_of(v);
  const std::size_t groups = (v.size() / kLanes + kGroupRows - 1) / kGroupRows * kLanes;
  if (groups <= 2 * i || groups > kMostGroups) return by_sorted_buffers(v, i);
  return by_group_extremes(v, i);
}

}  // namespace

float band_contrast(std::span<const float> magnitude, std::size_t start, std::size_t end, float quantile) {
  std::array<float, 1024> stack;
  std::vector<float> heap;
  const std::size_t m = end - start;
  std::span<float> band(stack.data(), std::min(m, stack.size()));
  if (m > stack.size()) {
    heap.resize(m);
    band = heap;
  }
  for (std::size_t k = 0; k < m; ++k) band[k] = std::max(magnitude[start + k], 1e-10f);
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(static_cast<float>(m) * quantile)), m - 1);
  const auto [valley, peak] = order_statistics(band, i);
  return std::log10(peak) - std::log10(valley);
}

}  // namespace tymbra::analyze::detail
