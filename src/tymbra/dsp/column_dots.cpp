#include "tymbra/dsp/column_dots.hpp"

#include <array>

#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::dsp {

// Eight columns at a time side by side in one vector, each running over the rows as it would
// alone, so the rows are read along their length instead of one value from each per column.
float sum_of_column_dots(std::span<const float> weights, const types::Matrix& m) {
  float sum = 0.0f;
  std::size_t t = 0;
  for (; t + kLanes <= m.cols; t += kLanes) {
    LaneVector dots{}, x;
    for (std::size_t b = 0; b < weights.size(); ++b) {
      __builtin_memcpy(&x, m.data.data() + b * m.cols + t, sizeof x);
      dots += weights[b] * x;
    }
    std::array<float, kLanes> each;
    __builtin_memcpy(each.data(), &dots, sizeof dots);
    for (const float dot : each) sum += dot;
  }
  for (; t < m.cols; ++t) {
    float dot = 0.0f;
    for (std::size_t b = 0; b < weights.size(); ++b) dot += weights[b] * m.at(b, t);
    sum += dot;
  }
  return sum;
}

}  // namespace tymbra::dsp
