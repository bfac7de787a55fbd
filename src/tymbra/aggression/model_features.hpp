#pragma once
#include <array>
#include <cstddef>

#include "tymbra/aggression/evidence_summary.hpp"

namespace tymbra::aggression {

inline constexpr std::size_t kModelFeatureCount = 39;
using ModelFeatures = std::array<float, kModelFeatureCount>;

// The ranking model's 39 normalised features of an evidence summary (most in [0, 1]); a
// non-finite summary member gives non-finite features, which the scorer refuses.
ModelFeatures model_features(const EvidenceSummary& summary);

// Tempo position within its octave: the tempo folded into [60, 180) by doubling and halving,
// as log2(t / 60) / log2(3); 0 unless the tempo is positive and finite.
float tempo_position(float bpm);

}  // namespace tymbra::aggression
