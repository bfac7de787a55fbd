#include "tymbra/dsp/log_sum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tymbra::dsp {
namespace {

double exact_sum_of_logs(const std::vector<float>& x) {
  double sum = 0.0;
  for (const float v : x) sum += std::log(static_cast<double>(v));
  return sum;
}

// Lengths with and without a partial last block, past several runs between renormalisations, over
// values from the spectra's floor up to large powers: each within n * 6e-8 of the exact sum.
TEST(SumOfLogs, EqualsTheExactSumOfLogarithms) {
  for (const std::size_t n : {1u, 7u, 8u, 9u, 128u, 129u, 200u, 1025u, 4099u}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = std::pow(10.0f, -10.0f + 0.37f * static_cast<float>(i % 97)) * (1.0f + 0.003f * static_cast<float>(i % 31));
    }
    const double want = exact_sum_of_logs(x);
    EXPECT_NEAR(sum_of_logs(x.data(), n), want, 6e-8 * static_cast<double>(n) + 1e-9 * std::fabs(want));
  }
}

TEST(SumOfLogs, OfOnesAndEmptyIsZero) {
  const std::vector<float> ones(37, 1.0f);
  EXPECT_EQ(sum_of_logs(ones.data(), ones.size()), 0.0);
  EXPECT_EQ(sum_of_logs(ones.data(), 0), 0.0);
}

TEST(SumOfLogs, OfTheFloorAloneIsItsLogarithmTimesTheCount) {
  const std::vector<float> floor(1025, 1e-10f);
  EXPECT_NEAR(sum_of_logs(floor.data(), floor.size()), 1025.0 * std::log(static_cast<double>(1e-10f)), 1e-4);
}

}  // namespace
}  // namespace tymbra::dsp
