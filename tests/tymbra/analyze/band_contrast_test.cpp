#include "tymbra/analyze/detail/band_contrast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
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

// Every small rank (both ends at once) over bands of whole and partial rows and spans, for value
// patterns that put the lowest and highest values in one place, spread them, tie them all or
// hold infinities: the chosen values must be those of the sorted band.
TEST(BandContrast, SmallRanksEqualTheSortedDefinitionForEveryPattern) {
  std::mt19937 engine(11);
  std::uniform_int_distribution<int> level(0, 40);
  std::uniform_real_distribution<float> noise(1e-6f, 2e-6f);
  const auto patterns = std::vector<std::pair<const char*, float (*)(std::size_t, std::size_t)>>{
      {"ascending", [](std::size_t k, std::size_t) { return static_cast<float>(k); }},
      {"descending", [](std::size_t k, std::size_t m) { return static_cast<float>(m - k); }},
      {"all equal", [](std::size_t, std::size_t) { return 3.0f; }},
      {"two levels", [](std::size_t k, std::size_t) { return k % 5 == 0 ? 1.0f : 2.0f; }},
      {"zigzag", [](std::size_t k, std::size_t) { return static_cast<float>((k * 37) % 101); }},
  };
  for (const std::size_t m : {2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 127, 129, 255, 257, 513, 1024, 1031}) {
    std::vector<std::pair<std::string, std::vector<float>>> bands;
    for (const auto& [name, value] : patterns) {
      std::vector<float> band(m);
      for (std::size_t k = 0; k < m; ++k) band[k] = value(k, m);
      bands.emplace_back(name, band);
    }
    std::vector<float> ties(m), quiet_top(m), infinite(m);
    for (std::size_t k = 0; k < m; ++k) {
      ties[k] = static_cast<float>(level(engine)) * 0.25f;
      quiet_top[k] = k >= m * 2 / 3 ? noise(engine) : 1.0f + static_cast<float>(level(engine));  // a cut-off top
      infinite[k] = k % 7 == 3 ? std::numeric_limits<float>::infinity() : static_cast<float>(level(engine));
    }
    bands.emplace_back("random ties", ties);
    bands.emplace_back("quiet top", quiet_top);
    bands.emplace_back("infinities", infinite);
    for (const auto& [name, band] : bands) {
      for (std::size_t i = 1; i < std::min<std::size_t>(m, 32); ++i) {
        const float quantile = (static_cast<float>(i) + 0.5f) / static_cast<float>(m);
        SCOPED_TRACE(::testing::Message() << name << ", " << m << " bins, rank " << i);
        EXPECT_EQ(band_contrast(band, 0, m, quantile), sorted_contrast(band, 0, m, quantile));
      }
    }
  }
}

}  // namespace
}  // namespace tymbra::analyze::detail
