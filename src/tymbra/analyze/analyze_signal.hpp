#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::loudness_ext {
struct ChannelLoudness;
}

namespace tymbra::analyze {

struct AnalysisConfig;

// The analysis of one mono signal at its own rate. Checks the request (InvalidParameter
// `features`), the rate (InvalidParameter `sr`) and the samples (InvalidAudio for an empty
// signal or a non-finite sample); with aggression requested at a rate other than 22050 Hz the
// aggression members are computed from the signal resampled to 22050 Hz. Any error of the
// pipeline is returned unchanged. The loudness members come from `file_loudness`, the measures
// of the file's own channels (may be null, not owned: then the signal is measured as one
// channel). Thread-safe; keeps nothing of its arguments.
[[nodiscard]] std::expected<TrackAnalysis, error::TymbraError> analyze_signal(
    std::span<const float> signal, std::uint32_t sample_rate, const AnalysisConfig& config,
    const loudness_ext::ChannelLoudness* file_loudness = nullptr);

// The aggression-first road: the aggression members come from the signal resampled to 22050 Hz
// (from 44100 Hz a block at a time, never held whole), then as below.
[[nodiscard]] std::expected<TrackAnalysis, error::TymbraError> analyze_signal_with_canonical_aggression(
    std::span<const float> signal, std::uint32_t sample_rate, const AnalysisConfig& config,
    const loudness_ext::ChannelLoudness* file_loudness = nullptr);

// Analyses `signal` at its rate without aggression and computes the aggression members from
// `canonical`, the same audio at 22050 Hz, which is released before the main analysis starts.
// The main analysis's error comes before the aggression's. `config` must hold an explicit
// request (a call without one is a defect and stops the process). `file_loudness` as for
// analyze_signal.
[[nodiscard]] std::expected<TrackAnalysis, error::TymbraError> analyze_signal_with_precomputed_aggression(
    std::span<const float> signal, std::uint32_t sample_rate, std::vector<float> canonical,
    const AnalysisConfig& config, const loudness_ext::ChannelLoudness* file_loudness = nullptr);

// Sign changes per sample (zero counts as not positive), or InvalidAudio naming the first
// non-finite sample.
[[nodiscard]] std::expected<float, error::TymbraError> validated_zero_crossing_rate(std::span<const float> signal);

// The per-track pipeline on a validated, non-empty, finite signal: frames, per-frame stage,
// beats, onsets and every descriptor the configuration needs (`extended` is
// needs_extended(config)); `file_loudness` as for analyze_signal. Fails with a model's, the
// scorer's, beat tracking's or onset detection's error.
[[nodiscard]] std::expected<TrackAnalysis, error::TymbraError> analyze_signal_inner(
    std::span<const float> signal, std::uint32_t sample_rate, bool extended, const AnalysisConfig& config,
    float zero_crossing_rate, const loudness_ext::ChannelLoudness* file_loudness = nullptr);

}  // namespace tymbra::analyze
