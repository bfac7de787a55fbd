#pragma once
#include <span>
#include <vector>

#include "tymbra/types/matrix.hpp"

namespace tymbra::dsp {

// The sum of each row of `m`, in double. A weighted sum of the columns, summed over the columns,
// is the weighted sum of these: one pass over the matrix, whatever the number of weightings.
std::vector<double> row_totals(const types::Matrix& m);

// The sum of weights[r] * totals[r] over the rows (as many as there are weights), in double.
double weighted_total(std::span<const float> weights, std::span<const double> totals);

}  // namespace tymbra::dsp
