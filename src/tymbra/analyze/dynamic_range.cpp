#include "tymbra/analyze/dynamic_range.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tymbra::analyze {

float frame_dynamic_range_db(std::span<const float> rms) {
  std::vector<float> loud;
  for (const float v : rms) {
    if (v > 1e-10f) loud.push_back(v);
  }
  if (loud.size() < 11) return 0.0f;
  std::sort(loud.begin(), loud.end());
  const float high = loud[loud.size() * 95 / 100];
  const float low = loud[loud.size() / 20];
  return low > 0.0f ? 20.0f * std::log10(high / low) : 0.0f;
}

}  // namespace tymbra::analyze
