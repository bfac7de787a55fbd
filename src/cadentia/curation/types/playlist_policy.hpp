#pragma once
// The complete, versioned rules under which the engine curates, audits and explains. Reading
// checks form only: a zero cap, a negative weight or another version read unchanged, and the
// callers check the values where they use them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/types/contract_enums.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"

namespace cadentia::curation::types {

// Hard rules: a track that breaks one is not selected. A bound applies only when set.
struct EligibilityPolicy {
  bool require_music = false;
  bool require_canonical = false;
  bool allow_low_quality = false;
  std::optional<double> min_duration_sec{};
  std::optional<double> max_duration_sec{};
  std::optional<double> max_vocalness{};
  std::optional<double> min_aggression{};
  std::optional<double> max_aggression{};
  std::optional<double> min_energy{};
  std::optional<double> max_energy{};
  std::optional<double> min_arousal{};
  std::optional<double> max_arousal{};
  std::optional<double> min_tension{};
  std::optional<double> max_tension{};
  std::vector<std::string> include_artists{};
  std::vector<std::string> exclude_artists{};
  std::vector<std::string> include_genres{};
  std::vector<std::string> exclude_genres{};
  std::vector<std::string> include_styles{};
  std::vector<std::string> exclude_styles{};
  std::vector<std::string> include_decades{};
  std::vector<std::string> exclude_decades{};
  std::optional<std::int64_t> min_year{};
  std::optional<std::int64_t> max_year{};
  bool operator==(const EligibilityPolicy&) const = default;
};

// Caps on repeats of artists, albums and songs, and the least distance between two tracks of
// one artist.
struct DiversityPolicy {
  std::uint64_t max_per_artist = 0;
  std::uint64_t max_per_album = 0;
  std::uint64_t max_per_song = 0;
  std::uint64_t min_artist_gap = 0;
  bool operator==(const DiversityPolicy&) const = default;
};

// Soft targets that rank eligible tracks, and the constraints relative to reference seeds.
struct FeatureTargets {
  std::optional<double> energy{};
  std::optional<double> arousal{};
  std::optional<double> tension{};
  std::optional<double> vocalness{};
  std::optional<double> aggression{};
  FamiliarityPreference familiarity = FamiliarityPreference::kNeutral;
  SeedSimilarityPreference seed_similarity = SeedSimilarityPreference::kNeutral;
  std::optional<double> min_seed_similarity{};
  RelativeDirection relative_energy = RelativeDirection::kAny;
  double relative_energy_margin = 0.0;
  RelativeDirection relative_arousal = RelativeDirection::kAny;
  double relative_arousal_margin = 0.0;
  RelativeDirection relative_tension = RelativeDirection::kAny;
  double relative_tension_margin = 0.0;
  RelativeDirection relative_vocalness = RelativeDirection::kAny;
  double relative_vocalness_margin = 0.0;
  RelativeDirection relative_aggression = RelativeDirection::kAny;
  double relative_aggression_margin = 0.0;
  bool operator==(const FeatureTargets&) const = default;
};

// Weights of the transition score and the energy arc.
struct TransitionPolicy {
  double embedding_weight = 0.0;
  double feature_weight = 0.0;
  double tempo_weight = 0.0;
  double key_weight = 0.0;
  double same_artist_penalty = 0.0;
  PlaylistArc arc = PlaylistArc::kNone;
  bool operator==(const TransitionPolicy&) const = default;
};

// Limits a finished playlist must meet to pass its audit.
struct AuditThresholds {
  double min_unique_artist_ratio = 0.0;
  double max_artist_share = 0.0;
  double max_album_share = 0.0;
  double min_mean_transition_score = 0.0;
  double min_worst_transition_score = 0.0;
  double max_mean_arc_error = 0.0;
  bool operator==(const AuditThresholds&) const = default;
};

struct PlaylistPolicy {
  std::uint32_t version = 1;
  PlaylistPreset preset = PlaylistPreset::kGeneral;
  EligibilityPolicy eligibility;
  DiversityPolicy diversity;
  FeatureTargets targets;
  TransitionPolicy transition;
  AuditThresholds audit;
  bool operator==(const PlaylistPolicy&) const = default;

  // The complete version-1 policy of `preset`. Cannot fail; equal presets give equal policies.
  static PlaylistPolicy for_preset(PlaylistPreset preset);

  // Reads one whole JSON text; faults carry their line and column, and anything but
  // whitespace after the value is refused.
  [[nodiscard]] static common::json::Result<PlaylistPolicy> from_json(std::string_view text);
  // Reads an already-parsed value: objects are met in name order, faults carry no position.
  [[nodiscard]] static common::json::Result<PlaylistPolicy> from_json_value(const common::json::Value& value);
  // Every member in declaration order; a value not set as null, floats keeping ".0".
  std::string to_json() const;
  std::string to_json_pretty() const;
  // The same content with every object's members sorted by name.
  common::json::Value to_json_value() const;
};

// The policy's member tables, for records that embed a policy.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistPolicy& out);
void write_value(common::json::Writer& out, const PlaylistPolicy& v);

}  // namespace cadentia::curation::types
