#include "tymbra/dsp/row_totals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tymbra::dsp {
namespace {

// Each row's sum whatever the number of columns left over after the lanes, and the weighted sum
// of the columns summed over the columns.
TEST(RowTotals, SumEachRowAndWeighTheColumnsTotal) {
  for (const std::size_t cols : {0, 1, 3, 4, 5, 61}) {
    SCOPED_TRACE(cols);
    types::Matrix m(3, cols);
    for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = std::sin(0.7f * static_cast<float>(i)) * 3.1f;
    const std::vector<float> weights = {0.5f, -2.0f, 0.25f};
    const auto totals = row_totals(m);
    double columns = 0.0;
    for (std::size_t t = 0; t < cols; ++t) {
      for (std::size_t r = 0; r < 3; ++r) columns += static_cast<double>(weights[r]) * m.at(r, t);
    }
    for (std::size_t r = 0; r < 3; ++r) {
      double sum = 0.0;
      for (const float v : m.row(r)) sum += v;
      EXPECT_NEAR(totals[r], sum, 1e-12);
    }
    EXPECT_NEAR(weighted_total(weights, totals), columns, 1e-12);
  }
}

}  // namespace
}  // namespace tymbra::dsp
