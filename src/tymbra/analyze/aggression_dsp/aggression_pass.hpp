#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/aggression/evidence_summary.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_frames.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::analyze::aggression_dsp {

// Aggression passes in progress in the process.
extern std::atomic<int> ACTIVE_ANALYSES;

// The whole aggression pass over a non-empty, finite 22050 Hz signal, a block of frames at a
// time. Its frames run on the data-parallel pool when the signal has at least 15872 samples and
// no other pass was in progress when it started. Fails with the error of beat tracking or onset
// detection.
[[nodiscard]] std::expected<aggression::EvidenceSummary, error::TymbraError> aggression_pass(
    std::span<const float> signal);

// The pass over a finite `signal` at `sample_rate`, resampled to 22050 Hz. From twice that rate
// the 22050 Hz signal is never held whole: each block's stretch is decimated as the block needs
// it. Fails also with InvalidAudio when the resampled signal is empty and with the resampler's
// error.
[[nodiscard]] std::expected<aggression::EvidenceSummary, error::TymbraError> aggression_pass_resampled(
    std::span<const float> signal, std::uint32_t sample_rate);

}  // namespace tymbra::analyze::aggression_dsp
