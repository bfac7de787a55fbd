#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrel/graph/core/pattern_matching/type_scan_memo.hpp"

namespace ombrel::graph::core::pattern_matching::detail {

// A candidate's row in its type's store, and the candidate's place in its block.
struct SelectedRow {
  std::uint32_t row;
  std::uint32_t position;
};

// Narrows `selected` to the rows the filter matches, in order, one check at a time over every
// row; gives how many are left at the front. The rows' records keep no own id or title where a
// check reads the id or title column.
std::size_t select_matching_rows(const ColumnFilter& filter, std::span<SelectedRow> selected, const QueryParams& params);

// Selects from the rows first_row, first_row + 1, ... the ones the filter matches, the row at
// first_row + k standing for the candidate at position k, as select_matching_rows would from
// that list; writes them in order at the front of `selected`, of one entry per row, and gives
// how many there are.
std::size_t select_matching_run(const ColumnFilter& filter, std::uint32_t first_row, std::span<SelectedRow> selected,
                                const QueryParams& params);

}  // namespace ombrel::graph::core::pattern_matching::detail
