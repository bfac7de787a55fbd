#pragma once
#include <atomic>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/aggression/evidence_summary.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_frames.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::analyze::aggression_dsp {

// Aggression passes in progress in the process.
extern std::atomic<int> ACTIVE_ANALYSES;

// Condenses the frames of a 22050 Hz `signal` into its evidence summary. Fails with the error
// of beat tracking or onset detection.
[[nodiscard]] std::expected<aggression::EvidenceSummary, error::TymbraError> summarize_frames(
    std::span<const AggressionFrame> frames, std::span<const float> signal);

// The whole aggression pass over a non-empty, finite 22050 Hz signal. Its frames run on the
// data-parallel pool when the signal has at least 15872 samples and no other pass was in
// progress when it started.
[[nodiscard]] std::expected<aggression::EvidenceSummary, error::TymbraError> aggression_pass(
    std::span<const float> signal);

}  // namespace tymbra::analyze::aggression_dsp
