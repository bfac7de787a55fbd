#pragma once
#include <cstdint>
#include <span>

#include "tymbra/aggression/evidence_summary.hpp"

namespace tymbra::analyze::aggression_dsp {

// The per-frame series and track values that the aggression evidence condenses, as both the
// aggression pass and the per-track pipeline hold them (T frames, envelope of T + 2 values).
struct EvidenceSeries {
  std::span<const float> onset_envelope;
  std::span<const float> rms;
  std::span<const float> crest_db;
  std::span<const float> dissonance;
  std::span<const float> high_band_ratio;
  std::span<const float> high_band_flatness;
  std::span<const float> high_band_power;
  std::span<const float> peak_power_ratio;
  float signal_level = 0.0f;  // RMS of the whole signal
  float duration_sec = 0.0f;
  std::uint32_t sample_rate = 0;
};

// The RMS of all of `signal` (0 for an empty one).
float signal_level(std::span<const float> signal);

// Fills the members computed from the series: crest, dissonance, the high band, the onset
// strength and strong onsets, the loudness spread, the window summaries and the tonal coverage.
void fill_series_evidence(const EvidenceSeries& in, aggression::EvidenceSummary& out);

}  // namespace tymbra::analyze::aggression_dsp
