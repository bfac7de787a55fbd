#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::beat {

struct BeatTrackResult {
  float bpm = 120.0f;      // tempo used to place beats: the estimate folded into the range, in [30, 320]
  float bpm_raw = 120.0f;  // the estimate before folding, in [30, 320]
  std::vector<std::pair<float, float>> bpm_candidates;  // up to 5 (bpm, score), best first
  std::vector<std::size_t> beats;                       // envelope indices, strictly ascending
  float salience = 0.0f;  // how far the evidence rather than the tempo prior chose the tempo, 0..1
};

// Estimates the tempo from the autocorrelation of the onset envelope (weighted by a log-normal
// prior around 120 BPM and corrected for octave errors), folds it into [bpm_min, bpm_max] when
// both are given, and places beats by dynamic programming. Uses `onset_envelope` when given,
// else the envelope of `signal`. A degenerate envelope (fewer than 4 values, flat or non-finite)
// gives 120 BPM without beats. Fails with InvalidParameter `y` without input, InvalidParameter
// `bpm_range` for an invalid range, Fft when a transform fails.
[[nodiscard]] std::expected<BeatTrackResult, error::TymbraError> beat_track_detailed(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate, std::optional<float> bpm_min, std::optional<float> bpm_max);

}  // namespace tymbra::beat
