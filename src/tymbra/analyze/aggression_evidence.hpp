#pragma once
#include <cstdint>
#include <span>

#include "tymbra/aggression/evidence_summary.hpp"

namespace tymbra::analyze {

struct AggressionSeries;
struct TrackAnalysis;

// What the pipeline's aggression evidence is condensed from, beside the six per-frame series.
struct PipelineEvidenceInputs {
  const AggressionSeries& series;
  std::span<const float> onset_envelope;  // T + 2 values
  std::span<const float> rms;             // T values
  std::span<const float> signal;
  std::uint32_t sample_rate = 0;
  float bandwidth_mean = 0.0f;
};

// The aggression evidence of the pipeline: the per-frame series condensed as the aggression
// pass does, and the track descriptors already assembled in `analysis` (which must hold the
// extended members, danceability and energy).
aggression::EvidenceSummary pipeline_evidence(const PipelineEvidenceInputs& in, const TrackAnalysis& analysis);

}  // namespace tymbra::analyze
