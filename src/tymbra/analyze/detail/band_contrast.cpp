#include "tymbra/analyze/detail/band_contrast.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

// The value at sorted position i (by `before`) of the first n of `values`, i < n, kept in a
// sorted buffer of i + 1 values: for the few values and small ranks here that is quicker than a
// selection, which ends in an insertion sort of its own.
template <class Before>
float ith_by_buffer(const float* values, std::size_t n, std::size_t i, Before before) {
  std::array<float, kSmallRank> kept{};
  std::size_t held = 0;
  for (std::size_t j = 0; j < n; ++j) insert_sorted(kept, held, i + 1, values[j], before);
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

// Appends the values of x[0 .. n) (n <= kBlock) no later than `bound` to near[held ..): a mask of
// them first, so that the few kept values do not each wait on the count before them.
template <class Before>
void keep_up_to(const float* x, std::size_t n, float bound, Before before, float* near, std::size_t& held) {
  unsigned mask = 0;
  for (std::size_t j = 0; j < n; ++j) mask |= (before(bound, x[j]) ? 0u : 1u) << j;
  for (; mask != 0; mask &= mask - 1) near[held++] = x[std::countr_zero(mask)];
}

// The value at sorted position i (by `before`) of `v`, given `bound`, no earlier than that value:
// only the values no later than the bound can come that early.
template <class Before>
float select_up_to(std::span<const float> v, std::size_t i, float bound, Before before) {
  std::array<float, (kMostBlocks + 1) * kBlock> near;  // the blocks and the values after the last
  std::size_t held = 0;
  const std::size_t blocks = v.size() / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) keep_up_to(v.data() + b * kBlock, kBlock, bound, before, near.data(), held);
  keep_up_to(v.data() + blocks * kBlock, v.size() - blocks * kBlock, bound, before, near.data(), held);
  return ith_by_buffer(near.data(), held, i, before);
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
  return {select_up_to(v, i, ith_by_buffer(least.data(), blocks, i, lower), lower),
          select_up_to(v, i, ith_by_buffer(most.data(), blocks, i, higher), higher)};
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
  if (i == 0) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return {*low, *high};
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
