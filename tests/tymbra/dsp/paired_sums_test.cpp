#include "tymbra/dsp/paired_sums.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tymbra::dsp {
namespace {

// Values of both signs and many scales, so that a sum taken in another order rounds otherwise;
// lengths with and without a partial last block: each sum to the bit as the lone one gives it.
TEST(PairedSums, EqualTheLoneSumsToTheBit) {
  for (const std::size_t n : {0u, 3u, 8u, 13u, 1025u}) {
    SCOPED_TRACE(n);
    std::vector<float> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = std::sin(static_cast<float>(i) * 0.7f) * std::pow(10.0f, static_cast<float>(i % 9) - 4.0f);
      b[i] = std::cos(static_cast<float>(i) * 1.3f) * std::pow(10.0f, static_cast<float>(i % 5) - 2.0f);
    }
    const auto sums = paired_lane_sums(a.data(), b.data(), n);
    EXPECT_EQ(sums[0], lane_sum(a.data(), n));
    EXPECT_EQ(sums[1], lane_sum(b.data(), n));
    const auto sum_and_dot = lane_sum_and_dot(a.data(), b.data(), n);
    EXPECT_EQ(sum_and_dot[0], lane_sum(a.data(), n));
    EXPECT_EQ(sum_and_dot[1], lane_dot(a.data(), b.data(), n));
  }
}

}  // namespace
}  // namespace tymbra::dsp
