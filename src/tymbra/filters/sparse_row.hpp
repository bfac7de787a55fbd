#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::filters {

// One filter-bank row kept as its positive span: the first bin whose weight is > 0 and the
// weights from there through the last positive one (zeros in between kept). Empty when the row
// has no positive weight.
struct SparseRow {
  std::size_t start = 0;
  std::vector<float> weights;

  // The sum of weights[j] * spectrum[start + j], in eight lanes (dsp::lane_dot).
  float apply(std::span<const float> spectrum) const {
    return dsp::lane_dot(weights.data(), spectrum.data() + start, weights.size());
  }
};

// The positive span of `row`.
SparseRow positive_span(std::span<const float> row);
// The positive span of every row of `bank`, in row order.
std::vector<SparseRow> sparse_rows(const types::Matrix& bank);

}  // namespace tymbra::filters
