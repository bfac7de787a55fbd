#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tymbra/analyze/analysis_mode.hpp"
#include "tymbra/core/audio/track_tags.hpp"

namespace tymbra::structure {

// One structural section of a track; it carries no label.
struct SegmentEvent {
  float start_sec = 0.0f;
  float end_sec = 0.0f;
  float energy = 0.0f;  // the section's mean energy, 0..1
};

}  // namespace tymbra::structure

namespace tymbra::analyze {

// One timed chord.
struct ChordEvent {
  std::string label;
  float start_sec = 0.0f;
  float end_sec = 0.0f;
};

// How an analysis was made.
struct AnalysisProvenance {
  std::optional<std::vector<std::string>> requested_features;  // canonical request; absent without one
  std::optional<std::string> genre_model_id;
  std::optional<std::string> vocalness_model_id;
  std::optional<std::string> aggression_model_id;  // "aggression-rank-v3-sr22050" when aggression was named
  std::optional<float> bpm_min;  // the configured tempo range; kept in memory only
  std::optional<float> bpm_max;
  std::size_t hop_length = 512;
  std::uint32_t schema_version = 7;
  std::uint32_t sample_rate = 0;
  AnalysisMode mode = AnalysisMode::kCompact;
};

// The complete result of one track's analysis. Plain data owned by the caller; an absent
// optional member was not requested or could not be computed. Frame indices are at the
// analysis hop of `provenance.hop_length` samples.
struct TrackAnalysis {
  AnalysisProvenance provenance;
  float duration_sec = 0.0f;
  float bpm = 0.0f;
  float bpm_raw = 0.0f;
  float bpm_confidence = 0.0f;
  std::vector<std::pair<float, float>> bpm_candidates;  // (bpm, score), best first, at most 5
  std::vector<std::size_t> beats;
  std::vector<std::size_t> onset_frames;
  float rms_mean = 0.0f;
  float rms_max = 0.0f;
  float loudness_lufs = 0.0f;
  float dynamic_range_db = 0.0f;
  std::optional<float> true_peak_db;
  std::optional<float> replaygain_db;
  std::optional<std::vector<float>> loudness_curve;
  std::optional<float> loudness_momentary_max_db;
  std::optional<float> loudness_range_lu;
  float spectral_centroid_mean = 0.0f;
  float zero_crossing_rate = 0.0f;
  float onset_density = 0.0f;
  std::optional<float> spectral_bandwidth_mean;
  std::optional<float> spectral_rolloff_mean;
  std::optional<float> spectral_flatness_mean;
  std::optional<std::vector<float>> spectral_contrast_mean;  // 7 values
  std::optional<std::vector<float>> mfcc_mean;               // 13 values
  std::optional<std::vector<float>> chroma_mean;             // 12 values, C first
  std::optional<std::vector<float>> tempo_curve;
  std::optional<float> tempo_variability;
  std::optional<std::string> time_signature;
  std::optional<float> time_signature_confidence;
  std::optional<std::vector<std::string>> chord_sequence;
  std::optional<std::vector<ChordEvent>> chord_events;
  std::optional<float> chord_change_rate;
  std::optional<std::string> predominant_chord;
  std::optional<float> dissonance;
  std::optional<float> energy;
  std::optional<float> danceability;
  std::optional<std::string> key;
  std::optional<float> key_confidence;
  std::optional<std::string> key_camelot;
  std::optional<float> valence;
  std::optional<float> acousticness;
  std::optional<std::vector<float>> embedding;
  std::optional<float> aggression_score;
  std::optional<float> aggression_confidence;
  std::optional<float> aggression_forcefulness;
  std::optional<float> aggression_harshness;
  std::optional<float> aggression_tension;
  std::optional<float> aggression_rhythm;
  std::optional<float> mood_happy;
  std::optional<float> mood_aggressive;
  std::optional<float> mood_relaxed;
  std::optional<float> mood_sad;
  std::optional<float> instrumentalness;
  std::optional<std::string> genre;
  std::optional<float> genre_confidence;
  std::optional<float> grid_offset_sec;
  std::optional<std::vector<std::size_t>> downbeats;
  std::optional<float> grid_stability;
  std::optional<std::vector<float>> energy_curve;
  std::optional<float> energy_curve_hop_sec;
  std::optional<std::vector<structure::SegmentEvent>> segments;
  std::optional<float> intro_end_sec;
  std::optional<float> outro_start_sec;
  std::optional<std::uint8_t> energy_level;
  std::optional<float> leading_silence_sec;
  std::optional<float> trailing_silence_sec;
  // (key, Camelot code, confidence), the three best keys.
  std::optional<std::vector<std::tuple<std::string, std::string, float>>> key_candidates;
  std::optional<float> vocalness;
  std::optional<std::vector<std::uint32_t>> fingerprint;
  std::optional<std::uint32_t> embedding_version;  // 2, exactly when `embedding` is present
  // The file's tags; never set by the pipeline, filled in by the application's analyzer.
  std::optional<core::audio::TrackTags> tags;
};

}  // namespace tymbra::analyze
