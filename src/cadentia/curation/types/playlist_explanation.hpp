#pragma once
// Why an order scores as it does: one explanation per track, the transitions and a summary.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/curation/types/aggression_evidence.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "common/json/error.hpp"

namespace cadentia::curation::types {

// One named quantity that explains a track's place.
struct ScoreContribution {
  std::string component;
  double value = 0.0;
  bool operator==(const ScoreContribution&) const = default;
};

struct TrackExplanation {
  std::uint64_t position = 0;  // from 1
  std::string content_hash;
  std::optional<std::string> artist{};
  std::optional<std::string> album{};
  std::optional<std::string> title{};
  std::vector<ScoreContribution> contributions{};
  // Absent when the policy neither bounds nor targets aggression; then left out of every form.
  std::optional<AggressionEvidence> aggression{};
  bool operator==(const TrackExplanation&) const = default;
};

struct PlaylistExplanation {
  std::vector<TrackExplanation> tracks{};
  std::vector<TransitionScore> transitions{};
  std::vector<std::string> summary{};
  bool operator==(const PlaylistExplanation&) const = default;
};

// Readers skip members they do not know, at every level, and refuse a repeated one; a missing
// or null `aggression` reads as absent.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ScoreContribution& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, TrackExplanation& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistExplanation& out);
void write_value(common::json::Writer& out, const ScoreContribution& v);
void write_value(common::json::Writer& out, const TrackExplanation& v);
void write_value(common::json::Writer& out, const PlaylistExplanation& v);

}  // namespace cadentia::curation::types
