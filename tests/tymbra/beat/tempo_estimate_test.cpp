#include "tymbra/beat/detail/tempo_estimate.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace tymbra::beat::detail {
namespace {

// Envelope indices per second at 44.1 kHz: 43 lags are 120 BPM, the prior's centre.
constexpr float kRate = 44100.0f * kHopSeconds;

// An autocorrelation of 200 lags with one Gaussian peak at `period` lags, `width` lags wide.
std::vector<float> one_peak(double period, double width) {
  std::vector<float> ac(200);
  for (std::size_t k = 0; k < ac.size(); ++k) {
    const double x = (static_cast<double>(k) - period) / width;
    ac[k] = static_cast<float>(std::exp(-0.5 * x * x));
  }
  return ac;
}

// A wide peak weighed by the tempo prior is chosen on its flank nearer 120 BPM, a lag or two from
// its top; the tempo is still the peak's period, read between the lags at its top.
TEST(TempoEstimate, APeriodBetweenTwoLagsIsReadFromItsPeak) {
  for (const double width : {6.0, 10.0}) {
    for (const double period : {32.3, 36.4, 39.3, 44.4, 46.6, 47.7, 50.5}) {
      SCOPED_TRACE(testing::Message() << period << " lags, " << width << " wide");
      const auto ac = one_peak(period, width);
      const TempoEstimate estimate = estimate_tempo(ac, kRate);
      ASSERT_TRUE(estimate.from_candidates);
      EXPECT_LE(std::fabs(static_cast<double>(estimate.lag) - period), 2.0);
      const double bpm = 60.0 * kRate / period;
      EXPECT_NEAR(estimate.bpm, bpm, 1e-3 * bpm);
    }
  }
}

// A peak whose top lies below the shortest candidate lag (18, 300 BPM), chosen on its flank: the
// chosen lag keeps its own tempo rather than one read from outside the candidates.
TEST(TempoEstimate, APeakTopOutsideTheCandidateLagsLeavesTheLagsOwnTempo) {
  for (const double width : {15.0, 30.0}) {
    SCOPED_TRACE(testing::Message() << width << " wide");
    const auto ac = one_peak(12.0, width);
    const TempoEstimate estimate = estimate_tempo(ac, kRate);
    ASSERT_TRUE(estimate.from_candidates);
    EXPECT_GT(estimate.lag, 18u);
    EXPECT_FLOAT_EQ(estimate.bpm, 60.0f * kRate / static_cast<float>(estimate.lag));
  }
}

}  // namespace
}  // namespace tymbra::beat::detail
