#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"
#include "common/json/error.hpp"

namespace cadentia::record {

// The analysed file.
struct SourceInfo {
  std::string content_hash;  // 64 lower-case hexadecimal digits; also the record's file name
  std::string hash_kind;     // "mp3-audio-v1" or "whole-file-v0"
  std::string path;          // relative to the library root, "/" separators
  std::uint64_t file_size = 0;
  std::string format;  // extension in lower case, empty without one
  bool operator==(const SourceInfo&) const = default;
};

// The file's tags as the audio loader reported them.
struct TagsDto {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> original_year;
  std::optional<std::uint32_t> track_no;
  bool operator==(const TagsDto&) const = default;
};

// How the analysis was made (the tempo range is not stored).
struct ProvenanceDto {
  std::uint32_t schema_version = 0;
  std::uint32_t sample_rate = 0;
  std::size_t hop_length = 0;
  std::string mode;  // "compact", "playlist" or "full"
  std::optional<std::vector<std::string>> requested_features;
  std::optional<std::string> genre_model_id;
  std::optional<std::string> vocalness_model_id;
  std::optional<std::string> aggression_model_id;
  bool operator==(const ProvenanceDto&) const = default;
};

struct ChordEventDto {
  std::string label;
  float start_sec = 0.0f;
  float end_sec = 0.0f;
  bool operator==(const ChordEventDto&) const = default;
};

struct SegmentEventDto {
  float start_sec = 0.0f;
  float end_sec = 0.0f;
  float energy = 0.0f;
  bool operator==(const SegmentEventDto&) const = default;
};

// The stored analysis result: members mean what the track analysis members of the same
// name mean. Frame indices are at the provenance's hop.
struct AnalysisDto {
  ProvenanceDto provenance;
  float duration_sec = 0.0f;
  float bpm = 0.0f;
  float bpm_raw = 0.0f;
  float bpm_confidence = 0.0f;
  std::vector<std::pair<float, float>> bpm_candidates;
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
  std::optional<std::vector<float>> spectral_contrast_mean;
  std::optional<std::vector<float>> mfcc_mean;
  std::optional<std::vector<float>> chroma_mean;
  std::optional<std::vector<float>> tempo_curve;
  std::optional<float> tempo_variability;
  std::optional<std::string> time_signature;
  std::optional<float> time_signature_confidence;
  std::optional<std::vector<std::string>> chord_sequence;
  std::optional<std::vector<ChordEventDto>> chord_events;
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
  std::optional<std::vector<SegmentEventDto>> segments;
  std::optional<float> intro_end_sec;
  std::optional<float> outro_start_sec;
  std::optional<std::uint8_t> energy_level;
  std::optional<float> leading_silence_sec;
  std::optional<float> trailing_silence_sec;
  std::optional<std::vector<std::tuple<std::string, std::string, float>>> key_candidates;
  std::optional<float> vocalness;
  std::optional<std::vector<std::uint32_t>> fingerprint;
  std::optional<std::uint32_t> embedding_version;
  bool operator==(const AnalysisDto&) const = default;
};

// The persisted result of analysing one audio file; one JSON file per content hash.
// A stream that ended before the length its header declares.
struct CutShortDto {
  double decoded_sec = 0.0;
  double declared_sec = 0.0;
  bool operator==(const CutShortDto&) const = default;
};

// What decoding the file left out, as the scan that analysed it found: a rescan reports it again
// from here, without decoding the file anew.
struct DecodeDamageDto {
  std::uint64_t damaged_frames = 0;  // frames the decoder found damaged
  std::uint64_t foreign_frames = 0;  // frames of another layout, rate or level than the stream's
  std::optional<CutShortDto> cut_short;
  bool operator==(const DecodeDamageDto&) const = default;
};

struct AnalysisRecord {
  std::uint32_t record_version = 1;
  SourceInfo source;
  std::optional<TagsDto> tags;  // absent when no tags were read
  AnalysisDto analysis;
  // Absent when the file decoded whole, and in records written before damage was kept; left out
  // of the text when absent, so such records read and write as they always did.
  std::optional<DecodeDamageDto> decode_damage;

  // The record's complete file text: indented JSON, members in declaration order, no
  // source of variation (equal records give identical bytes). Fails with a Cache error
  // when a number that has no null form (a required float, a list element) is not finite.
  [[nodiscard]] std::expected<std::string, error::CadentiaError> to_json_pretty() const;
  bool operator==(const AnalysisRecord&) const = default;
};

// Reads record text: members in any order, unknown ones skipped, also the positional
// (array) form; fails with the reader's fault and its position.
[[nodiscard]] common::json::Result<AnalysisRecord> parse_analysis_record(std::string_view text);

}  // namespace cadentia::record
