/*
 * Adds up each matrix row in double over four interleaved lanes, then weighs those totals, so a
 * further weighting costs one product a row.
 */
#include "tymbra/dsp/row_totals.hpp"

#include <array>

namespace tymbra::dsp {
namespace {

constexpr std::size_t kDoubleLanes = 4;

// Four lanes by column position, so that the additions vectorise.
__attribute__((target_clones("avx2", "default"))) double row_total(const float* row, std::size_t n) {
  std::array<double, kDoubleLanes> lanes{};
  std::size_t t = 0;
  for (; t + kDoubleLanes <= n; t += kDoubleLanes) {
    for (std::size_t l = 0; l < kDoubleLanes; ++l) lanes[l] += row[t + l];
  }
  // With n = 10 the blocks end at t = 8, and values 8 and 9 join lane 0.
  for (; t < n; ++t) lanes[0] += row[t];
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

}  // namespace

std::vector<double> row_totals(const types::Matrix& m) {
  std::vector<double> totals(m.rows);
  for (std::size_t r = 0; r < m.rows; ++r) totals[r] = row_total(m.data.data() + r * m.cols, m.cols);
  return totals;
}

double weighted_total(std::span<const float> weights, std::span<const double> totals) {
  double sum = 0.0;
  // The weights set the count, so `totals` must be at least as long.
  for (std::size_t r = 0; r < weights.size(); ++r) sum += weights[r] * totals[r];
  return sum;
}

}  // namespace tymbra::dsp
