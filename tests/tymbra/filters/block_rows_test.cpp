#include "tymbra/filters/block_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <utility>
#include <vector>

namespace tymbra::filters {
namespace {

// Rows of every length from none to past three blocks, runs of rows sharing a span (grouped four at
// a time and the rest alone) and interior zero weights: each output is its row's lane dot, to the bit.
TEST(BlockRows, EveryRowEqualsItsSparseDotToTheBit) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> value(0.0f, 3.0f);
  std::vector<SparseRow> rows;
  for (std::size_t length = 0; length <= 26; ++length) {
    const std::size_t copies = length % 3 == 0 ? 6 : 1;  // six of one span: a group of four and two alone
    SparseRow row{length * 3 % 40, {}};
    for (std::size_t j = 0; j < length; ++j) row.weights.push_back(j % 5 == 2 ? 0.0f : value(engine));
    for (std::size_t c = 0; c < copies; ++c) {
      rows.push_back(row);
      for (float& w : row.weights) w *= 1.5f;
    }
  }
  // Then nine rows of spans of their own, as a mel bank's are: groups of one row, four of which
  // in a row are totalled together.
  for (std::size_t k = 0; k < 9; ++k) {
    SparseRow row{k * 5 % 37, {}};
    for (std::size_t j = 0; j < 1 + k * 2; ++j) row.weights.push_back(value(engine));
    rows.push_back(row);
  }
  std::vector<float> spectrum(80 + dsp::kLanes);
  for (float& s : spectrum) s = value(engine);
  // The whole bank and slices of it: a few rows from the start, and runs of lone rows with one to
  // three over.
  const std::size_t all = rows.size();
  for (const auto& [first, count] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {0, 2}, {0, 3}, {0, 5}, {0, 7}, {0, all}, {all - 4, 4}, {all - 5, 5}, {all - 7, 7}, {all - 9, 9}}) {
    const std::span<const SparseRow> some(rows.data() + first, count);
    const BlockRows bank = block_rows(some);
    EXPECT_EQ(bank.row_count, count);
    std::vector<float> out(count, -1.0f);
    apply_block_rows(bank, spectrum.data(), out.data());
    for (std::size_t r = 0; r < count; ++r) {
      SCOPED_TRACE(::testing::Message() << "row " << first + r << " in rows " << first << " to " << first + count);
      EXPECT_EQ(out[r], some[r].apply(spectrum));
    }
  }
}

}  // namespace
}  // namespace tymbra::filters
