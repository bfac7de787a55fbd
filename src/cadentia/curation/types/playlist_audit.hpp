#pragma once
// The audit of one ordered playlist: its measures, its transitions and its findings. Positions
// count from 1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"

namespace common::json {
class Reader;
class Writer;
}  // namespace common::json

namespace cadentia::curation::types {

// One finding of severity kError makes the audit fail.
enum class AuditSeverity : std::uint8_t { kWarning, kError };

inline constexpr std::array<std::string_view, 2> kAuditSeverityNames = {"warning", "error"};

inline std::string_view json_name(AuditSeverity v) { return kAuditSeverityNames[static_cast<std::size_t>(v)]; }
// "Warning" or "Error", as human-readable issue lines print it.
inline std::string_view debug_text(AuditSeverity v) { return v == AuditSeverity::kError ? "Error" : "Warning"; }

struct AuditIssue {
  AuditSeverity severity = AuditSeverity::kWarning;
  std::string code;  // stable snake_case identifier of the kind of finding
  std::string message;
  std::vector<std::uint64_t> positions{};  // the playlist positions concerned, possibly none
  bool operator==(const AuditIssue&) const = default;
};

// One adjacent pair of an order; a component is absent when it cannot be computed for the pair.
struct TransitionScore {
  std::uint64_t from_position = 0;
  std::uint64_t to_position = 0;
  std::string from_id;
  std::string to_id;
  double total = 0.0;  // after the same-artist penalty
  std::optional<double> embedding{};
  std::optional<double> features{};
  std::optional<double> tempo{};
  std::optional<double> key{};
  double same_artist_penalty = 0.0;
  bool operator==(const TransitionScore&) const = default;
};

struct PlaylistAudit {
  bool passed = false;  // no issue of severity kError
  std::uint64_t track_count = 0;
  double total_duration_sec = 0.0;
  std::uint64_t unique_artists = 0;
  std::uint64_t unique_albums = 0;
  std::uint64_t unique_songs = 0;
  double unique_artist_ratio = 0.0;
  double max_artist_share = 0.0;
  double max_album_share = 0.0;
  std::uint64_t duplicate_ids = 0;  // ids repeating an earlier one
  std::optional<double> mean_transition_score{};
  std::optional<double> worst_transition_score{};
  std::optional<double> mean_arc_error{};
  std::vector<TransitionScore> transitions{};
  std::vector<AuditIssue> issues{};  // in the order raised
  bool operator==(const PlaylistAudit&) const = default;
};

// Readers skip members they do not know, at every level, and refuse a repeated one; a missing
// `positions` reads as empty. Writers write every member, a value not set and a number that is
// not finite as null.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, AuditSeverity& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, AuditIssue& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, TransitionScore& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PlaylistAudit& out);
void write_value(common::json::Writer& out, AuditSeverity v);
void write_value(common::json::Writer& out, const AuditIssue& v);
void write_value(common::json::Writer& out, const TransitionScore& v);
void write_value(common::json::Writer& out, const PlaylistAudit& v);

}  // namespace cadentia::curation::types
