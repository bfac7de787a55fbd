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

// A peak at 40 lags on the right shoulder of a larger one at 30, over a floor; the minimum
// between them is at 37.
std::vector<float> shoulder_peak() {
  std::vector<float> ac(200);
  for (std::size_t k = 0; k < ac.size(); ++k) {
    const double big = (static_cast<double>(k) - 30.0) / 4.0, small = (static_cast<double>(k) - 40.0) / 2.5;
    ac[k] = static_cast<float>(0.1 + std::exp(-0.5 * big * big) + 0.5 * std::exp(-0.5 * small * small));
  }
  return ac;
}

// The refinement reads the tempo at the top of the chosen lag's own peak, never of the peak
// beside it: not from the minimum between them, nor from a lag further down a flank than the
// peak's half width, where the lag's own tempo stands.
TEST(TempoEstimate, TheRefinedTempoStaysOnThePeakTheChosenLagLiesOn) {
  const auto ac = shoulder_peak();
  ASSERT_LT(ac[37], ac[36]);
  ASSERT_LT(ac[37], ac[38]);
  struct Case {
    std::size_t lag;
    double period;  // where the tempo is read, in lags
    double within;
    const char* why;
  };
  const Case cases[] = {
      {37, 37.0, 1e-3, "the minimum between the peaks belongs to neither"},
      {38, 40.0, 0.5, "the shoulder's inner flank climbs to the shoulder's top"},
      {39, 40.0, 0.5, "a lag beside the shoulder's top reads its period"},
      {29, 30.0, 0.1, "a lag beside the larger peak's top reads its period"},
      {35, 35.0, 1e-3, "a lag further down the larger peak's flank than its half width keeps its own tempo"},
      {24, 24.0, 1e-3, "so does one on the flank away from the shoulder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const float bpm = refined_bpm(ac, c.lag, 18, 172, kRate);
    EXPECT_NEAR(60.0 * kRate / bpm, c.period, c.within);
  }
}

}  // namespace
}  // namespace tymbra::beat::detail
