/*
 * Pins the danceability, energy and mood formulas to worked values at their limits: no input,
 * saturated input, and the confidence at which a detected key starts to count. The mood tests
 * score a default MoodInputs first and measure some of the other inputs against that baseline.
 */
#include "tymbra/mood/mood_scores.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/perceptual/danceability.hpp"
#include "tymbra/perceptual/energy_score.hpp"

namespace tymbra::mood {
namespace {

using perceptual::danceability_heuristic;

TEST(Danceability, RegularityTempoAndOnsetTerms) {
  const std::vector<std::size_t> none;
  EXPECT_NEAR(danceability_heuristic(none, 120.0f, 4.0f), 0.0752f, 1e-4f);
  // 120 BPM at 22050 Hz: a beat every 21.5 frames; even spacing is what matters.
  const std::vector<std::size_t> even = {0, 20, 40, 60, 80};
  EXPECT_NEAR(danceability_heuristic(even, 120.0f, 4.0f), 0.9176f, 1e-4f);
  // Repeated beats have a mean interval of zero, which cannot divide a spread; the result must
  // equal that of having no beats.
  const std::vector<std::size_t> same_frame = {5, 5, 5};
  EXPECT_NEAR(danceability_heuristic(same_frame, 120.0f, 4.0f), 0.0752f, 1e-4f);
  // Intervals 1, 99, 1 and 199 have mean 75 and deviation about 82, a ratio near 1.09, so
  // regularity must stop at zero instead of going negative.
  const std::vector<std::size_t> erratic = {0, 1, 100, 101, 300};  // cv above 1
  EXPECT_NEAR(danceability_heuristic(erratic, 120.0f, 4.0f), 0.0752f, 1e-4f);
  EXPECT_LT(danceability_heuristic(even, 60.0f, 4.0f), danceability_heuristic(even, 110.0f, 4.0f));
}

TEST(EnergyScore, SilenceAndSaturation) {
  // 0.14185 is the logistic function at -1.8, so silence does not score zero.
  EXPECT_NEAR(perceptual::energy_score(0.0f, 0.0f, 0.0f, 0.0f), 0.14185f, 1e-5f);
  EXPECT_NEAR(perceptual::energy_score(10.0f, 1e6f, 1e3f, 1e6f), 1.0f / (1.0f + std::exp(-2.2f)), 1e-5f);
}

TEST(MoodScores, ZeroInputsAndKeyModeThresholds) {
  const MoodScores zero = mood_scores(MoodInputs{});
  EXPECT_NEAR(zero.happy, 0.1750f, 1e-4f);
  EXPECT_NEAR(zero.aggressive, 0.1246f, 1e-4f);
  EXPECT_NEAR(zero.relaxed, 0.9574f, 1e-4f);
  EXPECT_NEAR(zero.sad, 0.7966f, 1e-4f);

  MoodInputs with_zero_dissonance;
  with_zero_dissonance.dissonance = 0.0f;
  EXPECT_EQ(mood_scores(with_zero_dissonance).aggressive, zero.aggressive);

  struct Case {
    const char* mode;
    float confidence;
    float happy_from_mode;  // 0.35 * m
  };
  const Case cases[] = {{"minor", 0.05f, 0.0f}, {"minor", 0.049f, 0.175f}, {"major", 0.05f, 0.35f},
                        {"major", 0.04f, 0.175f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.confidence));
    MoodInputs inputs;
    inputs.key = perceptual::KeyEstimate{"A", c.mode, c.confidence};
    // Subtracting the baseline cancels the other happy terms. The baseline's mode term is 0.35 *
    // 0.5 = 0.175, so minor at 0.05 differs by -0.175 and minor at 0.049 by 0.
    EXPECT_NEAR(mood_scores(inputs).happy - zero.happy, c.happy_from_mode - 0.175f, 1e-6f);
  }
}

TEST(MoodScores, LargeInputsSaturate) {
  const std::vector<std::size_t> beats = {0, 20, 40, 60};
  MoodInputs inputs{perceptual::KeyEstimate{"C", "minor", 1.0f}, beats, 1e4f, 1e3f, 1e6f, 1e3f, 1e6f, 1e3f, 1e3f};
  const MoodScores scores = mood_scores(inputs);
  for (const float s : {scores.happy, scores.aggressive, scores.relaxed, scores.sad}) {
    EXPECT_GE(s, 0.0f);
    EXPECT_LE(s, 1.0f);
  }
}

}  // namespace
}  // namespace tymbra::mood
