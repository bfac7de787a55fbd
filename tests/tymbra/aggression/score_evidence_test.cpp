/*
 * Tests how an evidence summary becomes model features and then scores. Feature tests compare
 * single entries with values worked out by hand. Scoring tests follow the order of decisions:
 * non-finite evidence is refused first, low tonal coverage then abstains, and only after that does
 * the model blend its parts. The blend test supplies its own small model through a slot, so its
 * result does not depend on the built-in weights.
 */
#include "tymbra/aggression/score_evidence.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tymbra/aggression/model_features.hpp"
#include "tymbra/aggression/rank_model.hpp"

namespace tymbra::aggression {
namespace {

TEST(ModelFeatures, TempoPositionFoldsIntoOneOctave) {
  struct Case { float bpm; float position; };
  // The expected values equal ln(tempo / 60) / ln 3 after doubling or halving: 45 becomes 90,
  // giving ln 1.5 / ln 3 = 0.36907, and 240 becomes 120, giving ln 2 / ln 3 = 0.63093. Zero,
  // negative and non-finite tempos give 0.
  const Case cases[] = {{45.0f, 0.36907f}, {90.0f, 0.36907f}, {240.0f, 0.63093f}, {60.0f, 0.0f},
                        {0.0f, 0.0f},      {-5.0f, 0.0f},     {std::nanf(""), 0.0f}, {INFINITY, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    EXPECT_NEAR(tempo_position(c.bpm), c.position, 1e-5f);
  }
}

TEST(ModelFeatures, ClampsAndCombines) {
  EvidenceSummary s;
  s.high_band_flux_p90 = 10.0f;
  s.loudness_spread = 0.5f;
  s.onset_strength_median = 1.0f;  // drive term 0.5
  s.crest_median = 10.0f;          // drive term 0.5
  s.strong_onset_rate = 7.5f;      // drive term 0.5
  s.high_band_ratio_median = 0.35f;
  s.high_band_flatness_median = 0.5f;
  s.peak_power_ratio_median = 0.5f;
  s.dissonance_p90 = 0.3f;
  const ModelFeatures x = model_features(s);
  EXPECT_EQ(x[22], 1.0f);
  EXPECT_EQ(x[33], 0.0f);
  EXPECT_FLOAT_EQ(x[23], 0.5f);
  // The harshness mean: the band ratio 0.35 counts as 1, flatness adds 0.5 and the peak ratio adds
  // 1 - 0.5, so 2 / 3.
  EXPECT_FLOAT_EQ(x[26], 2.0f / 3.0f);
  // The product of the two means above, drive times harshness.
  EXPECT_FLOAT_EQ(x[24], 0.5f * 2.0f / 3.0f);
  EXPECT_EQ(x[3], 1.0f);
  EXPECT_EQ(x[28], x[3]);
  s.high_band_flux_p90 = -3.0f;
  EXPECT_EQ(model_features(s)[22], 0.0f);
}

TEST(ScoreEvidence, AbstainsBelowTheConfidenceFloor) {
  EvidenceSummary s;
  s.tonal_coverage = 0.05f;
  s.danceability = 0.6f;
  s.onset_density = 6.0f;
  s.grid_regularity = 0.9f;
  s.dissonance_p90 = 0.075f;
  auto scores = score_evidence(s);
  ASSERT_TRUE(scores.has_value());
  // Abstaining sets the score to 0 but still reports confidence, tension and rhythm, which need no
  // model.
  EXPECT_FALSE(scores->available);
  EXPECT_EQ(scores->score, 0.0f);
  EXPECT_FLOAT_EQ(scores->confidence, 0.05f);
  EXPECT_FLOAT_EQ(scores->tension, 0.5f);
  // An onset density of 6 counts as 0.5, so the mean is 2 / 3.
  EXPECT_FLOAT_EQ(scores->rhythm, (0.6f + 0.5f + 0.9f) / 3.0f);
  s.tonal_coverage = -0.3f;
  EXPECT_EQ(score_evidence(s)->confidence, 0.0f);
  s.tonal_coverage = 1.7f;
  EXPECT_EQ(score_evidence(s)->confidence, 1.0f);
  EXPECT_TRUE(score_evidence(s)->available);
}

TEST(ScoreEvidence, RefusesNonFiniteEvidence) {
  EvidenceSummary s;
  s.tonal_coverage = 0.05f;  // even a track that would abstain
  s.danceability = std::nanf("");
  auto scores = score_evidence(s);
  ASSERT_FALSE(scores.has_value());
  EXPECT_EQ(scores.error().message(), "Genre model error: aggression evidence contains non-finite values");
}

TEST(ScoreEvidence, BlendsPriorLinearAndTrees) {
  // A model whose linear part gives p = 1 and whose trees sum to 1.5 (clamped to 1).
  RankModel model;
  // With all weights zero the logit is the offset alone, and the logistic of 40 rounds to exactly
  // 1 in a float.
  model.logit_offset = 40.0f;
  model.linear.weights.assign(39, 0.0f);
  model.linear.n_features = 39;
  model.prior_weight = 0.1f;
  // Sixteen trees of a single leaf, each adding 0.09375, sum to 1.5 whatever the features are.
  model.trees.assign(16, {RankNode{0.0f, 1.5f / 16.0f, 0, 0, 255, true}});
  RankModelSlot slot([&]() -> std::expected<RankModel, std::string> { return model; });
  EvidenceSummary s;
  s.tonal_coverage = 0.5f;
  s.high_band_ratio_median = 0.35f;
  s.high_band_flatness_median = 0.7f;  // harshness (1 + 0.7 + 1) / 3 = 0.9
  auto scores = score_evidence_with(s, slot);
  ASSERT_TRUE(scores.has_value());
  EXPECT_FLOAT_EQ(scores->harshness, 0.9f);
  EXPECT_EQ(scores->score, 1.0f);  // 0.04 + 0.2 + 0.8 clamps at 1
  model.logit_offset = 0.0f;  // p = 0.5
  model.trees.assign(16, {RankNode{0.0f, 0.25f / 16.0f, 0, 0, 255, true}});
  // A second slot is needed because the first keeps the model it has already decoded and would not
  // see the changes.
  RankModelSlot lower([&]() -> std::expected<RankModel, std::string> { return model; });
  // The linear part gives 0.2 * 0.5 = 0.1 and the trees 0.8 * 0.25 = 0.2; the prior's 0.04 is
  // unchanged.
  EXPECT_NEAR(score_evidence_with(s, lower)->score, 0.04f + 0.1f + 0.2f, 1e-6f);
}

}  // namespace
}  // namespace tymbra::aggression
