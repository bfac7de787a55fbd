#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// Ranks up to this are found in one pass over small sorted buffers instead of a selection.
constexpr std::size_t kSmallRank = 32;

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
  std::array<float, kSmallRank> lowest{}, highest{};
  std::size_t low_held = 0, high_held = 0;
  const std::size_t limit = i + 1;
  const auto lower = [](float a, float b) { return a < b; };
  const auto higher = [](float a, float b) { return a > b; };
  std::size_t k = 0;
  for (; k < v.size() && k < limit; ++k) {
    insert_sorted(lowest, low_held, limit, v[k], lower);
    insert_sorted(highest, high_held, limit, v[k], higher);
  }
  // Once both are full, a block no lower than the held lowest i-th value and no higher than the
  // held highest i-th value changes neither: most blocks are passed over on their extremes.
  constexpr std::size_t kBlock = 8;
  for (; k + kBlock <= v.size(); k += kBlock) {
    float least = lowest[i], most = highest[i];
    for (std::size_t j = 0; j < kBlock; ++j) {
      least = std::min(least, v[k + j]);
      most = std::max(most, v[k + j]);
    }
    if (least < lowest[i]) {
      for (std::size_t j = 0; j < kBlock; ++j) insert_sorted(lowest, low_held, limit, v[k + j], lower);
    }
    if (most > highest[i]) {
      for (std::size_t j = 0; j < kBlock; ++j) insert_sorted(highest, high_held, limit, v[k + j], higher);
    }
  }
  for (; k < v.size(); ++k) {
    insert_sorted(lowest, low_held, limit, v[k], lower);
    insert_sorted(highest, high_held, limit, v[k], higher);
  }
  return {lowest[i], highest[i]};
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
