#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ombrel::graph::algorithms {

// One edge read by an algorithm: the positions of its source and its target.
using PositionPair = std::pair<std::uint32_t, std::uint32_t>;

// One list of positions per position 0 .. n - 1, all held in one array: row i is
// entries[offsets[i] .. offsets[i + 1]).
struct PositionCsr {
  std::vector<std::size_t> offsets{0};  // n + 1 entries
  std::vector<std::uint32_t> entries;

  std::size_t rows() const { return offsets.size() - 1; }
  std::span<const std::uint32_t> row(std::uint32_t i) const {
    return std::span<const std::uint32_t>(entries).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// n rows where row t lists the source of every pair (s, t), in pair order: the incoming lists.
PositionCsr csr_by_target(std::uint32_t n, std::span<const PositionPair> pairs);
// n rows where row a lists b and row b lists a for every pair (a, b) with a != b, in pair order.
PositionCsr undirected_csr(std::uint32_t n, std::span<const PositionPair> pairs);
// Sorts every row ascending and removes repeated entries, closing the gaps.
void sort_and_dedupe_rows(PositionCsr& csr);

}  // namespace ombrel::graph::algorithms
