#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "tymbra/types/matrix.hpp"

namespace tymbra::filters {

// One filter-bank row kept as its positive span: the first bin whose weight is > 0 and the
// weights from there through the last positive one (zeros in between kept). Empty when the row
// has no positive weight.
struct SparseRow {
  std::size_t start = 0;
  std::vector<float> weights;

  // sum of weights[j] * spectrum[start + j], added in ascending bin order from 0.
  float apply(std::span<const float> spectrum) const {
    float sum = 0.0f;
    const float* bins = spectrum.data() + start;
    for (std::size_t j = 0; j < weights.size(); ++j) sum += weights[j] * bins[j];
    return sum;
  }
};

// The positive span of `row`.
SparseRow positive_span(std::span<const float> row);
// The positive span of every row of `bank`, in row order.
std::vector<SparseRow> sparse_rows(const types::Matrix& bank);

}  // namespace tymbra::filters
