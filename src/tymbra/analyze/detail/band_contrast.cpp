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
  for (const float x : v) {
    insert_sorted(lowest, low_held, i + 1, x, [](float a, float b) { return a < b; });
    insert_sorted(highest, high_held, i + 1, x, [](float a, float b) { return a > b; });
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
