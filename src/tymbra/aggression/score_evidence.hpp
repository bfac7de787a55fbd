#pragma once
#include <expected>

#include "tymbra/aggression/evidence_summary.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::aggression {

class RankModelSlot;

// The identifier of the aggression verdict every result of an aggression pass carries.
inline constexpr const char* kAggressionModelId = "aggression-rank-v3-sr22050";

// An aggression verdict: four readable axes and a confidence, and a score when the model did
// not abstain.
struct AggressionScores {
  bool available = false;  // false when the model abstained (confidence below 0.1)
  float score = 0.0f;      // in [0, 1]; 0 when not available
  float confidence = 0.0f;
  float forcefulness = 0.0f;
  float harshness = 0.0f;
  float tension = 0.0f;
  float rhythm = 0.0f;
};

// Scores `summary` with the built-in ranking model, decoding it on the first confident call.
// Fails with ModelError "aggression evidence contains non-finite values" or
// "invalid aggression rank model: ..." (every later confident call fails the same way).
[[nodiscard]] std::expected<AggressionScores, error::TymbraError> score_evidence(const EvidenceSummary& summary);
// The same with the model of `model`.
[[nodiscard]] std::expected<AggressionScores, error::TymbraError> score_evidence_with(
    const EvidenceSummary& summary, RankModelSlot& model);

}  // namespace tymbra::aggression
