#include "tymbra/dsp/total_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tymbra::dsp {
namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Values with both zeros, both infinities and NaNs of both signs, repeated: the sorted copy and
// pairs of order statistics, neighbours and far apart, are those of a sort in the total order, to
// the bit.
TEST(TotalOrder, SortsAndSelectsAsTheTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {3.5f, -0.0f, 0.0f, nan, -nan, inf, -inf, -2.25f, 1e-40f, 3.5f, -1e-40f, 0.0f, 7.0f};
  for (int i = 0; i < 20; ++i) values.push_back(std::sin(1.3f * static_cast<float>(i)));
  std::vector<float> want = values;
  std::sort(want.begin(), want.end(), [](float a, float b) {
    const auto key = [](float x) {
      const auto b = std::bit_cast<std::int32_t>(x);
      return b < 0 ? b ^ 0x7fffffff : b;
    };
    return key(a) < key(b);
  });
  const auto sorted = sorted_in_total_order(values);
  ASSERT_EQ(sorted.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(bits(sorted[i]), bits(want[i])) << i;
  for (std::size_t low = 0; low < want.size(); ++low) {
    for (const std::size_t high : {low, std::min(low + 1, want.size() - 1), std::max(low, want.size() - 2)}) {
      const auto [first, second] = order_statistics_in_total_order(values, low, high);
      EXPECT_EQ(bits(first), bits(want[low])) << low << ", " << high;
      EXPECT_EQ(bits(second), bits(want[high])) << low << ", " << high;
    }
  }
}

}  // namespace
}  // namespace tymbra::dsp
