#include "tymbra/analyze/dynamic_range.hpp"

#include <cmath>
#include <vector>

#include "tymbra/dsp/total_order.hpp"

namespace tymbra::analyze {

float frame_dynamic_range_db(std::span<const float> rms) {
  std::vector<float> loud;
  for (const float v : rms) {
    if (v > 1e-10f) loud.push_back(v);
  }
  if (loud.size() < 11) return 0.0f;
  // The values are positive: their total order is the plain one.
  const auto [low, high] = dsp::order_statistics_in_total_order(loud, loud.size() / 20, loud.size() * 95 / 100);
  return low > 0.0f ? 20.0f * std::log10(high / low) : 0.0f;
}

}  // namespace tymbra::analyze
