#include "tymbra/dsp/column_dots.hpp"

#include <array>

#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::dsp {
namespace {

// Weight rows taken side by side in one pass over the matrix.
constexpr std::size_t kSideBySide = 8;

// For each of the first `used` of kSideBySide weight rows (the rest repeat the first; their sums
// are left out), each column's dot with it added to sums[g] in column order. Eight columns at a
// time side by side in one vector, each running over the rows as it would alone, so the rows are
// read along their length instead of one value from each per column, and each matrix value once
// for every weight row. Built for 256-bit vectors too: nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"))) void add_column_dots(
    const std::array<const float*, kSideBySide>& w, std::size_t used, std::size_t rows, const types::Matrix& m,
    float* sums) {
  std::size_t t = 0;
  for (; t + kLanes <= m.cols; t += kLanes) {
    std::array<LaneVector, kSideBySide> dots{};
    LaneVector x;
    for (std::size_t b = 0; b < rows; ++b) {
      __builtin_memcpy(&x, m.data.data() + b * m.cols + t, sizeof x);
      for (std::size_t g = 0; g < kSideBySide; ++g) dots[g] += w[g][b] * x;
    }
    for (std::size_t g = 0; g < used; ++g) {
      std::array<float, kLanes> each;
      __builtin_memcpy(each.data(), &dots[g], sizeof dots[g]);
      for (const float dot : each) sums[g] += dot;
    }
  }
  for (; t < m.cols; ++t) {
    for (std::size_t g = 0; g < used; ++g) {
      float dot = 0.0f;
      for (std::size_t b = 0; b < rows; ++b) dot += w[g][b] * m.at(b, t);
      sums[g] += dot;
    }
  }
}

}  // namespace

float sum_of_column_dots(std::span<const float> weights, const types::Matrix& m) {
  std::array<const float*, kSideBySide> w;
  w.fill(weights.data());
  float sum = 0.0f;
  add_column_dots(w, 1, weights.size(), m, &sum);
  return sum;
}

std::vector<float> sums_of_column_dots(const types::Matrix& weights, const types::Matrix& m) {
  std::vector<float> sums(weights.rows, 0.0f);
  for (std::size_t first = 0; first < weights.rows; first += kSideBySide) {
    std::array<const float*, kSideBySide> w;
    const std::size_t used = std::min(kSideBySide, weights.rows - first);
    for (std::size_t g = 0; g < kSideBySide; ++g) w[g] = weights.row(first + (g < used ? g : 0)).data();
    add_column_dots(w, used, weights.cols, m, sums.data() + first);
  }
  return sums;
}

}  // namespace tymbra::dsp
