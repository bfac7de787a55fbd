/*
 * Builds row lists in two passes over the pairs: the first counts the entries of each row,
 * sized_rows turns the counts into offsets, and the second writes each entry at its row's cursor.
 * Both passes must treat a pair alike, or a cursor would run into the next row.
 */
#include "ombrel/graph/algorithms/position_csr.hpp"

#include <algorithm>

namespace ombrel::graph::algorithms {
namespace {

// Offsets from per-row counts: a prefix sum, leaving `counts` as each row's fill cursor.
PositionCsr sized_rows(std::vector<std::size_t>& counts) {
  PositionCsr csr;
  csr.offsets.resize(counts.size() + 1);
  std::size_t total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    csr.offsets[i] = total;
    total += counts[i];
    // Counts {2, 0, 1} give offsets {0, 2, 2, 3} and cursors {0, 2, 2}.
    counts[i] = csr.offsets[i];
  }
  csr.offsets.back() = total;
  csr.entries.resize(total);
  return csr;
}

}  // namespace

PositionCsr csr_by_target(std::uint32_t n, std::span<const PositionPair> pairs) {
  std::vector<std::size_t> cursor(n, 0);
  // Positions index the arrays directly, so each must be below n.
  for (const auto& [source, target] : pairs) ++cursor[target];
  PositionCsr csr = sized_rows(cursor);
  for (const auto& [source, target] : pairs) csr.entries[cursor[target]++] = source;
  return csr;
}

PositionCsr undirected_csr(std::uint32_t n, std::span<const PositionPair> pairs) {
  std::vector<std::size_t> cursor(n, 0);
  for (const auto& [a, b] : pairs) {
    if (a == b) continue;
    ++cursor[a];
    ++cursor[b];
  }
  PositionCsr csr = sized_rows(cursor);
  for (const auto& [a, b] : pairs) {
    if (a == b) continue;
    csr.entries[cursor[a]++] = b;
    csr.entries[cursor[b]++] = a;
  }
  return csr;
}

void sort_and_dedupe_rows(PositionCsr& csr) {
  const auto at = [&](std::size_t offset) { return csr.entries.begin() + static_cast<std::ptrdiff_t>(offset); };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < csr.rows(); ++i) {
    const auto begin = at(csr.offsets[i]);
    const auto end = at(csr.offsets[i + 1]);
    std::sort(begin, end);
    const auto unique_end = std::unique(begin, end);
    // Only this row's start is overwritten; the next offset is still the old one when its turn
    // comes.
    csr.offsets[i] = kept;
    // Rows only move towards the front. One already in place is skipped, as std::copy must not
    // start writing at its own source.
    if (at(kept) != begin) std::copy(begin, unique_end, at(kept));
    kept += static_cast<std::size_t>(unique_end - begin);
  }
  csr.offsets.back() = kept;
  csr.entries.resize(kept);
}

}  // namespace ombrel::graph::algorithms
