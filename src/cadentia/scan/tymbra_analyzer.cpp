#include "cadentia/scan/tymbra_analyzer.hpp"

#include "cadentia/scan/analysis_conversion.hpp"
#include "tymbra/analyze/analyze_signal.hpp"
#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/core/audio/load_with_tags.hpp"

namespace cadentia::scan {
namespace {

using tymbra::analyze::TrackAnalysis;
using tymbra::error::TymbraError;

// The estimate's fixed part and its bytes per mono sample, measured on long generated tracks
// with the scan's default features.
constexpr std::uint64_t kFixedBytes = 96ull << 20;
constexpr double kBytesPerSample = 9.0;

// The analysis resamples for aggression itself, a stretch at a time, so the file's signal is the
// only whole copy of the track in memory.
std::expected<TrackAnalysis, TymbraError> analyze_decoded(const tymbra::core::audio::DecodedAudio& audio,
                                                          const tymbra::analyze::AnalysisConfig& config) {
  return tymbra::analyze::analyze_signal(audio.samples, audio.sample_rate, config, &audio.loudness);
}

}  // namespace

tymbra::analyze::AnalysisConfig TymbraAnalyzer::scan_config(
    std::span<const std::string> features, std::shared_ptr<const tymbra::vocal_model::VocalnessModel> vocalness) {
  tymbra::analyze::AnalysisConfig config;
  config.features = tymbra::analyze::FeatureSet(features.begin(), features.end());
  config.vocalness_model = std::move(vocalness);
  config.mode = tymbra::analyze::AnalysisMode::kPlaylist;
  return config;
}

std::expected<AnalyzedTrack, TymbraError> TymbraAnalyzer::analyze_one(const AnalyzeRequest& request) const {
  if (auto valid = tymbra::analyze::validate_features(config_.features); !valid)
    return std::unexpected(std::move(valid.error()));
  const bool read_tags = tymbra::analyze::wants(config_, "tags");
  auto audio = tymbra::core::audio::load_with_tags(request.path, read_tags);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto analysis = analyze_decoded(*audio, config_);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  return AnalyzedTrack{make_analysis_record(request.source, audio->tags, std::move(*analysis)), audio->damage};
}

std::uint64_t TymbraAnalyzer::memory_estimate(const AnalyzeRequest& request) const {
  const auto shape = tymbra::core::audio::probe_audio(request.path);
  if (!shape) return kFixedBytes;
  return kFixedBytes + static_cast<std::uint64_t>(shape->duration_sec * shape->sample_rate * kBytesPerSample);
}

}  // namespace cadentia::scan
