/*
 * Turns an evidence summary into readable axes, a confidence and, when the confidence suffices, a
 * model score. The features are computed and checked for finiteness first, so even a
 * low-confidence summary can fail there. Low confidence then returns early with the axes filled in
 * and the model slot untouched; otherwise a calibrated linear probability and a sum of tree leaves
 * are blended, and harshness shifts the result.
 */
#include "tymbra/aggression/score_evidence.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tymbra/aggression/model_features.hpp"
#include "tymbra/aggression/rank_model.hpp"

namespace tymbra::aggression {
namespace {

constexpr float kAbstainBelow = 0.1f;

float clamp_unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

float sigmoid(float l) {
  // Both branches raise e to a power of zero or less, so exp cannot overflow for a large logit of
  // either sign.
  if (l >= 0.0f) return 1.0f / (1.0f + std::exp(-l));
  const float e = std::exp(l);
  return e / (1.0f + e);
}

float linear_probability(const RankModel& model, const ModelFeatures& x) {
  const auto& weights = model.linear.weights;
  float z = model.linear.intercept;
  const std::size_t n = std::min(weights.size(), kModelFeatureCount);
  for (std::size_t i = 0; i < n; ++i) z += (x[i] - model.centers[i]) * weights[i];
  return sigmoid(z * model.logit_scale + model.logit_offset);
}

float tree_sum(const RankModel& model, const ModelFeatures& x) {
  float total = model.tree_base;
  // Each walk ends at a leaf because decode_rank_blob accepts only children with larger indices
  // than their parent; a feature equal to the threshold goes left.
  for (const auto& tree : model.trees) {
    std::size_t j = 0;
    while (!tree[j].leaf) j = x[tree[j].feature] <= tree[j].threshold ? tree[j].left : tree[j].right;
    total += tree[j].value;
  }
  return total;
}

}  // namespace

std::expected<AggressionScores, error::TymbraError> score_evidence(const EvidenceSummary& summary) {
  return score_evidence_with(summary, RANK_MODEL());
}

std::expected<AggressionScores, error::TymbraError> score_evidence_with(const EvidenceSummary& summary,
                                                                        RankModelSlot& slot) {
  const ModelFeatures x = model_features(summary);
  for (const float v : x) {
    if (!std::isfinite(v)) return std::unexpected(error::ModelError{"aggression evidence contains non-finite values"});
  }
  AggressionScores scores;
  scores.forcefulness = x[23];
  scores.harshness = x[26];
  scores.tension = clamp_unit(summary.dissonance_p90 / 0.15f);
  scores.rhythm = (x[15] + x[14] + x[16]) / 3.0f;
  // A NaN coverage (never produced by the passes) abstains rather than scoring blind.
  scores.confidence = std::isnan(summary.tonal_coverage) ? 0.0f : clamp_unit(summary.tonal_coverage);
  if (scores.confidence < kAbstainBelow) return scores;
  const auto& model = slot.get();
  if (!model) {
    return std::unexpected(error::ModelError{fmt::format("invalid aggression rank model: {}", model.error())});
  }
  const float p = linear_probability(*model, x);
  const float trees = tree_sum(*model, x);
  // The tree sum is clamped because decoding sets no range for leaf values. With prior weight
  // 0.25, harshness 0.9, p 0.5 and trees 0.7, the score is 0.25 * 0.4 + 0.2 * 0.5 + 0.8 * 0.7 =
  // 0.76.
  scores.score = clamp_unit(model->prior_weight * (scores.harshness - 0.5f) +
                         (model->linear_weight * p + model->tree_weight * clamp_unit(trees)));
  scores.available = true;
  return scores;
}

}  // namespace tymbra::aggression
