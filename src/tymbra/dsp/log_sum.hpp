#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::dsp {

// ln x[0] + ... + ln x[n - 1] for positive normal floats, as the logarithm of their product:
// each value's fraction in [1, 2) is multiplied into a lane and its exponent added to the lane's
// count, a product and a few bit operations a value where a logarithm takes a polynomial. A lane's
// product is brought back to [1, 2) every kRun blocks, so it stays below 2^kRun; the lanes are
// multiplied together in double and one logarithm taken at the end. Each product rounds once, so
// the result is within about n * 6e-8 of the exact sum (a sum of the n logarithms in float rounds
// each addition at the scale of the total, which is coarser). Written for inlining into the callers'
// per-frame functions.
inline double sum_of_logs(const float* x, std::size_t n) {
  using Bits = LaneBits;
  constexpr std::int32_t kFraction = 0x007fffff, kOne = 0x3f800000, kBias = 127;
  constexpr std::size_t kRun = 16;
  LaneVector product;
  for (std::size_t l = 0; l < kLanes; ++l) product[l] = 1.0f;
  Bits exponents{};
  const auto take = [&](const float* values) {
    Bits bits;
    load_lanes(values, bits);
    exponents += bits >> 23;
    product *= reinterpret_cast<LaneVector>((bits & kFraction) | kOne);
  };
  const auto bring_back = [&] {
    const auto bits = reinterpret_cast<Bits>(product);
    exponents += (bits >> 23) - kBias;
    product = reinterpret_cast<LaneVector>((bits & kFraction) | kOne);
  };
  std::size_t i = 0;
  while (i + kLanes <= n) {
    for (std::size_t run = 0; run < kRun && i + kLanes <= n; ++run, i += kLanes) take(x + i);
    bring_back();
  }
  if (i < n) {
    std::array<float, kLanes> last;
    last.fill(1.0f);  // adds nothing
    std::copy_n(x + i, n - i, last.begin());
    take(last.data());
  }
  double whole = 1.0;
  std::int64_t exponent = -kBias * static_cast<std::int64_t>(n + (n % kLanes > 0 ? kLanes - n % kLanes : 0));
  for (std::size_t l = 0; l < kLanes; ++l) {
    whole *= product[l];
    exponent += exponents[l];
  }
  return std::log(whole) + 0.69314718055994531 * static_cast<double>(exponent);
}

}  // namespace tymbra::dsp
