#include "tymbra/analyze/detail/band_contrast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// By definition: the floored band sorted, valley at position i from the bottom, peak from the top.
float sorted_contrast(const std::vector<float>& magnitude, std::size_t start, std::size_t end, float quantile) {
  std::vector<float> band;
  for (std::size_t k = start; k < end; ++k) band.push_back(std::max(magnitude[k], 1e-10f));
  std::sort(band.begin(), band.end());
  const std::size_t m = band.size();
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(static_cast<float>(m) * quantile)), m - 1);
  return std::log10(band[m - 1 - i]) - std::log10(band[i]);
}

// Bands of one bin up to far past the small-rank road, with repeated values and zeros floored.
TEST(BandContrast, EqualsTheSortedDefinitionForEveryBandSize) {
  std::mt19937 engine(3);
  std::uniform_int_distribution<int> level(0, 40);
  std::vector<float> magnitude(5000);
  for (float& m : magnitude) m = static_cast<float>(level(engine)) * 0.25f;  // many ties, some zeros
  for (const float quantile : {0.02f, 0.2f, 1.0f}) {
    for (const std::size_t size : {1, 2, 49, 50, 51, 400, 1023, 1024, 1025, 1700, 4999}) {
      SCOPED_TRACE(::testing::Message() << size << " bins at quantile " << quantile);
      EXPECT_EQ(band_contrast(magnitude, 1, 1 + size, quantile), sorted_contrast(magnitude, 1, 1 + size, quantile));
    }
  }
}

}  // namespace
}  // namespace tymbra::analyze::detail
