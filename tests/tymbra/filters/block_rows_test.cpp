#include "tymbra/filters/block_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>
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
  std::vector<float> spectrum(80 + dsp::kLanes);
  for (float& s : spectrum) s = value(engine);
  // Banks of the first few rows too: rows outside groups of four are totalled four at a time, and
  // these leave one to three over.
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7}, rows.size() - 1, rows.size()}) {
    const std::span<const SparseRow> some(rows.data(), count);
    const BlockRows bank = block_rows(some);
    EXPECT_EQ(bank.row_count, count);
    std::vector<float> out(count, -1.0f);
    apply_block_rows(bank, spectrum.data(), out.data());
    for (std::size_t r = 0; r < count; ++r) {
      SCOPED_TRACE(::testing::Message() << "row " << r << " of " << count << ", " << rows[r].weights.size() << " weights");
      EXPECT_EQ(out[r], rows[r].apply(spectrum));
    }
  }
}

}  // namespace
}  // namespace tymbra::filters
