#pragma once
#include <span>
#include <vector>

#include "tymbra/types/matrix.hpp"

namespace tymbra::dsp {

// The sum over the columns t of `m`, in column order, of the dot of `weights` with column t, each
// dot taken over rows 0 .. weights.size() - 1 in order (m must have that many rows).
float sum_of_column_dots(std::span<const float> weights, const types::Matrix& m);

// sum_of_column_dots of each row of `weights` with `m`, each to the bit, in one pass over `m` for
// every eight rows (m must have weights.cols rows).
std::vector<float> sums_of_column_dots(const types::Matrix& weights, const types::Matrix& m);

}  // namespace tymbra::dsp
