#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tymbra::analyze::aggression_dsp {
namespace {

// Plomp-Levelt roughness by its definition, in double precision, over every pair of the first 64.
double roughness_by_definition(const std::vector<detail::SpectralPeak>& peaks) {
  const std::size_t n = std::min<std::size_t>(peaks.size(), 64);
  double rough = 0.0, weight = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double low = std::min(peaks[i].frequency, peaks[j].frequency);
      const double s = 0.24 / (0.0207 * low + 18.96);
      const double d = s * std::fabs(peaks[i].frequency - peaks[j].frequency);
      const double w = static_cast<double>(peaks[i].amplitude) * peaks[j].amplitude;
      rough += std::max(0.0, std::exp(-3.5144 * d) - std::exp(-5.7564 * d)) * w;
      weight += w;
    }
  }
  return weight > 0.0 ? std::clamp(rough / weight, 0.0, 1.0) : 0.0;
}

// Peak counts around every lane block boundary and past the 64 read, close and far pairs.
TEST(PeakRoughness, EqualsThePairwiseDefinition) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> step(2.0f, 160.0f), amplitude(0.01f, 4.0f);
  for (const std::size_t n : {0, 1, 2, 3, 8, 9, 16, 17, 50, 64, 70}) {
    SCOPED_TRACE(::testing::Message() << n << " peaks");
    std::vector<detail::SpectralPeak> peaks;
    float f = 40.0f;
    for (std::size_t p = 0; p < n; ++p) peaks.push_back({f += step(engine), amplitude(engine)});
    EXPECT_NEAR(peak_roughness(peaks), roughness_by_definition(peaks), 2e-6);
  }
}

// Peaks out of frequency order weigh as the same peaks in order, and a peak that is not finite
// leaves the roughness in [0, 1].
TEST(PeakRoughness, TakesPeaksInAnyOrder) {
  std::vector<detail::SpectralPeak> peaks;
  for (std::size_t p = 0; p < 30; ++p) {
    peaks.push_back({60.0f + 37.0f * static_cast<float>((p * 7) % 30), 0.1f + 0.05f * static_cast<float>(p)});
  }
  EXPECT_NEAR(peak_roughness(peaks), roughness_by_definition(peaks), 2e-6);
  peaks[4].frequency = std::numeric_limits<float>::quiet_NaN();
  const float spoilt = peak_roughness(peaks);
  EXPECT_TRUE(spoilt >= 0.0f && spoilt <= 1.0f) << spoilt;
}

}  // namespace
}  // namespace tymbra::analyze::aggression_dsp
