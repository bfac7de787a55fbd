/*
 * Trims filter-bank rows to the stretch from their first to their last positive weight,
 * remembering where it starts.
 */
#include "tymbra/filters/sparse_row.hpp"

#include <algorithm>

namespace tymbra::filters {

SparseRow positive_span(std::span<const float> row) {
  const auto positive = [](float w) { return w > 0.0f; };
  const auto first = std::find_if(row.begin(), row.end(), positive);
  if (first == row.end()) return {};
  // base() lies one past the last positive weight: {0, 2, 0, 3, 0} gives start 1 and {2, 0, 3}.
  const auto last = std::find_if(row.rbegin(), row.rend(), positive).base();
  return {static_cast<std::size_t>(first - row.begin()), std::vector<float>(first, last)};
}

std::vector<SparseRow> sparse_rows(const types::Matrix& bank) {
  std::vector<SparseRow> rows;
  rows.reserve(bank.rows);
  for (std::size_t r = 0; r < bank.rows; ++r) rows.push_back(positive_span(bank.row(r)));
  return rows;
}

}  // namespace tymbra::filters
