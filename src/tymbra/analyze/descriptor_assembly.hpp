#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::beat {
struct BeatTrackResult;
}
namespace tymbra::types {
struct Matrix;
}
namespace tymbra::loudness_ext {
struct ChannelLoudness;
}

namespace tymbra::analyze {

struct AnalysisCache;
struct AnalysisConfig;
struct FrameSeries;
struct TrackAnalysis;

// Everything the descriptors of one track are assembled from. Borrowed for one call.
struct AssemblyInputs {
  std::span<const float> signal;
  std::uint32_t sample_rate = 0;
  const AnalysisConfig& config;
  bool extended = false;
  bool aggression = false;
  float zero_crossing_rate = 0.0f;
  const AnalysisCache& tables;
  FrameSeries& frames;  // its harmonic chroma is normalised in place
  const types::Matrix& mel_db;
  std::span<const float> onset_envelope;
  const beat::BeatTrackResult& beats;
  std::vector<std::size_t> onsets;
  const loudness_ext::ChannelLoudness* file_loudness = nullptr;  // may be null: the signal is measured then
};

// Assembles the track's descriptors in their fixed order, calling each descriptor only when the
// configuration needs it. Fails with the error of the aggression scorer or of a model.
[[nodiscard]] std::expected<TrackAnalysis, error::TymbraError> assemble_descriptors(AssemblyInputs in);

}  // namespace tymbra::analyze
