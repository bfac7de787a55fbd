/*
 * Checks the aggression statistics against values worked out by hand. The small helpers (quantile,
 * even sampling, gap regularity) are tried on short lists, then the window summaries get whole
 * frame series and are compared with formulas written out in the test.
 */
#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tymbra::analyze::aggression_dsp {
namespace {

TEST(AggressionStats, QuantileInterpolatesAndClamps) {
  const std::vector<float> v = {4, 1, 3, 2};
  // Sorted, the input is 1, 2, 3, 4; 0.9 falls at position 0.9 * 3 = 2.7, so the result is 3 + 0.7
  // * (4 - 3) = 3.7.
  EXPECT_FLOAT_EQ(aggression_quantile(v, 0.9f), 3.7f);
  EXPECT_EQ(aggression_quantile(v, 1.5f), 4.0f);
  EXPECT_EQ(aggression_quantile(v, -1.0f), 1.0f);
  EXPECT_EQ(aggression_quantile(v, 0.5f), 2.5f);
  EXPECT_EQ(aggression_quantile({}, 0.5f), 0.0f);
  const float nan = std::nanf("");
  // NaN compares false with everything, which breaks the ordering a plain < sort needs, so the
  // sign bit decides: negative NaN first, positive NaN last.
  const auto sorted = aggression_sorted(std::vector<float>{nan, 1.0f, -nan, -2.0f});
  EXPECT_TRUE(std::isnan(sorted.front()) && std::signbit(sorted.front()));
  EXPECT_TRUE(std::isnan(sorted.back()) && !std::signbit(sorted.back()));
  EXPECT_EQ(sorted[1], -2.0f);
}

TEST(AggressionStats, EvenSamplingKeepsBothEnds) {
  std::vector<float> v(100);
  std::iota(v.begin(), v.end(), 0.0f);
  const auto s = aggression_evenly_sample(v);
  ASSERT_EQ(s.size(), 48u);
  // Position k is k * 99 / 47 rounded to nearest: k = 4 gives 8.43 and so 8, k = 5 gives 10.53 and
  // so 11.
  const std::vector<float> head = {0, 2, 4, 6, 8, 11, 13, 15};
  EXPECT_EQ(std::vector<float>(s.begin(), s.begin() + 8), head);
  EXPECT_EQ(s.back(), 99.0f);
  EXPECT_EQ(aggression_evenly_sample(std::span(v).first(48)).size(), 48u);
  EXPECT_TRUE(aggression_evenly_sample({}).empty());
  const auto at = aggression_evenly_sampled(100);  // the positions of the values taken
  ASSERT_EQ(at.size(), s.size());
  for (std::size_t k = 0; k < at.size(); ++k) EXPECT_EQ(static_cast<float>(at[k]), s[k]);
  EXPECT_EQ(aggression_evenly_sampled(5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(AggressionStats, GapRegularityAndVariation) {
  const std::vector<std::size_t> even = {0, 10, 20, 30};
  const std::vector<std::size_t> uneven = {0, 10, 30};
  EXPECT_EQ(aggression_grid_regularity(even), 1.0f);
  // The gaps are 10 and 20: mean 15, population standard deviation 5. A sample deviation (7.07)
  // would fail here.
  EXPECT_NEAR(aggression_grid_regularity(uneven), 1.0f - 5.0f / 15.0f, 1e-6f);
  EXPECT_NEAR(aggression_interval_cv(uneven), 5.0f / 15.0f, 1e-6f);
  EXPECT_EQ(aggression_grid_regularity(std::vector<std::size_t>{0, 10}), 0.0f);
  // The mean gap is 0, so the result must be 0 and not the NaN of 0 / 0.
  EXPECT_EQ(aggression_interval_cv(std::vector<std::size_t>{5, 5, 5}), 0.0f);
}

TEST(AggressionStats, WindowSummariesOfALongTrack) {
  // 2584 frames (60 s at 22050 Hz): windows start at 0, 430, 860, 1290, 1720 and 1723. Only the
  // last window reaches the raised onset strength at frames 2582 and 2583.
  const std::size_t d = 2584;
  std::vector<float> crest(d, 10.0f), ratio(d, 0.35f), flat(d, 0.5f), peak(d, 0.5f), onset(d, 0.0f);
  for (std::size_t i = 2582; i < d; ++i) onset[i] = 4.0f;
  const auto w = aggression_window_summaries(crest, ratio, flat, peak, onset, 22050);
  const float harsh = (1.0f + 0.5f + 0.5f) / 3.0f;
  const float base_drive = (0.0f + 0.0f + 0.5f) / 3.0f;
  const float window_seconds = 861.0f * 512.0f / 22050.0f;
  const float last_drive = (0.0f + std::min(1.0f, 2.0f / window_seconds / 15.0f) + 0.5f) / 3.0f;
  // Five windows share base_drive and one has last_drive. The expected value lies halfway between
  // the two highest, as a 0.9 quantile of six values does (position 0.9 * 5 = 4.5); a plain mean
  // would be lower.
  EXPECT_FLOAT_EQ(w[0], (last_drive + base_drive) / 2.0f);
  EXPECT_FLOAT_EQ(w[1], harsh);
  EXPECT_EQ(w[2], 0.0f);
  EXPECT_FLOAT_EQ(w[3], (last_drive * harsh + base_drive * harsh) / 2.0f);
  EXPECT_GT(last_drive, base_drive);
}

TEST(AggressionStats, WindowSummariesOfOneFrame) {
  const std::vector<float> one = {1.0f};
  const auto w = aggression_window_summaries(one, one, one, one, one, 22050);
  const float duration = 512.0f / 22050.0f;
  // The one value is below its own threshold (1 + 0.25), so the window has no peaks.
  const float drive = (0.5f + 0.0f + (1.0f - 0.05f)) / 3.0f;
  EXPECT_FLOAT_EQ(w[0], drive);
  EXPECT_GT(duration, 0.0f);
  EXPECT_EQ(aggression_window_summaries({}, one, one, one, one, 22050), (std::array<float, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tymbra::analyze::aggression_dsp
