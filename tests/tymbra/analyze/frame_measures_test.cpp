#include "tymbra/analyze/detail/frame_measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// The eight largest powers summed largest first, the bins sorted in full.
float sorted_sum(std::vector<float> power) {
  std::sort(power.begin(), power.end(), std::greater<>());
  float sum = 0.0f;
  for (std::size_t i = 0; i < kTopPowers; ++i) sum += power[i];
  return sum;
}

// The shared measure agrees with a full sort on spectra that bite: one peak, many ties, the
// largest powers in one group or in the bins past the whole rows, and noise.
TEST(SumOfLargestPowers, IsTheSumOfTheEightLargestLargestFirst) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  struct Case {
    const char* name;
    std::function<float(std::size_t)> power;
  };
  const Case cases[] = {
      {"silence", [](std::size_t) { return 0.0f; }},
      {"one peak", [](std::size_t k) { return k == 300 ? 5.0f : 0.0f; }},
      {"ties", [](std::size_t k) { return static_cast<float>(k % 3); }},
      {"one group", [](std::size_t k) { return k >= 64 && k < 72 ? 9.0f + static_cast<float>(k) : 0.5f; }},
      {"the last bins", [](std::size_t k) { return k + 8 >= kFrequencyBins ? 100.0f + static_cast<float>(k) : 1.0f; }},
      {"noise", [&](std::size_t) { return noise(random); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> power(kFrequencyBins);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] = c.power(k);
    EXPECT_EQ(sum_of_largest_powers(power), sorted_sum(power));
  }
}

}  // namespace
}  // namespace tymbra::analyze::detail
