#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// Ranks below kSmallRank are found without a selection over the whole band: from the extremes of
// its blocks of kBlock values, or, for bands of few or very many blocks, in one pass over small
// sorted buffers.
constexpr std::size_t kSmallRank = 32;
constexpr std::size_t kBlock = 8;
constexpr std::size_t kMostBlocks = 128;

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

std::pair<float, float> by_sorted_buffers(std::span<const float> v, std::size_t i) {
  std::array<float, kSmallRank> lowest{}, highest{};
  std::size_t low_held = 0, high_held = 0;
  for (const float x : v) {
    insert_sorted(lowest, low_held, i + 1, x, [](float a, float b) { return a < b; });
    insert_sorted(highest, high_held, i + 1, x, [](float a, float b) { return a > b; });
  }
  return {lowest[i], highest[i]};
}

// The value at sorted position i (by `before`) of `v`, whose blocks have the extremes `extremes`
// (by `before`, the first of each block), given `bound`, the i-th of those extremes: only values
// no later than the bound can come that early, and only blocks whose extreme is no later hold them.
template <class Before>
float select_up_to(std::span<const float> v, std::span<const float> extremes, std::size_t i, float bound,
                   Before before) {
  std::array<float, (kMostBlocks + 1) * kBlock> near;  // the blocks and the values after the last
  std::size_t held = 0;
  const auto keep = [&](const float* x, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
      near[held] = x[j];
      held += before(bound, x[j]) ? 0 : 1;
    }
  };
  for (std::size_t b = 0; b < extremes.size(); ++b) {
    if (!before(bound, extremes[b])) keep(v.data() + b * kBlock, kBlock);
  }
  const std::size_t tail = extremes.size() * kBlock;
  keep(v.data() + tail, v.size() - tail);
  const auto rank = static_cast<std::ptrdiff_t>(i);
  std::nth_element(near.begin(), near.begin() + rank, near.begin() + static_cast<std::ptrdiff_t>(held), before);
  return near[i];
}

// The (i + 1)-th lowest block minimum is no lower than the (i + 1)-th lowest value, as those
// i + 1 blocks hold i + 1 values up to it, and the same holds for the maxima: one pass over the
// blocks' extremes bounds both, and a selection among the few values within the bounds finishes.
std::pair<float, float> by_block_extremes(std::span<const float> v, std::size_t i) {
  const std::size_t blocks = v.size() / kBlock;
  std::array<float, kMostBlocks> least, most;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* x = v.data() + b * kBlock;
    float low = x[0], high = x[0];
    for (std::size_t j = 1; j < kBlock; ++j) {
      low = std::min(low, x[j]);
      high = std::max(high, x[j]);
    }
    least[b] = low;
    most[b] = high;
  }
  const auto lower = [](float a, float b) { return a < b; };
  const auto higher = [](float a, float b) { return a > b; };
  const auto ith = [i](std::span<const float> values, auto before) {
    std::array<float, kMostBlocks> copy;
    std::copy(values.begin(), values.end(), copy.begin());
    const auto end = copy.begin() + static_cast<std::ptrdiff_t>(values.size());
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(i), end, before);
    return copy[i];
  };
  const std::span<const float> low(least.data(), blocks), high(most.data(), blocks);
  return {select_up_to(v, low, i, ith(low, lower), lower), select_up_to(v, high, i, ith(high, higher), higher)};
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
  const std::size_t blocks = v.size() / kBlock;
  if (blocks <= 2 * i || blocks > kMostBlocks) return by_sorted_buffers(v, i);
  return by_block_extremes(v, i);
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
