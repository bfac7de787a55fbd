#include "tymbra/dsp/column_dots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tymbra::dsp {
namespace {

// Column by column in order, each dot over the rows in order: the sum the blocked form must equal
// to the bit, whatever the number of columns left over after the blocks.
float column_by_column(std::span<const float> weights, const types::Matrix& m) {
  float sum = 0.0f;
  for (std::size_t t = 0; t < m.cols; ++t) {
    float dot = 0.0f;
    for (std::size_t b = 0; b < weights.size(); ++b) dot += weights[b] * m.at(b, t);
    sum += dot;
  }
  return sum;
}

TEST(ColumnDots, EqualTheColumnByColumnSumToTheBit) {
  for (const std::size_t cols : {0, 1, 7, 8, 9, 16, 61}) {
    for (const std::size_t rows : {1, 5, 128}) {
      SCOPED_TRACE(::testing::Message() << rows << " x " << cols);
      types::Matrix m(rows, cols);
      for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = std::sin(0.7f * static_cast<float>(i)) * 3.1f;
      std::vector<float> weights(rows);
      for (std::size_t b = 0; b < rows; ++b) weights[b] = std::cos(0.3f * static_cast<float>(b));
      EXPECT_EQ(sum_of_column_dots(weights, m), column_by_column(weights, m));
    }
  }
}

// Up to past two passes of eight weight rows: each sum is that row's alone, to the bit.
TEST(ColumnDots, RowsSideBySideEqualEachRowAlone) {
  types::Matrix m(128, 37);
  for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = std::sin(0.37f * static_cast<float>(i)) * 2.3f;
  for (const std::size_t rows : {1, 7, 8, 13, 17}) {
    SCOPED_TRACE(::testing::Message() << rows << " weight rows");
    types::Matrix weights(rows, m.rows);
    for (std::size_t i = 0; i < weights.data.size(); ++i) weights.data[i] = std::cos(0.11f * static_cast<float>(i));
    const std::vector<float> sums = sums_of_column_dots(weights, m);
    ASSERT_EQ(sums.size(), rows);
    for (std::size_t k = 0; k < rows; ++k) EXPECT_EQ(sums[k], column_by_column(weights.row(k), m)) << "row " << k;
  }
}

}  // namespace
}  // namespace tymbra::dsp
