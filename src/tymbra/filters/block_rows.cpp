/*
 * Packs sparse filter rows into the padded blocks that apply_block_rows reads, each row either
 * joining the group before it or opening a new one.
 */
#include "tymbra/filters/block_rows.hpp"

namespace tymbra::filters {

BlockRows block_rows(std::span<const SparseRow> rows) {
  constexpr std::size_t kLanes = dsp::kLanes;
  BlockRows bank;
  bank.row_count = rows.size();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SparseRow& row = rows[r];
    const std::size_t length = row.weights.size();
    BlockRows::Group* last = bank.groups.empty() ? nullptr : &bank.groups.back();
    // Only the newest group can grow, so a group's rows are consecutive and first_row plus a count
    // identifies them.
    const bool joins = last && last->rows < BlockRows::kMostSideBySide && last->start == row.start &&
                       last->full_blocks * kLanes + last->tail == length;
    if (joins) {
      ++last->rows;
    } else {
      bank.groups.push_back({row.start, length / kLanes, length % kLanes, r, 1, bank.weights.size()});
    }
    // With 8 lanes, 11 weights round up to 16 and gain 5 zeros.
    const std::size_t padded = (length + kLanes - 1) / kLanes * kLanes;
    bank.weights.insert(bank.weights.end(), row.weights.begin(), row.weights.end());
    bank.weights.resize(bank.weights.size() + padded - length, 0.0f);
  }
  return bank;
}

}  // namespace tymbra::filters
