#pragma once
#include <array>
#include <cstddef>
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

// A sum of squares in double precision (over a long signal a float sum stops growing), in four
// lanes, a sample's lane its position modulo 4, so that the sum does not wait on each addition in
// turn: the same however the signal is split into runs.
class SquareSum {
 public:
  // Adds the squares of `run`, the samples that follow those added so far.
  void add(std::span<const float> run);
  double total() const { return (lanes_[0] + lanes_[1]) + (lanes_[2] + lanes_[3]); }

 private:
  std::array<double, 4> lanes_{};
  std::size_t position_ = 0;  // samples added so far
};

// The RMS of all of `signal` (0 for an empty one), from its SquareSum.
float signal_level(std::span<const float> signal);

// Fills the members computed from the series: crest, dissonance, the high band, the onset
// strength and strong onsets, the loudness spread, the window summaries and the tonal coverage.
void fill_series_evidence(const EvidenceSeries& in, aggression::EvidenceSummary& out);

}  // namespace tymbra::analyze::aggression_dsp
